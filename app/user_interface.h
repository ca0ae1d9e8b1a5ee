// What the launcher needs of its user interface: the window (GTK) or, with
// no display, the console. Both show each log line through displayText.
#pragma once

#include <memory>
#include <string>

#include "app/sync_state.h"
#include "rsync/base/log.h"

namespace launcher {

class UserInterface : public rsync::LogView {
 public:
  // Shows the log (the window appears here); sets state.notifyFinished.
  virtual void show(SyncState& state) = 0;
  // Runs until the worker has finished (state.notifyFinished was called).
  virtual void runUntilFinished() = 0;
  // An error message box; returns when the user has seen it.
  virtual void showError(const std::string& caption, const std::string& text) = 0;
};

// The window when a display is available, otherwise null.
std::unique_ptr<UserInterface> createWindowInterface(int* argc, char*** argv);
std::unique_ptr<UserInterface> createConsoleInterface();

}  // namespace launcher
