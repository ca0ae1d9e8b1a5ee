/*
 * Carries out the connection and transfer steps of the TCP transport on Winsock. lookUp is the
 * function that starts the library, so it has to run before any other call here. An attempt then
 * goes through create, setNonBlocking, startConnect, waitForAttempt and pendingError, and
 * afterwards read and write return 0 when they would block. Both the attempt and the transfer wait
 * in selectFor, which watches for exceptions only during an attempt. Error codes come from
 * WSAGetLastError and are fetched right after the failing call, before another call can replace
 * them.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "rsync/base/utf16.h"
#include "rsync/wire/socket_failures.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/socket_system.h"

namespace rsync {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Events of waitFor.
const short kReadable = 1;
// The events are bits of a mask, so waiting for either passes 1 | 2 = 3.
const short kWritable = 2;

// Winsock 2.2, started on the first connection and cleaned up when the
// process ends.
class WinsockLibrary {
 public:
  // The result is stored rather than raised: a static whose constructor throws is built again on
  // the next use, whereas this way startup is tried once and later calls report the same result.
  WinsockLibrary() {
    WSADATA data;
    result_ = WSAStartup(0x0202, &data);
  }
  ~WinsockLibrary() {
    // WSACleanup may only answer a WSAStartup that succeeded.
    if (result_ == 0) WSACleanup();
  }
  int result() const { return result_; }

 private:
  int result_;
};

void startSockets() {
  // The language builds a local static once, even when several threads arrive together, and
  // destroys it at normal process exit.
  static const WinsockLibrary library;
  if (library.result() != 0) {
    raiseFatal(LogRecord("SOCKET_STARTUP", LOG_FATAL) << "WSAStartup falhou: " << library.result());
  }
}

SOCKET toSocket(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// select() for the events, or for a finished connection attempt (which
// Windows reports as an exception when it failed).
int selectFor(SOCKET handle, short events, bool attempt, std::chrono::milliseconds wait) {
  fd_set readSet, writeSet, exceptSet;
  // select() overwrites the sets with its answer, so they are built afresh for each call.
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  if ((events & kReadable) != 0) FD_SET(handle, &readSet);
  if ((events & kWritable) != 0) FD_SET(handle, &writeSet);
  if (attempt) FD_SET(handle, &exceptSet);
  // A time already past gives a negative wait, which becomes 0: look once and return.
  auto milliseconds = std::max<int64_t>(wait.count(), 0);
  // The microseconds must stay below one million, so 1500 ms is split into 1 s and 500000 us.
  timeval timeout{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000 * 1000)};
  // Windows ignores the first argument. It refuses a call in which all three sets are null, so the
  // caller must ask for at least one event or an attempt.
  return ::select(0, (events & kReadable) != 0 ? &readSet : nullptr, (events & kWritable) != 0 ? &writeSet : nullptr,
                  attempt ? &exceptSet : nullptr, &timeout);
}

}  // namespace

namespace socket_system {

int lookUp(const std::string& host, std::vector<Address>& found) {
  startSockets();
  std::wstring wideHost;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* answer = nullptr;
  // A name that is not valid UTF-8 cannot be looked up, so it is reported as an unknown host
  // without asking the resolver.
  int status =
      utf8ToUtf16(host, wideHost) ? ::GetAddrInfoW(wideHost.c_str(), nullptr, &hints, &answer) : WSAHOST_NOT_FOUND;
  if (status != 0) return status;
  for (const ADDRINFOW* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry->ai_addr);
    // Copied, since the resolver's list is released after the loop. The port in these bytes is 0
    // because no service was named; startConnect fills it in.
    found.push_back(Address{entry->ai_family, std::vector<unsigned char>(bytes, bytes + entry->ai_addrlen)});
  }
  ::FreeAddrInfoW(answer);
  return 0;
}

bool numericText(const Address& address, std::string& text) {
  // GetNameInfoW takes the size of this buffer in characters, not bytes, hence NI_MAXHOST in the
  // call and not sizeof.
  wchar_t buffer[NI_MAXHOST];
  const auto* entry = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::GetNameInfoW(entry, static_cast<socklen_t>(address.bytes.size()), buffer, NI_MAXHOST, nullptr, 0,
                     NI_NUMERICHOST) != 0) {
    return false;
  }
  text = utf16ToUtf8(buffer);
  return true;
}

SocketHandle create(int family, int& error) {
  // Not inherited by the game or any other process the launcher starts.
  SOCKET handle =
      ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // SOCKET is unsigned, so failure shows as INVALID_SOCKET and a test for a negative value would
  // never catch it.
  if (handle != INVALID_SOCKET) return static_cast<SocketHandle>(handle);
  error = WSAGetLastError();
  return kNoSocket;
}

int setNonBlocking(SocketHandle handle) {
  // Any value other than 0 turns non-blocking mode on. It must be on before startConnect, or
  // connect() would hold the caller until the attempt ended.
  u_long nonBlocking = 1;
  return ::ioctlsocket(toSocket(handle), FIONBIO, &nonBlocking) != 0 ? WSAGetLastError() : 0;
}

// A fixed receive buffer would cap the window at about 40 Mbit/s over 200 ms.
const bool kWidensReceiveBuffer = false;

int setBufferSize(SocketHandle handle, bool sendBuffer, int bytes) {
  if (::setsockopt(toSocket(handle), SOL_SOCKET, sendBuffer ? SO_SNDBUF : SO_RCVBUF,
                   reinterpret_cast<const char*>(&bytes), sizeof bytes) != 0) {
    return WSAGetLastError();
  }
  return 0;
}

void disableNagle(SocketHandle handle) {
  // The option is read as a BOOL, which is an int in size, so a one-byte bool would not do. As the
  // result is ignored, a refusal costs only speed.
  BOOL noDelay = TRUE;
  ::setsockopt(toSocket(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
}

int startConnect(SocketHandle handle, const Address& address, int32_t port) {
  sockaddr_storage target{};
  // The port is written into this copy, so the same Address can be used again for another attempt.
  std::memcpy(&target, address.bytes.data(), address.bytes.size());
  if (address.family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(static_cast<u_short>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(static_cast<u_short>(port));
  }
  if (::connect(toSocket(handle), reinterpret_cast<sockaddr*>(&target), static_cast<int>(address.bytes.size())) != 0) {
    int error = WSAGetLastError();
    // A non-blocking connect() normally ends with WSAEWOULDBLOCK, which means the attempt is under
    // way; waitForAttempt then follows it.
    if (error != WSAEWOULDBLOCK) return error;
  }
  return 0;
}

// Success makes the socket writable and failure puts it in the exception set. Both give a result
// above 0, so pendingError has to be asked which it was.
int waitForAttempt(SocketHandle handle, SteadyClock::time_point until, int& error) {
  int result = selectFor(toSocket(handle), kWritable, true,
                         std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()));
  if (result < 0) error = WSAGetLastError();
  return result;
}

// Ask only after waitForAttempt has returned more than 0: while the attempt is still running, a 0
// here does not mean that it succeeded.
int pendingError(SocketHandle handle) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(toSocket(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return WSAGetLastError();
  }
  return error;
}

// The handle must not be used afterwards, since Windows may give the same value to a new socket.
void shutdownAndClose(SocketHandle handle) {
  ::shutdown(toSocket(handle), SD_BOTH);
  ::closesocket(toSocket(handle));
}

}  // namespace socket_system

// A result of 0 means that nothing has arrived yet, while an orderly end of the connection raises.
// size must be above 0, or the 0 from recv() would be taken for that end.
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

// The count returned can be smaller than size; the caller offers the remaining bytes again.
int32_t SocketIO::write(const uint8_t* data, int32_t size) {
  int count = ::send(toSocket(socketHandle), reinterpret_cast<const char*>(data), size, 0);
  if (count > 0) return count;
  if (count == 0) socket_failure::raiseClosed();
  int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return 0;
  // A reset by the peer, an abort by the local system and a socket already shut down for sending
  // are all reported as a closed connection, not as a write failure.
  if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN) socket_failure::raiseClosed();
  socket_failure::raiseWriteFailure(error);
}

// attempt is false because on a connected socket the exception set reports out-of-band data, not a
// failure.
bool SocketIO::waitFor(short events, int32_t milliseconds) {
  // A failed wait counts as ready: the next read or write reports the error.
  return selectFor(toSocket(socketHandle), events, false, std::chrono::milliseconds(milliseconds)) != 0;
}

bool SocketIO::waitReadable(int32_t milliseconds) { return waitFor(kReadable, milliseconds); }
bool SocketIO::waitWritable(int32_t milliseconds) { return waitFor(kWritable, milliseconds); }
bool SocketIO::waitReadableOrWritable(int32_t milliseconds) { return waitFor(kReadable | kWritable, milliseconds); }

}  // namespace rsync
