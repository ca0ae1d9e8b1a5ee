#include <windows.h>

#include "rsync/base/cancel.h"
#include "rsync/base/console_cancel.h"

namespace rsync {

namespace {

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  cancelRequested.store(1);
  return TRUE;  // handled: the process goes on and the update stops itself
}

}  // namespace

void cancelOnConsoleInterrupt() {
  // Added once: a handler registered twice would run twice.
  static const bool installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != FALSE;
  (void)installed;
}

}  // namespace rsync
