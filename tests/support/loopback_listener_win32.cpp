/*
 * Implements the same listener and socket helpers on Winsock. Handles are SOCKET values inside and
 * intptr_t outside, converted by socketOf on the way in and by a cast on the way out, with -1
 * standing for failure. The constructor and connectLoopback both call startSockets before they
 * create a socket, so either can be the first to be used.
 */
#include <winsock2.h>

#include "tests/support/loopback_listener.h"
#include "tests/support/test_util.h"

namespace testing_util {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// SOCKET is unsigned and as wide as a pointer, so the round trip through intptr_t loses nothing.
SOCKET socketOf(intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

LoopbackListener::LoopbackListener() {
  startSockets();
  SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = loopback(0);
  ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(handle, 8);
  int length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  handle_ = static_cast<intptr_t>(handle);
  // The system chose this port at bind; getsockname wrote it in network byte order, which ntohs
  // turns round.
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (filler_ != -1) closeSocket(filler_);
  closeSocket(handle_);
}

intptr_t LoopbackListener::accept() {
  SOCKET connection = ::accept(socketOf(handle_), nullptr, nullptr);
  // INVALID_SOCKET is an unsigned value, so it is turned into the -1 that callers test for.
  return connection == INVALID_SOCKET ? -1 : static_cast<intptr_t>(connection);
}

void LoopbackListener::fillBacklog() {
  ::listen(socketOf(handle_), 0);
  SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = loopback(port_);
  ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
  filler_ = static_cast<intptr_t>(filler);
}

int receiveSome(intptr_t socket, char* buffer, int size) { return ::recv(socketOf(socket), buffer, size, 0); }

bool waitReadable(intptr_t socket, int milliseconds) {
  WSAPOLLFD wait{socketOf(socket), POLLRDNORM, 0};
  return ::WSAPoll(&wait, 1, milliseconds) != 0;
}

bool sendAll(intptr_t socket, const char* data, int size) {
  while (size > 0) {
    // send may take only part: of 10 bytes with 4 taken, the next round starts at the fifth with 6
    // left.
    int sent = ::send(socketOf(socket), data, size, 0);
    if (sent <= 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

void closeSocket(intptr_t socket) { ::closesocket(socketOf(socket)); }

void shutdownSocket(intptr_t socket) { ::shutdown(socketOf(socket), SD_BOTH); }

intptr_t connectLoopback(int port) {
  startSockets();
  SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = loopback(port);
  // This can succeed before the server calls accept, since the system completes connections into
  // the listener's backlog.
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(handle);
    return -1;
  }
  return static_cast<intptr_t>(handle);
}

}  // namespace testing_util
