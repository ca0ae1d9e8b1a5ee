/*
 * Relays one loopback connection on a thread that starts in the constructor and runs serve(). The
 * server-to-client direction is paced on that thread, the other at full speed on a second one. The
 * destructor and serve() meet through three atomics: serve() publishes a socket before it checks
 * stopping_, and the destructor sets stopping_ before it looks for sockets, so one of them notices
 * the other.
 */
#include "tests/support/throttled_proxy.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace testing_util {

ThrottledProxy::ThrottledProxy(int serverPort, int64_t bytesPerSecond, int64_t cutAfter)
    : serverPort_(serverPort), bytesPerSecond_(bytesPerSecond), cutAfter_(cutAfter), thread_([this] { serve(); }) {}

ThrottledProxy::~ThrottledProxy() {
  stopping_ = true;
  // Wakes an accept that still waits.
  intptr_t waker = connectLoopback(port());
  for (intptr_t socket : {client_.load(), server_.load()}) {
    if (socket != -1) shutdownSocket(socket);
  }
  thread_.join();
  if (waker != -1) closeSocket(waker);
}

void ThrottledProxy::serve() {
  intptr_t client = listener_.accept();
  if (client == -1) return;
  client_ = client;
  intptr_t server = stopping_ ? -1 : connectLoopback(serverPort_);
  server_ = server;
  if (server != -1 && !stopping_) {
    std::thread upstream([&] { pump(client, server, false); });
    pump(server, client, true);
    // The upstream pump may still wait for the client; the shutdown comes before the join to end
    // that wait.
    shutdownSocket(client);
    shutdownSocket(server);
    upstream.join();
  }
  client_ = -1;
  server_ = -1;
  if (server != -1) closeSocket(server);
  closeSocket(client);
}

void ThrottledProxy::pump(intptr_t from, intptr_t to, bool throttled) {
  // Small pieces keep the pace even.
  std::vector<char> buffer(throttled ? 4096 : 65536);
  auto start = std::chrono::steady_clock::now();
  int64_t passed = 0;
  for (;;) {
    int size = static_cast<int>(buffer.size());
    // With cutAfter_ 10000 the pieces are at most 4096, 4096 and 1808 bytes, then size is 0 and
    // the loop ends.
    if (throttled && cutAfter_ >= 0) size = static_cast<int>(std::min<int64_t>(size, cutAfter_ - passed));
    if (size <= 0) break;
    int n = receiveSome(from, buffer.data(), size);
    if (n <= 0) break;
    sendAll(to, buffer.data(), n);
    passed += n;
    if (throttled) {
      // Timed from start, so delays do not add up: at 8192 bytes a second, 4096 bytes are due
      // after 500000 microseconds. The rate must not be zero.
      std::this_thread::sleep_until(start + std::chrono::microseconds(passed * 1000000 / bytesPerSecond_));
    }
  }
  shutdownSocket(to);
}

}  // namespace testing_util
