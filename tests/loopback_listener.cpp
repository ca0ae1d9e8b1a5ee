/*
 * Binds a stream socket to port 0 of the loopback address, so that the system picks a free port,
 * then reads the port back for port() to return; the destructor closes the handle.
 */
#include "tests/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_util {

LoopbackListener::LoopbackListener() {
  handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(handle_, 8);
  socklen_t length = sizeof address;
  ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(handle_); }

int LoopbackListener::accept() { return ::accept(handle_, nullptr, nullptr); }

}  // namespace testing_util
