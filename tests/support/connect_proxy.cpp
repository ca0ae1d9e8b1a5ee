/*
 * Runs a CONNECT proxy on one background thread: it accepts a client, reads the request head,
 * records it and answers as the mode for the target port says. A passed request becomes a tunnel,
 * with one pump on the serving thread and one on a helper thread, and the next client waits until
 * it ends. The destructor runs on another thread and reaches the sockets in use through client_
 * and server_, while mutex_ guards the recorded requests.
 */
#include "tests/support/connect_proxy.h"

#include <cstdlib>
#include <utility>

namespace testing_util {

namespace {

// The request's head, up to its blank line and not a byte further.
bool readHead(intptr_t socket, std::string& head) {
  char c = 0;
  // Read byte by byte because whatever follows the blank line belongs to the tunnel, and pump
  // reads it from the socket. A head that reaches 65536 bytes without a blank line is refused.
  while (head.size() < 65536 && receiveSome(socket, &c, 1) == 1) {
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

// The value of a header, "" when absent (names as the client writes them).
std::string header(const std::string& head, const std::string& name) {
  // The leading line break ties the name to the start of a line, so "Host" does not match inside
  // "X-Host: ".
  size_t start = head.find("\r\n" + name + ": ");
  if (start == std::string::npos) return "";
  start += name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t keeps a byte above 0x7F from spreading its sign over the other bits.
    // "a:b" gives the indexes 24, 19, 41, 34, so "YTpi".
    uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 2]);
    text += kAlphabet[(bits >> 18) & 63];
    text += kAlphabet[(bits >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(bits >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[bits & 63] : '=';
  }
  return text;
}

void sendText(intptr_t socket, const std::string& text) { sendAll(socket, text.data(), static_cast<int>(text.size())); }

// Copies from one socket to the other until an end or a stop. A client
// may keep its connection open long after its last request (WinHTTP's pool
// for 30 seconds): the stop is seen within a slice.
void pump(intptr_t from, intptr_t to, const std::atomic<bool>& stopping) {
  char buffer[65536];
  while (!stopping) {
    if (!waitReadable(from, 50)) continue;
    int n = receiveSome(from, buffer, sizeof buffer);
    if (n <= 0) break;
    sendAll(to, buffer, n);
  }
  shutdownSocket(to);
}

}  // namespace

// thread_ is declared last in the class, so serve() starts when the listener, modes and login it
// uses are already built.
ConnectProxy::ConnectProxy(Mode mode, std::string requiredLogin, std::map<int, Mode> modeForPort)
    : mode_(mode),
      modeForPort_(std::move(modeForPort)),
      requiredAuthorization_(requiredLogin.empty() ? "" : "Basic " + base64(requiredLogin)),
      thread_([this] { serve(); }) {}

ConnectProxy::~ConnectProxy() {
  // Set before the sockets are loaded, while serve() and tunnel() store a socket before they test
  // the flag. So either they see the stop or the loop below sees the socket, and join() cannot
  // wait on a connection nobody cut.
  stopping_ = true;
  // Wakes an accept that still waits.
  intptr_t waker = connectLoopback(port());
  for (intptr_t socket : {client_.load(), server_.load()}) {
    if (socket != -1) shutdownSocket(socket);
  }
  thread_.join();
  if (waker != -1) closeSocket(waker);
}

std::vector<ConnectProxy::Request> ConnectProxy::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ConnectProxy::record(const Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
}

void ConnectProxy::serve() {
  while (!stopping_) {
    intptr_t client = listener_.accept();
    if (client == -1) return;
    client_ = client;
    if (!stopping_) handle(client);
    client_ = -1;
    shutdownSocket(client);
    closeSocket(client);
  }
}

void ConnectProxy::handle(intptr_t client) {
  if (mode_ == Mode::kClose) return;
  std::string head;
  if (!readHead(client, head) || head.compare(0, 8, "CONNECT ") != 0) return;
  Request request{head.substr(8, head.find(' ', 8) - 8), header(head, "Host"), header(head, "Proxy-Authorization")};
  record(request);
  // The last colon is the one before the port, also in "[::1]:443".
  int targetPort = std::atoi(request.target.substr(request.target.rfind(':') + 1).c_str());
  Mode mode = modeForPort_.contains(targetPort) ? modeForPort_.at(targetPort) : mode_;
  switch (mode) {
    case Mode::kClose:
      return;
    case Mode::kRefuse:
      sendText(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return;
    case Mode::kGarbage:
      sendText(client, "SSH-2.0-OpenSSH_9.6\r\n");
      return;
    case Mode::kPass:
      // An exact comparison: with no login required, a client that sends one anyway gets the 407
      // too.
      if (request.authorization == requiredAuthorization_) {
        tunnel(client, targetPort);
        return;
      }
      [[fallthrough]];
    default:
      sendText(client,
               "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"testes\"\r\n"
               "Content-Length: 0\r\n\r\n");
  }
}

void ConnectProxy::tunnel(intptr_t client, int targetPort) {
  intptr_t server = connectLoopback(targetPort);
  if (server == -1) {
    sendText(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  server_ = server;
  sendText(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  if (!stopping_) {
    std::thread upstream([&] { pump(client, server, stopping_); });
    pump(server, client, stopping_);
    shutdownSocket(server);
    // The helper holds references to this function's locals and uses the server socket, so it must
    // end before the socket is closed.
    upstream.join();
  }
  server_ = -1;
  closeSocket(server);
}

}  // namespace testing_util
