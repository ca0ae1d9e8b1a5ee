// Starts real rsync daemons for tests that run under Wine, where no Linux
// process can be started and stopped reliably. A client connects, sends
// "start PROTOCOL FOLDER" (a Linux path holding module/), and reads back the
// daemon's port (0 when it did not come up); the daemon is stopped when the
// client closes the connection, also when the client dies.
// Usage: daemon_broker PORT-FILE (the broker's port is written there).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

namespace {

void serve(int connection) {
  std::string request;
  char byte = 0;
  while (::read(connection, &byte, 1) == 1 && byte != '\n') request += byte;
  std::istringstream words(request);
  std::string verb, folder;
  int protocol = 0;
  words >> verb >> protocol;
  std::getline(words >> std::ws, folder);
  int port = 0;
  intptr_t pid = verb == "start" ? testing_util::launchDaemon(folder, protocol, port) : -1;
  std::string answer = std::to_string(pid > 0 ? port : 0) + "\n";
  if (::write(connection, answer.data(), answer.size()) < 0) perror("write");
  while (::read(connection, &byte, 1) > 0) {
  }
  testing_util::stopDaemon(pid);
  ::close(connection);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: daemon_broker PORT-FILE\n");
    return 2;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    perror("daemon_broker");
    return 1;
  }
  testing_util::writeFile(argv[1], std::to_string(ntohs(address.sin_port)) + "\n");
  for (;;) {
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) std::thread(serve, connection).detach();
  }
}
