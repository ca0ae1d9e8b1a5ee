/*
 * Implements the loopback listener and the blocking socket helpers on POSIX sockets. The listener
 * binds to port 0, reads back the port the system chose and keeps it for clients such as
 * connectLoopback. Handles travel as intptr_t and are narrowed to int at each system call; whoever
 * gets one from accept or connectLoopback closes it with closeSocket.
 */
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_util {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(handle, 8);
  // bind was given port 0, so the real port is known only once getsockname has overwritten
  // address.
  socklen_t length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  handle_ = handle;
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (filler_ != -1) closeSocket(filler_);
  closeSocket(handle_);
}

intptr_t LoopbackListener::accept() { return ::accept(static_cast<int>(handle_), nullptr, nullptr); }

void LoopbackListener::fillBacklog() {
  ::listen(static_cast<int>(handle_), 0);
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port_);
  ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Kept open and never accepted, so that it holds its place in the queue until the destructor
  // closes it.
  filler_ = filler;
}

int receiveSome(intptr_t socket, char* buffer, int size) {
  return static_cast<int>(::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0));
}

bool waitReadable(intptr_t socket, int milliseconds) {
  pollfd wait{static_cast<int>(socket), POLLIN, 0};
  // poll gives 0 only when the time runs out; a hang-up is reported even though only POLLIN is
  // asked for.
  return ::poll(&wait, 1, milliseconds) != 0;
}

bool sendAll(intptr_t socket, const char* data, int size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t sent = ::send(static_cast<int>(socket), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<int>(sent);
  }
  return true;
}

void closeSocket(intptr_t socket) { ::close(static_cast<int>(socket)); }

void shutdownSocket(intptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

intptr_t connectLoopback(int port) {
  int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(handle);
    return -1;
  }
  return handle;
}

}  // namespace testing_util
