// Linux: signals during the connect wait.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "rsync/wire/socket_io.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/test_util.h"

namespace {

void ignoreSignal(int) {}

}  // namespace

TEST(SocketIOSignalTest, SignalsDoNotRestartTheConnectWait) {
  testing_util::CapturedLog log;
  testing_util::LoopbackListener server;
  server.fillBacklog();
  struct sigaction quiet {
  }, previous{};
  quiet.sa_handler = ignoreSignal;  // no SA_RESTART: poll() ends with EINTR
  ::sigaction(SIGUSR1, &quiet, &previous);
  // Signals come far more often than the wait is long, until it ends.
  std::atomic<bool> ended{false};
  int sent = 0;
  const int kMaxSignals = 1000;
  pthread_t waiter = ::pthread_self();
  std::thread signaller([&] {
    for (; !ended && sent < kMaxSignals; ++sent) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::ostringstream errorText;
  rsync::SocketHandle handle = rsync::connectTcp("127.0.0.1", server.port(), errorText, 300);
  ended = true;
  signaller.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(errorText.str(),
            "Falha ao conectar com '127.0.0.1:" + std::to_string(server.port()) + "': tempo esgotado ");
  EXPECT_LT(sent, kMaxSignals);  // the wait kept its deadline
}
