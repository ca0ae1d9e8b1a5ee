/*
 * Opens the listener with POSIX sockets, keeping the descriptor in the header's intptr_t and
 * narrowing it back to int at each call.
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
  ::bind(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(static_cast<int>(handle_), 8);
  // The zeroed address asked for port 0, so the port really given is known only after getsockname.
  socklen_t length = sizeof address;
  ::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(static_cast<int>(handle_)); }

intptr_t LoopbackListener::accept() { return ::accept(static_cast<int>(handle_), nullptr, nullptr); }

}  // namespace testing_util
