// Where the launcher's log records go: all of them into the log file (when
// there is one), the player's lines to the user interface. Progress counts
// and notes are not lines for the player: the interface shows progress its
// own way. Refused names are shown, in both, for the first kRefusedShown of
// each code; the rest are counted, and finishRun sums them up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/log/log_file.h"
#include "app/log/player_lines.h"
#include "rsync/base/log.h"

namespace launcher {

class LauncherLog : public rsync::LogView {
 public:
  static constexpr int64_t kRefusedShown = 20;

  LauncherLog(PlayerLines& ui, LogFile* file) : ui_(ui), file_(file) {}

  void append(const rsync::LogLine& line) override {
    if (line.kind == rsync::LogKind::kRefusedName && !countRefusal(line)) return;
    if (file_ != nullptr) file_->write(line);
    if (line.kind == rsync::LogKind::kMessage || line.kind == rsync::LogKind::kRefusedName) {
      ui_.appendLine(line.text);
    }
  }

  // At the end of the run, after its last record: for each code whose
  // refusals were not all shown, "... e mais N nomes recusados" with that
  // code, at the highest level of those left out.
  void finishRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Refusals& refusals : refusals_) {
      int64_t left = refusals.count - kRefusedShown;
      if (left <= 0) continue;
      std::string text = "... e mais " + rsync::formatNumber(left) + " nomes recusados";
      if (file_ != nullptr) {
        file_->write(rsync::LogLine{refusals.code.c_str(), refusals.level, rsync::LogKind::kMessage, text});
      }
      ui_.appendLine(text);
    }
    refusals_.clear();
  }

 private:
  struct Refusals {
    std::string code;
    int64_t count = 0;
    int32_t level = rsync::LOG_DEBUG;  // of the ones left out
  };

  // True while the line's code has had fewer than kRefusedShown shown.
  bool countRefusal(const rsync::LogLine& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find_if(refusals_.begin(), refusals_.end(),
                              [&](const Refusals& refusals) { return refusals.code == line.code; });
    if (found == refusals_.end()) found = refusals_.insert(refusals_.end(), Refusals{line.code});
    if (++found->count <= kRefusedShown) return true;
    found->level = std::max(found->level, line.level);
    return false;
  }

  PlayerLines& ui_;
  LogFile* file_;
  std::mutex mutex_;
  std::vector<Refusals> refusals_;  // a few codes at most
};

}  // namespace launcher
