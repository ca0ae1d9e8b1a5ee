// What the launcher needs of its user interface: the window (GTK) or, with
// no display, the console.
#pragma once

#include <memory>
#include <string>

#include "app/sync_job.h"
#include "rsync/base/log.h"

namespace launcher {

class UserInterface : public rsync::LogView {
 public:
  // Shows the log (the window appears here).
  virtual void show(SyncState& state) = 0;
  // Runs until the worker has finished (state.notifyFinished was called).
  virtual void runUntilFinished() = 0;
  // An error message box; returns when the user has seen it.
  virtual void showError(const std::string& caption, const std::string& text) = 0;
};

// A record's text as a view shows it: the "\r\n" that a failure message
// carries inside becomes a plain line break.
std::string displayText(const std::string& line);

// The window when a display is available, otherwise null.
std::unique_ptr<UserInterface> createWindowInterface(int* argc, char*** argv);
std::unique_ptr<UserInterface> createConsoleInterface();

}  // namespace launcher
