// The queue that carries the worker's lines to the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/ui/log_queue.h"

namespace {

using std::chrono::milliseconds;

TEST(LogQueueTest, LinesArriveInOrderAndAWriterFarAheadWaitsForTheReader) {
  launcher::LogQueue queue;
  const size_t total = launcher::LogQueue::kCapacity * 3;
  std::atomic<size_t> pushed{0};
  std::thread writer([&] {
    for (size_t i = 0; i < total; ++i) {
      queue.push(std::to_string(i));
      ++pushed;
    }
  });
  // Without a reader the writer stops at the capacity.
  while (pushed < launcher::LogQueue::kCapacity) std::this_thread::sleep_for(milliseconds(1));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(pushed.load(), launcher::LogQueue::kCapacity);

  std::vector<std::string> seen;
  while (seen.size() < total) {
    std::vector<std::string> batch = queue.takeAll();
    EXPECT_LE(batch.size(), launcher::LogQueue::kCapacity + 1);
    seen.insert(seen.end(), batch.begin(), batch.end());
    std::this_thread::sleep_for(milliseconds(1));
  }
  writer.join();
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(seen[i], std::to_string(i));
}

}  // namespace
