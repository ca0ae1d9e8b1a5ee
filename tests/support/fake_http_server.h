// A scripted HTTP server on a free loopback port, for what a real web
// server will not do: wrong lengths, a range answered with the whole file,
// a slow drip, a redirect, a 503, a connection cut, lines without end. Each request is read
// (request line and headers) and handed to the script, whose answer is
// written as it says. Each connection is served on a thread of its own
// (clients open several at once), kept alive while the answers allow. The
// script may be called from several threads at once. Runs on Linux and
// under Wine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace testing_util {

struct HttpRequest {
  std::string method;
  std::string path;
  std::string range;  // the Range header's value, "" when none
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ScriptedAnswer {
  // Written as it is: status line, headers, blank line and body, exactly
  // as the test wants them (wrong lengths included).
  std::string bytes;
  // Written in pieces of dripBytes, dripMilliseconds apart; 0: at once.
  size_t dripBytes = 0;
  int dripMilliseconds = 0;
  // Close the connection after writing, or after writing only so many
  // bytes of it (a cut); -1: keep it open for the next request.
  int64_t closeAfter = -1;
  bool closeAtEnd = false;
  // After bytes, written again and again (dripMilliseconds apart) until
  // the client goes, the server stops or it was written repeatTimes times
  // (-1: no end); then the connection is closed.
  std::string repeated;
  int64_t repeatTimes = -1;
};

class FakeHttpServer {
 public:
  using Script = std::function<ScriptedAnswer(const HttpRequest&)>;

  explicit FakeHttpServer(Script script);
  ~FakeHttpServer();  // cuts the connection in hand and stops
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return listener_.port(); }
  std::string url() const;  // "http://127.0.0.1:PORT/"
  std::vector<HttpRequest> requests() const;

  // Helpers for scripts: a whole answer with a correct Content-Length.
  static ScriptedAnswer ok(const std::string& body, int status = 200, const std::string& extraHeaders = "");

 private:
  void serve();
  void serveConnection(intptr_t client);
  // Answers the requests of one connection; false once it is to be closed.
  bool answer(intptr_t client, std::string& pending);
  // Sleeps, waking early when the server stops.
  void nap(int milliseconds);

  Script script_;
  LoopbackListener listener_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::atomic<bool> stopping_{false};
  // The connections open now, and their threads (under mutex_).
  std::vector<intptr_t> clients_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace testing_util
