#include <signal.h>

#include "rsync/base/cancel.h"
#include "rsync/base/console_cancel.h"

namespace rsync {

namespace {

// Only a lock-free atomic store: safe in a signal handler.
void onInterrupt(int) { cancelRequested.store(1); }

}  // namespace

void cancelOnConsoleInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace rsync
