/*
 * Gets its daemon from the broker instead of starting a process. start() sends one request line
 * with the test's folder and reads one line with the ports. The connection then stays open in
 * process_, because its end is what tells the broker to stop the daemon. stop() closes its own
 * side and waits for the broker to close the other.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

#include "tests/support/rsync_daemon.h"

namespace testing_util {

namespace {

// 0 when the variable is unset or holds no number, which available() takes as no daemon.
int brokerPort() {
  const char* port = std::getenv("LAUNCHER_DAEMON_BROKER_PORT");
  return port != nullptr ? std::atoi(port) : 0;
}

SOCKET connectLoopback(int port) {
  startSockets();
  SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(handle);
    return INVALID_SOCKET;
  }
  return handle;
}

}  // namespace

bool RsyncDaemon::available() { return brokerPort() != 0; }

int RsyncDaemon::freePort() {
  startSockets();
  SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(handle);
  return ntohs(address.sin_port);
}

// Stops an earlier daemon first, as its connection would otherwise be lost when process_ is
// overwritten.
bool RsyncDaemon::start() {
  stop();
  SOCKET broker = connectLoopback(brokerPort());
  if (broker == INVALID_SOCKET) return false;
  // -1 asks for no TLS terminator; otherwise the certificate's enum value is sent.
  int certificate = tls ? static_cast<int>(*tls) : -1;
  // For example "start 0 -1 /tmp/t" and a newline: the daemon's own protocol, no TLS, and the
  // folder as the Linux side names it.
  std::string request =
      "start " + std::to_string(protocol_) + " " + std::to_string(certificate) + " " + linuxPath(dir_.path()) + "\n";
  ::send(broker, request.data(), static_cast<int>(request.size()), 0);
  // One byte at a time up to the newline; a connection that ends early leaves a shorter or empty
  // answer.
  std::string answer;
  char byte = 0;
  while (::recv(broker, &byte, 1, 0) == 1 && byte != '\n') answer += byte;
  char* rest = nullptr;
  // "40001 40002" gives both ports, the second parsed from where the first ended. "40001" alone
  // gives tlsPort_ 0, and an empty answer gives 0 for both, which the check below refuses when
  // that port is needed.
  port_ = static_cast<int>(std::strtol(answer.c_str(), &rest, 10));
  tlsPort_ = static_cast<int>(std::strtol(rest, nullptr, 10));
  if (port_ == 0 || (tls && tlsPort_ == 0)) {
    ::closesocket(broker);
    return false;
  }
  process_ = static_cast<intptr_t>(broker);
  return true;
}

void RsyncDaemon::stop() {
  if (process_ == -1) return;
  // The broker stops the daemon when the connection ends; wait for that so
  // that the next test does not meet it.
  SOCKET broker = static_cast<SOCKET>(process_);
  ::shutdown(broker, SD_SEND);
  char byte = 0;
  // Discards what still arrives; 0 means the broker has closed, a negative value an error.
  while (::recv(broker, &byte, 1, 0) > 0) {
  }
  ::closesocket(broker);
  process_ = -1;
}

}  // namespace testing_util
