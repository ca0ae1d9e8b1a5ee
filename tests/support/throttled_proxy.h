// A loopback proxy in front of a server that passes what the server sends
// at a fixed rate, so that a download of a real daemon lasts long enough to
// be watched, or cut off part-way like a server that dies. Serves one
// connection; what the client sends passes at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "tests/support/loopback_listener.h"

namespace testing_util {

class ThrottledProxy {
 public:
  // cutAfter >= 0: the connection is cut once that many bytes of the
  // server's have passed.
  ThrottledProxy(int serverPort, int64_t bytesPerSecond, int64_t cutAfter = -1);
  // Cuts the connection.
  ~ThrottledProxy();
  ThrottledProxy(const ThrottledProxy&) = delete;
  ThrottledProxy& operator=(const ThrottledProxy&) = delete;
  int port() const { return listener_.port(); }

 private:
  void serve();
  void pump(intptr_t from, intptr_t to, bool throttled);

  LoopbackListener listener_;
  int serverPort_;
  int64_t bytesPerSecond_;
  int64_t cutAfter_;
  std::atomic<bool> stopping_{false};
  std::atomic<intptr_t> client_{-1};
  std::atomic<intptr_t> server_{-1};
  std::thread thread_;
};

}  // namespace testing_util
