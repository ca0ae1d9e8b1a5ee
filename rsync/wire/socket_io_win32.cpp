#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "rsync/base/cancel.h"
#include "rsync/base/utf16.h"
#include "rsync/wire/socket_failures.h"
#include "rsync/wire/socket_io.h"

namespace rsync {

namespace {

using SteadyClock = std::chrono::steady_clock;

const int kSocketBufferSize = 1048576;
// Long waits are cut into slices so that a cancel is seen in time.
const auto kWaitSlice = std::chrono::milliseconds(100);

// Events of waitFor.
const short kReadable = 1;
const short kWritable = 2;

// Winsock 2.2, started on the first connection and cleaned up when the
// process ends.
class WinsockLibrary {
 public:
  WinsockLibrary() {
    WSADATA data;
    result_ = WSAStartup(0x0202, &data);
  }
  ~WinsockLibrary() {
    if (result_ == 0) WSACleanup();
  }
  int result() const { return result_; }

 private:
  int result_;
};

void startSockets() {
  static const WinsockLibrary library;
  if (library.result() != 0) {
    raiseFatal(LogRecord("SOCKET_STARTUP", LOG_FATAL) << "WSAStartup falhou: " << library.result());
  }
}

SOCKET toSocket(SocketHandle handle) { return static_cast<SOCKET>(handle); }

void shutdownAndClose(SOCKET handle) {
  ::shutdown(handle, SD_BOTH);
  ::closesocket(handle);
}

// select() for the events, or for a finished connection attempt (which
// Windows reports as an exception when it failed).
int selectFor(SOCKET handle, short events, bool attempt, std::chrono::milliseconds wait) {
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  if ((events & kReadable) != 0) FD_SET(handle, &readSet);
  if ((events & kWritable) != 0) FD_SET(handle, &writeSet);
  if (attempt) FD_SET(handle, &exceptSet);
  auto milliseconds = std::max<int64_t>(wait.count(), 0);
  timeval timeout{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000 * 1000)};
  return ::select(0, (events & kReadable) != 0 ? &readSet : nullptr, (events & kWritable) != 0 ? &writeSet : nullptr,
                  attempt ? &exceptSet : nullptr, &timeout);
}

// The outcome of a finished connection attempt: 0 or the error it ended in.
int pendingError(SOCKET handle) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return WSAGetLastError();
  }
  return error;
}

void checkCancel() {
  if (cancelRequested.load() != 0) raiseCancel();
}

// The resolver's answer for host (free it with FreeAddrInfoW), or null with
// the reason written to errorText. Resolution cannot be interrupted: the
// flag is looked at on both sides of it.
ADDRINFOW* lookUp(const std::string& host, std::ostream& errorText) {
  checkCancel();
  startSockets();
  std::wstring wideHost;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  int status = utf8ToUtf16(host, wideHost) ? ::GetAddrInfoW(wideHost.c_str(), nullptr, &hints, &found)
                                           : WSAHOST_NOT_FOUND;
  if (cancelRequested.load() != 0) {
    if (status == 0) ::FreeAddrInfoW(found);
    raiseCancel();
  }
  if (status != 0) {
    socket_failure::resolveFailed(errorText, host, status);
    return nullptr;
  }
  return found;
}

}  // namespace

std::vector<std::string> resolveAddresses(const std::string& host, std::ostream& errorText) {
  ADDRINFOW* found = lookUp(host, errorText);
  if (found == nullptr) return {};
  std::vector<std::string> addresses;
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    wchar_t text[NI_MAXHOST];
    if (::GetNameInfoW(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text, NI_MAXHOST, nullptr, 0,
                       NI_NUMERICHOST) != 0) {
      continue;
    }
    std::string address = utf16ToUtf8(text);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  ::FreeAddrInfoW(found);
  if (addresses.empty()) socket_failure::noIpAddress(errorText, host);
  return addresses;
}

