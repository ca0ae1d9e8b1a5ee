// A listening TCP socket on a free loopback port. Connections wait in its
// backlog until accept() is called, so it also serves as a server that
// never answers.
#pragma once

#include <cstdint>

namespace testing_util {

class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  // A connected socket handle, -1 on failure.
  intptr_t accept();
  int port() const { return port_; }

 private:
  intptr_t handle_;
  int port_;
};

}  // namespace testing_util
