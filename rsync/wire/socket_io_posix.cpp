/*
 * Gives the TCP transport its POSIX system calls, from resolving a host to moving bytes on a
 * connected socket. A connection attempt runs through create, setNonBlocking, startConnect and
 * waitForAttempt; when the last says the attempt has ended, pendingError tells success from
 * failure. After that, read and write return 0 when the socket would block, and the caller uses
 * one of the wait methods before it tries again. read also counts the bytes received, and waitFor
 * uses that count to decide whether to ask for immediate ACKs.
 */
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

#include "rsync/wire/socket_failures.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/socket_system.h"

namespace rsync {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Received bytes after which ACKs may be delayed again.
const int64_t kQuickAckBytes = 65536;

// poll() until ready or the deadline; a signal does not restart the wait.
int pollUntil(int handle, short events, SteadyClock::time_point deadline) {
  pollfd entry{handle, events, 0};
  for (;;) {
    // Worked out anew on each pass, so a signal does not lengthen the wait. Rounding up turns the
    // last 0.3 ms into 1; rounding down would give 0 and return before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // A negative timeout makes poll() wait without limit, so a deadline already past becomes 0, a
    // plain check.
    int result = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (result < 0 && errno == EINTR) continue;
    return result;
  }
}

int toFd(SocketHandle handle) { return static_cast<int>(handle); }

}  // namespace

namespace socket_system {

int lookUp(const std::string& host, std::vector<Address>& found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* answer = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &answer);
  // This is the resolver's own EAI_ code, not errno. No list has been allocated on failure, so
  // there is nothing to free.
  if (status != 0) return status;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry->ai_addr);
    // The bytes are copied because the list is freed below. Entries already in found are kept.
    found.push_back(Address{entry->ai_family, std::vector<unsigned char>(bytes, bytes + entry->ai_addrlen)});
  }
  ::freeaddrinfo(answer);
  return 0;
}

// NI_NUMERICHOST keeps this from asking a name server. text is left as it was on failure.
bool numericText(const Address& address, std::string& text) {
  char buffer[NI_MAXHOST];
  const auto* entry = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::getnameinfo(entry, static_cast<socklen_t>(address.bytes.size()), buffer, sizeof buffer, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return false;
  }
  text = buffer;
  return true;
}

SocketHandle create(int family, int& error) {
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the socket.
  int handle = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle >= 0) return handle;
  error = errno;
  return kNoSocket;
}

int setNonBlocking(SocketHandle handle) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  int flags = ::fcntl(toFd(handle), F_GETFL);
  int result = flags < 0 ? -1 : ::fcntl(toFd(handle), F_SETFL, flags | O_NONBLOCK);
  return result < 0 ? errno : 0;
}

// The extern declaration in socket_system.h gives this its external linkage; a namespace-scope
// const is otherwise local to its file.
const bool kWidensReceiveBuffer = true;

int setBufferSize(SocketHandle handle, bool sendBuffer, int bytes) {
  if (::setsockopt(toFd(handle), SOL_SOCKET, sendBuffer ? SO_SNDBUF : SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    return errno;
  }
  return 0;
}

// The result is ignored: without the option the connection still works, but small writes may wait
// for earlier ACKs.
void disableNagle(SocketHandle handle) {
  int noDelay = 1;
  ::setsockopt(toFd(handle), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

int startConnect(SocketHandle handle, const Address& address, int32_t port) {
  sockaddr_storage target{};
  // The copy gives aligned storage and leaves the caller's address without a port. The bytes must
  // fit in sockaddr_storage.
  std::memcpy(&target, address.bytes.data(), address.bytes.size());
  if (address.family == AF_INET) {
    // Network byte order: port 873 is 0x0369 and is stored as the bytes 03 69.
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(static_cast<uint16_t>(port));
  }
  auto length = static_cast<socklen_t>(address.bytes.size());
  // EINPROGRESS is the normal answer of a non-blocking socket. After EINTR the attempt also goes
  // on in the background, so both count as under way.
  if (::connect(toFd(handle), reinterpret_cast<sockaddr*>(&target), length) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    return errno;
  }
  return 0;
}

// A refused attempt wakes poll() just as a successful one does, so a result above 0 means only
// that it ended.
int waitForAttempt(SocketHandle handle, SteadyClock::time_point until, int& error) {
  int result = pollUntil(toFd(handle), POLLOUT, until);
  if (result < 0) error = errno;
  return result;
}

// Reading SO_ERROR also clears it, so the caller must keep the answer; a second call could return
// 0 for a failed attempt.
int pendingError(SocketHandle handle) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(toFd(handle), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void shutdownAndClose(SocketHandle handle) {
  ::shutdown(toFd(handle), SHUT_RDWR);
  ::close(toFd(handle));
}

}  // namespace socket_system

// Returns 0 only when nothing has arrived yet; the end of the stream raises instead. size must be
// above 0, because recv() also answers 0 to an empty request and that would pass for a closed
// connection.
int32_t SocketIO::read(uint8_t* buffer, int32_t size) {
  for (;;) {
    ssize_t count = ::recv(toFd(socketHandle), buffer, static_cast<size_t>(size), 0);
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

// May take only part of the data and returns how much, so the caller has to send the rest.
int32_t SocketIO::write(const uint8_t* data, int32_t size) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends the
    // process by default; with it the call fails with EPIPE.
    ssize_t count = ::send(toFd(socketHandle), data, static_cast<size_t>(size), MSG_NOSIGNAL);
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
    // The option does not last, as the kernel may return to delayed ACKs by itself, so it is set
    // before each such wait.
    int on = 1;
    ::setsockopt(toFd(socketHandle), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  // A failed wait counts as ready: the next read or write reports the error.
  return pollUntil(toFd(socketHandle), events, SteadyClock::now() + std::chrono::milliseconds(milliseconds)) != 0;
}

bool SocketIO::waitReadable(int32_t milliseconds) { return waitFor(POLLIN, milliseconds); }
bool SocketIO::waitWritable(int32_t milliseconds) { return waitFor(POLLOUT, milliseconds); }
bool SocketIO::waitReadableOrWritable(int32_t milliseconds) { return waitFor(POLLIN | POLLOUT, milliseconds); }

}  // namespace rsync
