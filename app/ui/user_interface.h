// What the launcher needs of its user interface: the window (GTK or Win32)
// or, with no display, the console. Both show the log lines the worker
// queues (each through displayText) and the update's progress.
#pragma once

#include <memory>
#include <string>

#include "app/log/player_lines.h"
#include "app/ui/log_queue.h"
#include "app/update/update_state.h"

namespace launcher {

enum class FailureChoice { kClose, kRepair };

class UserInterface : public PlayerLines {
 public:
  virtual ~UserInterface() = default;
  // Any thread: a line for the player, shown in order with the others on
  // the interface's next refresh.
  void appendLine(const std::string& line) override { lines_.push(line); }

  // Shows the log and the progress of state.progress (the window appears
  // here); sets state.notifyFinished.
  virtual void show(UpdateState& state) = 0;
  // Runs until the worker has finished (state.notifyFinished was called)
  // and every line it queued is shown.
  virtual void runUntilFinished() = 0;
  // An error message box; returns when the user has seen it.
  virtual void showError(const std::string& caption, const std::string& text) = 0;
  // The window asks question with "Sim" and "Não" ("Não" the default) and
  // returns true for "Sim". The console cannot count on anyone to answer
  // (it may run unattended): it answers "Sim" without showing anything, and
  // the caller says what it does.
  virtual bool confirm(const std::string& caption, const std::string& question) = 0;
  // After the update, when the game will not start: why, and what the
  // player can do. The window stays open with text standing out above the
  // log (wrapped, never cut), "Cancelar" reads "Fechar", "Abrir pasta do
  // log" opens logFolder in the system's file manager, and "Verificar e
  // reparar" is there when offerRepair. Returns when the player closes the
  // window (kClose) or asks for the repair (kRepair). The console writes
  // "caption: text" to standard error and returns kClose.
  virtual FailureChoice showFailure(const std::string& caption, const std::string& text, const std::string& logFolder,
                                    bool offerRepair) = 0;

  // How often the interface shows what has come: lines and progress.
  static constexpr int kRefreshMilliseconds = 200;

 protected:
  LogQueue lines_;
};

// The window, titled title, when a display is available, otherwise null.
// On Windows a dialog that cannot be made is first explained to the player
// in a message box (the program has no console to say it).
std::unique_ptr<UserInterface> createWindowInterface(int* argc, char*** argv, const std::string& title);
std::unique_ptr<UserInterface> createConsoleInterface();

}  // namespace launcher
