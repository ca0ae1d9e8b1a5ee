// A loopback proxy for measurements: wire_proxy SERVER-PORT BYTES-PER-SECOND
// COUNTS-FILE. Prints its own port, then serves connections one after the
// other for good, each direction at most at that rate (0: no limit), like a
// full-duplex link; after each connection it appends "down up" (bytes from
// the server, bytes to it) to COUNTS-FILE.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

// Passes from into to until either ends; returns the bytes passed. A link
// idle for a while may send a short burst, no more: what it did not use is
// not kept for later.
int64_t pump(intptr_t from, intptr_t to, int64_t bytesPerSecond) {
  const auto burst = std::chrono::milliseconds(2);
  std::vector<char> buffer(16384);
  int64_t passed = 0;
  auto due = Clock::now();
  for (;;) {
    int n = testing_util::receiveSome(from, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) break;
    if (bytesPerSecond > 0) {
      due = std::max(due, Clock::now() - burst) + std::chrono::nanoseconds(n * 1000000000LL / bytesPerSecond);
      std::this_thread::sleep_until(due);
    }
    testing_util::sendAll(to, buffer.data(), n);
    passed += n;
  }
  testing_util::shutdownSocket(to);
  testing_util::shutdownSocket(from);
  return passed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: wire_proxy SERVER-PORT BYTES-PER-SECOND COUNTS-FILE\n";
    return 2;
  }
  int serverPort = std::atoi(argv[1]);
  int64_t rate = std::atoll(argv[2]);
  testing_util::LoopbackListener listener;
  std::cout << listener.port() << std::endl;
  for (;;) {
    intptr_t client = listener.accept();
    if (client == -1) continue;
    intptr_t server = testing_util::connectLoopback(serverPort);
    int64_t up = 0;
    int64_t down = 0;
    if (server != -1) {
      std::thread upstream([&] { up = pump(client, server, rate); });
      down = pump(server, client, rate);
      upstream.join();
      testing_util::closeSocket(server);
    }
    testing_util::closeSocket(client);
    if (FILE* counts = std::fopen(argv[3], "a")) {
      std::fprintf(counts, "%lld %lld\n", static_cast<long long>(down), static_cast<long long>(up));
      std::fclose(counts);
    }
  }
}
