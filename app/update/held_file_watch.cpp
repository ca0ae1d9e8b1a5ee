/*
 * Picks the in-use records out of the log stream by their code, and releases the lock before
 * passing each record on to next_.
 */
#include "app/update/held_file_watch.h"

#include <cstring>

namespace launcher {

void HeldFileWatch::append(const rsync::LogLine& line) {
  if (std::strcmp(line.code, "RSYNC_FILE_IN_USE") == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = line.text;
  }
  if (next_ != nullptr) next_->append(line);
}

std::string HeldFileWatch::lastHeldFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

}  // namespace launcher
