// Under Wine no Linux process can be started and stopped reliably: the
// daemon broker (daemon_broker.cpp) starts nginx on the Linux side and, over
// the same connection, hands over the CA and the access log's requests.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/test_util.h"
#include "tests/support/web_server.h"

namespace testing_util {

namespace {

// 0 stands for no broker: the variable is unset or does not begin with a number.
int brokerPort() {
  const char* port = std::getenv("LAUNCHER_DAEMON_BROKER_PORT");
  return port != nullptr ? std::atoi(port) : 0;
}

SOCKET connectBroker() {
  startSockets();
  SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(brokerPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(handle);
    return INVALID_SOCKET;
  }
  return handle;
}

// Reads one byte at a time so as to take nothing past the newline: after the answer to "ca", the
// certificate's bytes follow on the same connection. If the connection ends, returns what came so
// far.
std::string readLine(SOCKET broker) {
  std::string line;
  char byte = 0;
  while (::recv(broker, &byte, 1, 0) == 1 && byte != '\n') line += byte;
  return line;
}

// Sends a command and reads its first line back.
std::string ask(intptr_t broker, const std::string& command) {
  // Without a connection the answer is empty, which the callers turn into a count or length of 0.
  if (broker == -1) return "";
  auto socket = static_cast<SOCKET>(broker);
  std::string line = command + "\n";
  ::send(socket, line.data(), static_cast<int>(line.size()), 0);
  return readLine(socket);
}

}  // namespace

WebServer::WebServer(std::string root, bool tls, TestCertificate certificate)
    : root_(std::move(root)), tls_(tls), certificate_(certificate) {}

WebServer::~WebServer() { stop(); }

bool WebServer::available() { return brokerPort() != 0; }

// Opens a fresh connection, which stands for the server's lifetime. pid_ holds its socket here,
// not a process id.
bool WebServer::start() {
  stop();
  SOCKET broker = connectBroker();
  if (broker == INVALID_SOCKET) return false;
  pid_ = static_cast<intptr_t>(broker);
  // With TLS and the good certificate the command is "web 1 0 " and the Linux path of the root;
  // the answer holds the two ports.
  std::istringstream answer(ask(pid_, "web " + std::to_string(tls_ ? 1 : 0) + " " +
                                          std::to_string(static_cast<int>(certificate_)) + " " + linuxPath(root_)));
  answer >> port_ >> tlsPort_;
  // An empty answer leaves port_ at 0, as it was before the call. A TLS port of 0 is an error just
  // when TLS was asked for.
  if (port_ == 0 || (tls_ && tlsPort_ == 0)) {
    stop();
    return false;
  }
  return true;
}

void WebServer::stop() {
  if (pid_ == -1) return;
  // The broker stops nginx when the connection ends; wait for that so that
  // the next test does not meet it.
  auto broker = static_cast<SOCKET>(pid_);
  ::shutdown(broker, SD_SEND);
  // Unread answers are thrown away; the loop ends when the broker closes its side or the
  // connection fails.
  char byte = 0;
  while (::recv(broker, &byte, 1, 0) > 0) {
  }
  ::closesocket(broker);
  pid_ = -1;
  port_ = 0;
  tlsPort_ = 0;
}

std::string WebServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string WebServer::tlsUrl() const { return "https://localhost:" + std::to_string(tlsPort_) + "/"; }

std::string WebServer::caPem() const {
  if (!tls_) return "";
  // The answer is a line with the length in bytes, then that many bytes of PEM.
  size_t length = std::strtoul(ask(pid_, "ca").c_str(), nullptr, 10);
  std::string pem(length, '\0');
  size_t got = 0;
  // recv may hand over fewer bytes than asked for, so it is repeated until all are there. If the
  // connection ends early, the text is cut to what arrived.
  while (got < length) {
    int read = ::recv(static_cast<SOCKET>(pid_), pem.data() + got, static_cast<int>(length - got), 0);
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  pem.resize(got);
  return pem;
}

std::vector<WebServer::Request> WebServer::requests(size_t atLeast) const {
  std::vector<Request> requests;
  // The broker gets atLeast with the command and answers with a count, then one line for each
  // request. All those lines must be read, or the next command would take a leftover one for its
  // answer.
  int count = std::atoi(ask(pid_, "requests " + std::to_string(atLeast)).c_str());
  for (int i = 0; i < count; ++i) {
    std::istringstream words(readLine(static_cast<SOCKET>(pid_)));
    Request request;
    words >> request.method >> request.path >> request.range >> request.status >> request.bodyBytes >>
        request.connection;
    if (request.range == "-") request.range.clear();
    requests.push_back(request);
  }
  return requests;
}

}  // namespace testing_util
