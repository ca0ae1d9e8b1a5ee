// A small HTTP CONNECT proxy on a free loopback port, serving connections
// one after another (a run opens one for the manifest and one for the
// download). A passed tunnel goes to the loopback port the CONNECT names,
// whatever its host. It records what each client asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace testing_util {

class ConnectProxy {
 public:
  enum class Mode {
    kPass,      // 200 and the tunnel (or 407 when the login is wrong)
    kRefuse,    // 403 Forbidden
    kAskLogin,  // 407 whatever comes
    kGarbage,   // a line that is not HTTP
    kClose,     // closes as soon as the client connects
  };

  // requiredLogin "user:password": kPass wants exactly that Basic login.
  // modeForPort: another mode for the tunnels to those ports (kClose
  // there closes once the request is read).
  explicit ConnectProxy(Mode mode, std::string requiredLogin = "", std::map<int, Mode> modeForPort = {});
  // Cuts the connection in hand and stops.
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  int port() const { return listener_.port(); }

  struct Request {
    std::string target;         // as in "CONNECT <target> HTTP/1.1"
    std::string host;           // the Host header
    std::string authorization;  // the Proxy-Authorization header, "" when none
  };
  // Every request read so far, in order.
  std::vector<Request> requests() const;

 private:
  void serve();
  void handle(intptr_t client);
  void tunnel(intptr_t client, int targetPort);
  void record(const Request& request);

  LoopbackListener listener_;
  Mode mode_;
  std::map<int, Mode> modeForPort_;
  std::string requiredAuthorization_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::atomic<bool> stopping_{false};
  std::atomic<intptr_t> client_{-1};
  std::atomic<intptr_t> server_{-1};
  std::thread thread_;
};

}  // namespace testing_util
