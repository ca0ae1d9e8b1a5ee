// Where the launcher's log records go: all of them into the log file (when
// there is one), the player's lines to the user interface. Progress counts
// and notes are not lines for the player: the interface shows progress its
// own way.
#pragma once

#include "app/log_file.h"
#include "app/user_interface.h"
#include "rsync/base/log.h"

namespace launcher {

class LauncherLog : public rsync::LogView {
 public:
  LauncherLog(UserInterface& ui, LogFile* file) : ui_(ui), file_(file) {}
  void append(const rsync::LogLine& line) override {
    if (file_ != nullptr) file_->write(line);
    if (line.kind == rsync::LogKind::kMessage) ui_.appendLine(line.text);
  }

 private:
  UserInterface& ui_;
  LogFile* file_;
};

}  // namespace launcher
