// A listening TCP socket on a free loopback port. Connections wait in its
// backlog until accept() is called, so it also serves as a server that
// never answers.
#pragma once

namespace testing_util {

class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int accept();
  int port() const { return port_; }

 private:
  int handle_;
  int port_;
};

}  // namespace testing_util
