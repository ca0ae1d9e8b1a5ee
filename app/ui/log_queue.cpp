/*
 * Hands lines from push to takeAll through one mutex-guarded vector, with room_ signalling free
 * space.
 */
#include "app/ui/log_queue.h"

namespace launcher {

void LogQueue::push(std::string line) {
  std::unique_lock<std::mutex> lock(mutex_);
  // When the wait times out the line is still added, so the size can pass kCapacity.
  if (lines_.size() >= kCapacity) room_.wait_for(lock, kMaxWait, [this] { return lines_.size() < kCapacity; });
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogQueue::takeAll() {
  std::vector<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(lines_);
  }
  room_.notify_all();
  return taken;
}

}  // namespace launcher
