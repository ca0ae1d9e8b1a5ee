// Starts real rsync daemons for tests that run under Wine, where no Linux
// process can be started and stopped reliably. A client connects, sends
// "start PROTOCOL CERTIFICATE FOLDER" (a Linux path holding module/;
// CERTIFICATE is a TestCertificate for a TLS terminator in front, or -1 for
// none), and reads back "PORT TLSPORT" (PORT 0 when the daemon did not come
// up, TLSPORT 0 without a terminator); both are stopped when the client
// closes the connection, also when the client dies.
// Or "web TLS CERTIFICATE FOLDER" starts nginx serving FOLDER (tests/support/
// web_server.h; TLS 1 for HTTPS beside it), answers "PORT TLSPORT" (0 0 when
// it did not start), then answers each line "ca" with "LENGTH" and the CA's
// PEM, and "requests AT-LEAST" with "COUNT" and a line "METHOD PATH RANGE
// STATUS BYTES CONNECTION" per logged request (RANGE "-" when none), until
// the client closes.
// Or "publisher" makes a publisher's key pair (tests/support/
// web_publisher.h), answers its public key in hex, then answers each line
// "publish RELEASE MODULE<TAB>OUT" with "ok" or "error WHAT", until the
// client closes.
// Usage: daemon_broker PORT-FILE (the broker's port is written there).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "signing/hex.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"
#include "tests/support/web_publisher.h"
#include "tests/support/web_server.h"

namespace {

bool readLine(int connection, std::string& line) {
  line.clear();
  char byte = 0;
  ssize_t got = 0;
  while ((got = ::read(connection, &byte, 1)) == 1 && byte != '\n') line += byte;
  return got == 1;
}

void writeAll(int connection, const std::string& text) {
  if (::write(connection, text.data(), text.size()) < 0) perror("write");
}

void serveWeb(int connection, std::istringstream& words) {
  int tls = 0;
  int certificate = 0;
  std::string folder;
  words >> tls >> certificate;
  std::getline(words >> std::ws, folder);
  testing_util::WebServer server(folder, tls != 0, static_cast<testing_util::TestCertificate>(certificate));
  bool started = server.start();
  writeAll(connection, started ? std::to_string(server.port()) + " " + std::to_string(server.tlsPort()) + "\n"
                               : std::string("0 0\n"));
  std::string line;
  while (readLine(connection, line)) {
    if (line == "ca") {
      std::string pem = server.caPem();
      writeAll(connection, std::to_string(pem.size()) + "\n" + pem);
    } else if (line.starts_with("requests")) {
      std::vector<testing_util::WebServer::Request> requests =
          server.requests(std::strtoul(line.c_str() + 8, nullptr, 10));
      std::string answer = std::to_string(requests.size()) + "\n";
      for (const auto& request : requests) {
        answer += request.method + " " + request.path + " " + (request.range.empty() ? "-" : request.range) + " " +
                  std::to_string(request.status) + " " + std::to_string(request.bodyBytes) + " " +
                  std::to_string(request.connection) + "\n";
      }
      writeAll(connection, answer);
    }
  }
  ::close(connection);
}

void servePublisher(int connection) {
  testing_util::WebPublisher publisher;
  const signing::PublicKey& key = publisher.publicKey();
  writeAll(connection, signing::toHex(key.data(), key.size()) + "\n");
  std::string line;
  while (readLine(connection, line)) {
    std::istringstream words(line);
    std::string verb, folders;
    int64_t release = 0;
    words >> verb >> release;
    std::getline(words >> std::ws, folders);
    size_t tab = folders.find('\t');
    std::string problem = verb != "publish" || tab == std::string::npos
                              ? "unknown command"
                              : publisher.publish(folders.substr(0, tab), release, folders.substr(tab + 1));
    for (char& c : problem) {
      if (c == '\n') c = ' ';
    }
    writeAll(connection, problem.empty() ? "ok\n" : "error " + problem + "\n");
  }
  ::close(connection);
}

void serve(int connection) {
  std::string request;
  char byte = 0;
  readLine(connection, request);
  std::istringstream words(request);
  std::string verb, folder;
  words >> verb;
  if (verb == "web") {
    serveWeb(connection, words);
    return;
  }
  if (verb == "publisher") {
    servePublisher(connection);
    return;
  }
  int protocol = 0;
  int certificate = -1;
  words >> protocol >> certificate;
  std::getline(words >> std::ws, folder);
  int port = 0;
  int tlsPort = 0;
  intptr_t pid = verb == "start" ? testing_util::launchDaemon(folder, protocol, port) : -1;
  intptr_t terminator = -1;
  if (pid > 0 && certificate >= 0) {
    terminator = testing_util::launchTlsTerminator(folder + "/" + testing_util::kTlsFolder, port,
                                                   static_cast<testing_util::TestCertificate>(certificate), tlsPort);
  }
  std::string answer = std::to_string(pid > 0 ? port : 0) + " " + std::to_string(terminator > 0 ? tlsPort : 0) + "\n";
  if (::write(connection, answer.data(), answer.size()) < 0) perror("write");
  while (::read(connection, &byte, 1) > 0) {
  }
  testing_util::stopTlsTerminator(terminator);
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