SocketHandle connectTcp(const std::string& host, int32_t port, std::ostream& errorText, int32_t timeoutMs) {
  ADDRINFOW* found = lookUp(host, errorText);
  if (found == nullptr) return kNoSocket;
  const ADDRINFOW* chosen = nullptr;
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      chosen = entry;
      break;
    }
  }
  if (chosen == nullptr) {
    ::FreeAddrInfoW(found);
    socket_failure::noIpAddress(errorText, host);
    return kNoSocket;
  }
  sockaddr_storage address{};
  int addressLength = static_cast<int>(chosen->ai_addrlen);
  std::memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
  int family = chosen->ai_family;
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<u_short>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<u_short>(port));
  }
  ::FreeAddrInfoW(found);

  // Not inherited by the game or any other process the launcher starts.
  SOCKET handle = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) {
    socket_failure::createFailed(errorText, WSAGetLastError());
    return kNoSocket;
  }
  u_long nonBlocking = 1;
  int result = ::ioctlsocket(handle, FIONBIO, &nonBlocking);
  if (result != 0) {
    socket_failure::nonBlockingFailed(errorText, result);
    shutdownAndClose(handle);
    return kNoSocket;
  }
  int size = kSocketBufferSize;
  if (::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size) != 0) {
    socket_failure::logBufferSizeFailure(true, WSAGetLastError());
  }
  if (::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size) != 0) {
    socket_failure::logBufferSizeFailure(false, WSAGetLastError());
  }
  // The opening is many short lines and the transfer interleaves small
  // requests with answers: do not let Nagle hold them back.
  BOOL noDelay = TRUE;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
    int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      socket_failure::attemptFailed(errorText, host, port, error);
      shutdownAndClose(handle);
      return kNoSocket;
    }
  }
  SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  int ready = 0;
  while (ready == 0 && SteadyClock::now() < deadline) {
    if (cancelRequested.load() != 0) {
      shutdownAndClose(handle);
      raiseCancel();
    }
    auto slice = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()),
                          std::chrono::duration_cast<std::chrono::milliseconds>(kWaitSlice));
    ready = selectFor(handle, kWritable, true, slice);
  }
  if (ready < 0) {
    socket_failure::waitFailed(errorText, host, port, ready);
    shutdownAndClose(handle);
    return kNoSocket;
  }
  if (ready == 0) {
    socket_failure::timedOut(errorText, host, port);
    shutdownAndClose(handle);
    return kNoSocket;
  }
  if (int error = pendingError(handle); error != 0) {
    socket_failure::attemptFailed(errorText, host, port, error);
    shutdownAndClose(handle);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(handle);
}

SocketIO::~SocketIO() { close(); }

void SocketIO::connect(const char*, int32_t*) {
  close();
  std::ostringstream errorText;
  socketHandle = connectTcp(host, port, errorText);
  if (socketHandle == kNoSocket) raiseFatal("SOCKET_CONNECT", errorText.str());
}

void SocketIO::close() {
  if (socketHandle != kNoSocket) {
    shutdownAndClose(toSocket(socketHandle));
    socketHandle = kNoSocket;
  }
}

void SocketIO::getCredentials(std::string& outUser, std::string& outPassword, std::string& outModule) {
  outUser = user;
  outPassword = password;
  outModule = module;
}

int32_t SocketIO::read(uint8_t* buffer, int32_t size) {
  int count = ::recv(toSocket(socketHandle), reinterpret_cast<char*>(buffer), size, 0);
  if (count > 0) {
    bytesReceived += count;
    return count;
  }
  if (count == 0) socket_failure::raiseClosed();
  int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return 0;
  socket_failure::raiseReadFailure(error);
}

int32_t SocketIO::write(const uint8_t* data, int32_t size) {
  int count = ::send(toSocket(socketHandle), reinterpret_cast<const char*>(data), size, 0);
  if (count > 0) return count;
  if (count == 0) socket_failure::raiseClosed();
  int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return 0;
  if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN) socket_failure::raiseClosed();
  socket_failure::raiseWriteFailure(error);
}

bool SocketIO::waitFor(short events, int32_t milliseconds) {
  // A failed wait counts as ready: the next read or write reports the error.
  return selectFor(toSocket(socketHandle), events, false, std::chrono::milliseconds(milliseconds)) != 0;
}

bool SocketIO::waitReadable(int32_t milliseconds) { return waitFor(kReadable, milliseconds); }
bool SocketIO::waitWritable(int32_t milliseconds) { return waitFor(kWritable, milliseconds); }
bool SocketIO::waitReadableOrWritable(int32_t milliseconds) { return waitFor(kReadable | kWritable, milliseconds); }

}  // namespace rsync
