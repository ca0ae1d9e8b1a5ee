// A listening TCP socket on a free loopback port. Connections wait in its
// backlog until accept() is called, so it also serves as a server that
// never answers. Socket handles are intptr_t on every system.
#pragma once

#include <cstdint>

namespace testing_util {

class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  // A connected socket handle, -1 on failure.
  intptr_t accept();
  int port() const { return port_; }
  // Fills the backlog with a connection of its own: the system then drops
  // further connection requests, so an attempt neither completes nor fails,
  // as with a server behind a firewall that drops packets.
  void fillBacklog();

 private:
  intptr_t handle_;
  intptr_t filler_ = -1;
  int port_;
};

// Plain blocking calls on a socket of the tests; sendAll: false once the
// peer is gone.
int receiveSome(intptr_t socket, char* buffer, int size);
bool sendAll(intptr_t socket, const char* data, int size);
void closeSocket(intptr_t socket);
// Ends both directions, which wakes a thread blocked in receiveSome on
// Linux (not under Wine: there a reader waits with waitReadable in slices).
void shutdownSocket(intptr_t socket);
// Whether the socket has bytes or an end to read within the time.
bool waitReadable(intptr_t socket, int milliseconds);
// A blocking connection to a loopback port, -1 on failure.
intptr_t connectLoopback(int port);

}  // namespace testing_util
