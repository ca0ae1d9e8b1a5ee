/*
 * Opens the same kind of loopback listener through Winsock, whose handles are converted between
 * SOCKET and the header's intptr_t.
 */
#include <winsock2.h>

#include "tests/loopback_listener.h"
#include "tests/test_util.h"

namespace testing_util {

LoopbackListener::LoopbackListener() {
  // Winsock has to be started in the process before socket() can succeed.
  startSockets();
  SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(handle, 8);
  int length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  handle_ = static_cast<intptr_t>(handle);
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::closesocket(static_cast<SOCKET>(handle_)); }

intptr_t LoopbackListener::accept() {
  SOCKET connection = ::accept(static_cast<SOCKET>(handle_), nullptr, nullptr);
  // INVALID_SOCKET is an unsigned value, mapped here to the -1 the header promises.
  return connection == INVALID_SOCKET ? -1 : static_cast<intptr_t>(connection);
}

}  // namespace testing_util
