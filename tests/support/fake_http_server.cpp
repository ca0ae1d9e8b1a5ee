/*
 * Plays an HTTP server from a script: one thread accepts connections and starts another for each,
 * which gathers bytes up to a blank line, parses and records the request, asks the script and
 * writes its answer. This repeats on a connection until an answer calls for closing, the client
 * goes or the server stops. A mutex guards the recorded requests and the open handles, while an
 * atomic flag tells the loops to end. The destructor sets that flag before it wakes and joins the
 * threads.
 */
#include "tests/support/fake_http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

namespace testing_util {

namespace {

bool equalNoCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The request line and headers of head (without its blank line).
HttpRequest parseRequest(const std::string& head) {
  HttpRequest request;
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t space = line.find(' ');
  request.method = line.substr(0, space);
  if (space != std::string::npos) {
    size_t second = line.find(' ', space + 1);
    // For "GET /a HTTP/1.1" the spaces stand at 3 and 6, so 6 - 3 - 1 = 2 characters are taken.
    request.path = line.substr(space + 1, second == std::string::npos ? std::string::npos : second - space - 1);
  }
  while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                        ? line.size()
                                        : line.find_first_not_of(' ', colon + 1));
    if (equalNoCase(name, "Range")) request.range = value;
    request.headers.emplace_back(name, value);
  }
  return request;
}

}  // namespace

// thread_ is declared last in the class, so the members that serve uses exist before it starts.
FakeHttpServer::FakeHttpServer(Script script) : script_(std::move(script)), thread_([this] { serve(); }) {}

FakeHttpServer::~FakeHttpServer() {
  stopping_ = true;
  // Wakes an accept that still waits.
  intptr_t waker = connectLoopback(port());
  // Joined before the lock is taken, as serve may need it to register a last client; afterwards
  // clients_ cannot grow.
  thread_.join();
  {
    // Closed here, not only shut: under Wine a shutdown does not wake a
    // receive that waits on a connection the client keeps in its pool.
    std::lock_guard<std::mutex> lock(mutex_);
    for (intptr_t client : clients_) {
      shutdownSocket(client);
      closeSocket(client);
    }
    clients_.clear();
  }
  // No new connection thread starts once the accepting one has ended.
  for (std::thread& connection : connections_) connection.join();
  if (waker != -1) closeSocket(waker);
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

std::vector<HttpRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

ScriptedAnswer FakeHttpServer::ok(const std::string& body, int status, const std::string& extraHeaders) {
  ScriptedAnswer answer;
  // extraHeaders must end each of its lines with CRLF, since the CRLF added after it makes the
  // blank line.
  answer.bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n" + extraHeaders + "\r\n" + body;
  return answer;
}

void FakeHttpServer::serve() {
  while (!stopping_) {
    intptr_t client = listener_.accept();
    if (client == -1) return;
    if (stopping_) {
      closeSocket(client);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Listed before its thread starts, as serveConnection closes only a handle it still finds
    // here.
    clients_.push_back(client);
    connections_.emplace_back([this, client] { serveConnection(client); });
  }
}

void FakeHttpServer::serveConnection(intptr_t client) {
  std::string pending;
  while (!stopping_ && answer(client, pending)) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed under the lock, and only if the destructor has not: a handle is
  // never closed twice, nor shut once the system has given it to another
  // socket.
  auto open = std::find(clients_.begin(), clients_.end(), client);
  if (open == clients_.end()) return;
  shutdownSocket(client);
  closeSocket(client);
  clients_.erase(open);
}

void FakeHttpServer::nap(int milliseconds) {
  // In short naps, so that stopping does not wait for a slow drip.
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!stopping_ && std::chrono::steady_clock::now() < next) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool FakeHttpServer::answer(intptr_t client, std::string& pending) {
  size_t end = 0;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    char buffer[4096];
    int n = receiveSome(client, buffer, sizeof buffer);
    if (n <= 0 || pending.size() > 65536) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
  // The cut keeps the last header's CRLF; what follows the blank line stays in pending for the
  // next call.
  HttpRequest request = parseRequest(pending.substr(0, end + 2));
  pending.erase(0, end + 4);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the script runs, and the lock is released by then, so a script may itself
    // call requests().
    requests_.push_back(request);
  }
  ScriptedAnswer answer = script_(request);
  size_t length = answer.bytes.size();
  if (answer.closeAfter >= 0) length = std::min(length, static_cast<size_t>(answer.closeAfter));
  size_t piece = answer.dripBytes > 0 ? answer.dripBytes : std::max<size_t>(length, 1);
  // With closeAfter 10 and dripBytes 4, a longer answer goes out as 4, 4 and 2 bytes, with a nap
  // before the second and third.
  for (size_t at = 0; at < length && !stopping_; at += piece) {
    if (at > 0) nap(answer.dripMilliseconds);
    if (stopping_) break;
    sendAll(client, answer.bytes.data() + at, static_cast<int>(std::min(piece, length - at)));
  }
  if (answer.repeated.empty()) return answer.closeAfter < 0 && !answer.closeAtEnd;
  // Counting up from 0 never meets -1, so that value repeats until the server stops or a send
  // fails; 3 gives three writes.
  for (int64_t times = 0; !stopping_ && times != answer.repeatTimes; ++times) {
    nap(answer.dripMilliseconds);
    if (stopping_ || !sendAll(client, answer.repeated.data(), static_cast<int>(answer.repeated.size()))) break;
  }
  return false;
}

}  // namespace testing_util
