// Log lines on their way from the worker to the window or the console. The
// worker adds a line and goes on; the user interface's thread takes all
// that wait in one batch, a few times a second. Order is kept and no line
// is dropped. Memory stays bounded: when the reader is far behind (kCapacity
// lines waiting), the writer waits for it, at most kMaxWait at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace launcher {

class LogQueue {
 public:
  static constexpr size_t kCapacity = 4096;
  // So that a reader that never comes (a window that is gone) cannot hold
  // the update forever.
  static constexpr std::chrono::seconds kMaxWait{2};

  // Any thread.
  void push(std::string line);
  // Every line waiting, oldest first.
  std::vector<std::string> takeAll();

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::vector<std::string> lines_;
};

// How many lines a log box keeps; older ones leave it (the log file has
// them all).
constexpr size_t kLogBoxLines = 500;

// Where a batch's lines start to be worth showing: those before would leave
// the box at once, and laying them out first costs the window dearly.
inline size_t firstLineToShow(const std::vector<std::string>& batch) {
  return batch.size() > kLogBoxLines ? batch.size() - kLogBoxLines : 0;
}

}  // namespace launcher
