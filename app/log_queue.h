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
constexpr size_t kLogBoxLines = 2000;

}  // namespace launcher
