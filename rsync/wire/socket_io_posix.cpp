#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "rsync/base/cancel.h"
#include "rsync/wire/socket_failures.h"
#include "rsync/wire/socket_io.h"

namespace rsync {

namespace {

using SteadyClock = std::chrono::steady_clock;

const int kSocketBufferSize = 1048576;
// Received bytes after which ACKs may be delayed again.
const int64_t kQuickAckBytes = 65536;
// Long waits are cut into slices so that a cancel is seen in time.
const auto kWaitSlice = std::chrono::milliseconds(100);

void shutdownAndClose(int handle) {
  ::shutdown(handle, SHUT_RDWR);
  ::close(handle);
}

// poll() until ready or the deadline; a signal does not restart the wait.
int pollUntil(int handle, short events, SteadyClock::time_point deadline) {
  pollfd entry{handle, events, 0};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    int result = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (result < 0 && errno == EINTR) continue;
    return result;
  }
}

void checkCancel() {
  if (cancelRequested.load() != 0) raiseCancel();
}

// The resolver's answer for host (free it with freeaddrinfo), or null with
// the reason written to errorText. Resolution cannot be interrupted: the
// flag is looked at on both sides of it.
addrinfo* lookUp(const std::string& host, std::ostream& errorText) {
  checkCancel();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (cancelRequested.load() != 0) {
    if (status == 0) ::freeaddrinfo(found);
    raiseCancel();
  }
  if (status != 0) {
    socket_failure::resolveFailed(errorText, host, status);
    return nullptr;
  }
  return found;
}

// The outcome of a finished connection attempt: 0 or the error it ended in.
int pendingError(int handle) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

std::vector<std::string> resolveAddresses(const std::string& host, std::ostream& errorText) {
  addrinfo* found = lookUp(host, errorText);
  if (found == nullptr) return {};
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    char text[NI_MAXHOST];
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) socket_failure::noIpAddress(errorText, host);
  return addresses;
}

SocketHandle connectTcp(const std::string& host, int32_t port, std::ostream& errorText, int32_t timeoutMs) {
  addrinfo* found = lookUp(host, errorText);
  if (found == nullptr) return kNoSocket;
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      chosen = entry;
      break;
    }
  }
  if (chosen == nullptr) {
    ::freeaddrinfo(found);
    socket_failure::noIpAddress(errorText, host);
    return kNoSocket;
  }
  sockaddr_storage address{};
  socklen_t addressLength = chosen->ai_addrlen;
  std::memcpy(&address, chosen->ai_addr, addressLength);
  int family = chosen->ai_family;
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
  }
  ::freeaddrinfo(found);

  int handle = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle < 0) {
    socket_failure::createFailed(errorText, errno);
    return kNoSocket;
  }
  int flags = ::fcntl(handle, F_GETFL);
  int result = flags < 0 ? -1 : ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
  if (result < 0) {
    socket_failure::nonBlockingFailed(errorText, result);
    shutdownAndClose(handle);
    return kNoSocket;
  }
  int size = kSocketBufferSize;
  if (::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    socket_failure::logBufferSizeFailure(true, errno);
  }
  if (::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    socket_failure::logBufferSizeFailure(false, errno);
  }
  // The opening is many short lines and the transfer interleaves small
  // requests with answers: do not let Nagle hold them back.
  int noDelay = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), addressLength) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    socket_failure::attemptFailed(errorText, host, port, errno);
    shutdownAndClose(handle);
    return kNoSocket;
  }
  SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  int ready = 0;
  while (ready == 0 && SteadyClock::now() < deadline) {
    if (cancelRequested.load() != 0) {
      shutdownAndClose(handle);
      raiseCancel();
    }
    ready = pollUntil(handle, POLLOUT, std::min(deadline, SteadyClock::now() + kWaitSlice));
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
  // A refused attempt also ends the wait; say so now rather than at the
  // first read or write.
  if (int error = pendingError(handle); error != 0) {
    socket_failure::attemptFailed(errorText, host, port, error);
    shutdownAndClose(handle);
    return kNoSocket;
  }
  return handle;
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
    shutdownAndClose(static_cast<int>(socketHandle));
    socketHandle = kNoSocket;
  }
}

void SocketIO::getCredentials(std::string& outUser, std::string& outPassword,
                              std::string& outModule) {
  outUser = user;
  outPassword = password;
  outModule = module;
}

int32_t SocketIO::read(uint8_t* buffer, int32_t size) {
  for (;;) {
    ssize_t count = ::recv(static_cast<int>(socketHandle), buffer, static_cast<size_t>(size), 0);
    if (count > 0) {
      bytesReceived += count;
      return static_cast<int32_t>(count);
    }
    if (count == 0) socket_failure::raiseClosed();
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    socket_failure::raiseReadFailure(errno);
  }
}

int32_t SocketIO::write(const uint8_t* data, int32_t size) {
  for (;;) {
    ssize_t count = ::send(static_cast<int>(socketHandle), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (count > 0) return static_cast<int32_t>(count);
    if (count == 0) socket_failure::raiseClosed();
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == EPIPE || errno == ECONNRESET) socket_failure::raiseClosed();
    socket_failure::raiseWriteFailure(errno);
  }
}

bool SocketIO::waitFor(short events, int32_t milliseconds) {
  // The opening is a dialogue of short answers, and the daemon writes some
  // of them in two pieces: with our ACK delayed, its Nagle holds the second
  // piece for the delayed-ACK time (40 ms). Acknowledge at once until the
  // transfer's bulk begins.
  if ((events & POLLIN) != 0 && bytesReceived < kQuickAckBytes) {
    int on = 1;
    ::setsockopt(static_cast<int>(socketHandle), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  // A failed wait counts as ready: the next read or write reports the error.
  return pollUntil(static_cast<int>(socketHandle), events,
                   SteadyClock::now() + std::chrono::milliseconds(milliseconds)) != 0;
}

bool SocketIO::waitReadable(int32_t milliseconds) { return waitFor(POLLIN, milliseconds); }
bool SocketIO::waitWritable(int32_t milliseconds) { return waitFor(POLLOUT, milliseconds); }
bool SocketIO::waitReadableOrWritable(int32_t milliseconds) {
  return waitFor(POLLIN | POLLOUT, milliseconds);
}

}  // namespace rsync
