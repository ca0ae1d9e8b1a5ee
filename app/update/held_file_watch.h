// A view in front of the launcher's log that keeps the last "file in use"
// record: that record names the file (and the program holding it) that kept
// the update from putting every file in place, which is what the player
// needs to read at the end.
#pragma once

#include <mutex>
#include <string>

#include "rsync/base/log.h"

namespace launcher {

class HeldFileWatch : public rsync::LogView {
 public:
  // Every record goes on to next (none when null). Set before the view is
  // installed.
  void forwardTo(rsync::LogView* next) { next_ = next; }
  void append(const rsync::LogLine& line) override;
  // The last such record's text; "" when there was none.
  std::string lastHeldFile() const;

 private:
  rsync::LogView* next_ = nullptr;
  mutable std::mutex mutex_;
  std::string last_;
};

}  // namespace launcher
