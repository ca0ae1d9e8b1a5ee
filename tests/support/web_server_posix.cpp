/*
 * Runs a private nginx whose configuration, logs and certificates live in a temporary folder made
 * by the constructor. start() writes the configuration for freshly chosen ports and launches
 * nginx; stop() ends it, and the destructor then removes the folder. What clients asked for is
 * learned from the access log alone: config() sets its format and loggedRequests() reads it back,
 * so the two must change together.
 */
#include "tests/support/web_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/loopback_listener.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

namespace testing_util {

namespace {

const char kNginx[] = "/usr/sbin/nginx";

// One line per request, fields apart by spaces ("-" for an empty one):
// nginx escapes spaces and quotes in what it logs.
const char kLogFormat[] = "$request_method $request_uri $http_range $status $body_bytes_sent $connection";

// Builds the whole nginx.conf. With "daemon off" the started process stays the master, so its pid
// is the one stop() signals and waits for. A tlsPort of 0 leaves HTTPS out.
std::string config(const std::string& folder, const std::string& root, int port, int tlsPort) {
  std::string text = "daemon off;\nmaster_process on;\nworker_processes 1;\npid " + folder + "/nginx.pid;\n";
  // As root nginx would hand its worker to "nobody", who cannot read the
  // test's folders.
  if (::geteuid() == 0) text += "user root root;\n";
  text += "error_log " + folder + "/error.log;\nevents { worker_connections 64; }\nhttp {\n";
  text += "  log_format requests '" + std::string(kLogFormat) + "';\n";
  text += "  access_log " + folder + "/access.log requests;\n";
  // nginx creates these folders when it starts, and the built-in places may not be writable for
  // the user who runs the tests.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    text += "  " + std::string(kind) + "_temp_path " + folder + "/" + kind + ";\n";
  }
  text += "  default_type application/octet-stream;\n  sendfile on;\n  keepalive_requests 10000;\n";
  text += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n";
  if (tlsPort != 0) {
    text += "    listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl http2;\n";
    text += "    ssl_certificate " + folder + "/server.pem;\n    ssl_certificate_key " + folder + "/server.key;\n";
  }
  text += "    root " + root + ";\n  }\n}\n";
  return text;
}

// Declared ahead because requests() uses it before its definition in the second unnamed namespace.
std::vector<WebServer::Request> loggedRequests(const std::string& folder);

}  // namespace

WebServer::WebServer(std::string root, bool tls, TestCertificate certificate)
    : root_(std::move(root)), tls_(tls), certificate_(certificate) {
  // mkdtemp replaces the X's in place. If it fails, folder_ stays empty, which start() checks for.
  std::string pattern = (std::filesystem::temp_directory_path() / "web-server-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
}

WebServer::~WebServer() {
  // nginx must be gone before its folder is, as it still writes its logs there.
  stop();
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

bool WebServer::available() { return ::access(kNginx, X_OK) == 0; }

bool WebServer::start() {
  if (folder_.empty() || !available()) {
    std::cerr << "nginx cannot start here\n";
    return false;
  }
  if (tls_ && !makeTestCertificates(folder_, certificate_)) {
    std::cerr << "the test certificates could not be made\n";
    return false;
  }
  // Another process can take a free port before nginx binds it, so a failed start is tried again
  // with new ports, five times at most.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = RsyncDaemon::freePort();
    tlsPort_ = tls_ ? RsyncDaemon::freePort() : 0;
    // Two separate questions for a free port may get the same number, and nginx needs two. Without
    // TLS tlsPort_ is 0 and this does not apply.
    if (tlsPort_ == port_) continue;
    std::string file = folder_ + "/nginx.conf";
    writeFile(file, config(folder_, root_, port_, tlsPort_));
    // -e names the error log for the time before the configuration is read, so that a mistake in
    // it also shows up in the message below.
    pid_ = startListening({kNginx, "-p", folder_, "-e", folder_ + "/error.log", "-c", file}, nullptr, port_, true);
  }
  if (pid_ <= 0) {
    std::cerr << "nginx did not start:\n" << readFile(folder_ + "/error.log");
    return false;
  }
  // Both ports are bound before nginx accepts on either.
  if (tls_) {
    intptr_t probe = connectLoopback(tlsPort_);
    if (probe == -1) {
      std::cerr << "nginx does not accept TLS on " << tlsPort_ << "\n";
      return false;
    }
    closeSocket(probe);
  }
  return true;
}

// Does nothing when no server runs. The log stays in folder_, so requests() still works after a
// stop.
void WebServer::stop() {
  if (pid_ > 0) {
    // A fast stop: the master ends its worker and waits for it.
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    pid_ = -1;
  }
}

std::string WebServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string WebServer::tlsUrl() const { return "https://localhost:" + std::to_string(tlsPort_) + "/"; }

std::string WebServer::caPem() const { return tls_ ? readFile(folder_ + "/ca.pem") : ""; }

// Reads the whole log anew each time, up to 100 waits of 50 ms, about 5 seconds. After that it
// returns what there is, so a caller must check the size itself.
std::vector<WebServer::Request> WebServer::requests(size_t atLeast) const {
  std::vector<Request> requests = loggedRequests(folder_);
  for (int wait = 0; wait < 100 && requests.size() < atLeast; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    requests = loggedRequests(folder_);
  }
  return requests;
}

namespace {

std::vector<WebServer::Request> loggedRequests(const std::string& folder) {
  std::vector<WebServer::Request> requests;
  // nginx may not have made the log yet; that counts as no requests.
  std::string log = exists(folder + "/access.log") ? readFile(folder + "/access.log") : "";
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    WebServer::Request request;
    std::string range;
    // The order is that of kLogFormat: "GET /a - 200 512 3" gives status 200, 512 body bytes and
    // connection 3, with an empty range.
    fields >> request.method >> request.path >> range >> request.status >> request.bodyBytes >> request.connection;
    request.range = range == "-" ? "" : range;
    requests.push_back(request);
  }
  return requests;
}

}  // namespace

}  // namespace testing_util
