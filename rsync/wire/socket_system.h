// The system calls behind the TCP transport, one implementation per
// platform (socket_io_posix.cpp, socket_io_win32.cpp), from which
// socket_io.cpp makes the connection the same way on both. Errors are the
// system's codes (errno or WSAGetLastError), as errorText reads them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rsync/wire/socket_io.h"

namespace rsync::socket_system {

// An IPv4 or IPv6 socket address as the resolver gave it, without a port.
struct Address {
  int family = 0;
  std::vector<unsigned char> bytes;
};

// The resolver's status for host (0 when it answered) and the IPv4 and IPv6
// addresses it gave, in its order.
int lookUp(const std::string& host, std::vector<Address>& found);
// The address as numbers; false when the system cannot write it.
bool numericText(const Address& address, std::string& text);

// A new TCP socket for the family, or kNoSocket with error set.
SocketHandle create(int family, int& error);
// 0 or the error.
int setNonBlocking(SocketHandle handle);
// 0 or the error.
int setBufferSize(SocketHandle handle, bool sendBuffer, int bytes);
// Whether the receive buffer is widened by hand. Windows sizes its receive
// window itself, and a fixed SO_RCVBUF turns that off for the connection.
extern const bool kWidensReceiveBuffer;
void disableNagle(SocketHandle handle);
// Starts the attempt to reach address at port: 0 when it is under way (or
// done), else the error it ended in at once.
int startConnect(SocketHandle handle, const Address& address, int32_t port);
// Waits for the attempt until the given time: > 0 when it ended, 0 when it
// has not yet, < 0 when the wait failed, with error set.
int waitForAttempt(SocketHandle handle, std::chrono::steady_clock::time_point until, int& error);
// The outcome of a finished attempt: 0 or the error it ended in.
int pendingError(SocketHandle handle);
void shutdownAndClose(SocketHandle handle);

}  // namespace rsync::socket_system
