// nginx from Debian (nginx-light) serving a folder as it is on a free
// loopback port, as a studio's origin or a content network's edge would:
// plain HTTP always, and HTTPS beside it with a certificate from the
// test's CA (tls_terminator.h's certificates). Its access log tells what
// each request asked for and how many body bytes it got. Under Wine the
// daemon broker starts it on the Linux side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tls_terminator.h"

namespace testing_util {

class WebServer {
 public:
  // Serves root (a folder that stays the caller's); with tls, also HTTPS
  // presenting certificate. Nothing runs until start().
  explicit WebServer(std::string root, bool tls = false, TestCertificate certificate = TestCertificate::kGood);
  ~WebServer();  // stops it
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Starts nginx and waits until it accepts; false (with the reason on
  // stderr) when it cannot.
  bool start();
  void stop();

  // "http://127.0.0.1:PORT/"
  std::string url() const;
  // "https://localhost:PORT/" (the name the good certificate holds).
  std::string tlsUrl() const;
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  // The test CA's certificate (PEM), for tls_ca; empty without tls.
  std::string caPem() const;

  struct Request {
    std::string method;  // "GET"
    std::string path;    // as asked, "/files/ab/..."
    std::string range;   // the Range header, "" when none
    int status = 0;
    int64_t bodyBytes = 0;
    int64_t connection = 0;  // the connection's serial number: same, kept alive
  };
  // Every request logged so far, in order. nginx logs a request just after
  // its answer went out: with atLeast, waits (a few seconds at most) until
  // so many are logged.
  std::vector<Request> requests(size_t atLeast = 0) const;

  static bool available();

 private:
  std::string root_;
  bool tls_;
  TestCertificate certificate_;
  std::string folder_;  // its configuration, logs and certificates
  intptr_t pid_ = -1;
  int port_ = 0;
  int tlsPort_ = 0;
};

}  // namespace testing_util
