/*
 * Repeats an operation while its last error suggests that another program holds the file, with
 * growing waits that a cancel can end early.
 */
#include "rsync/fs/held_file_retry_win32.h"

#include <algorithm>

#include "rsync/base/cancel.h"

namespace rsync {

bool isHeldFileError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_DELETE_PENDING;
}

DWORD HeldFileRetry::waitBefore(int32_t attempt) const {
  DWORD wait = firstWait;
  // With the defaults, try 5 waits 400 ms (50 doubled three times); try 7 would reach 1600 and is
  // cut to 1000.
  for (int32_t i = 2; i < attempt && wait < longestWait; ++i) wait *= 2;
  return std::min(wait, longestWait);
}

bool waitUnlessCancelled(DWORD milliseconds) {
  const DWORD step = 25;
  for (DWORD waited = 0; waited < milliseconds; waited += step) {
    if (cancelRequested.load() != 0) return false;
    // The last step is shortened: 60 ms is slept as 25, 25 and 10.
    Sleep(std::min(step, milliseconds - waited));
  }
  return cancelRequested.load() == 0;
}

bool retryWhileHeld(const std::function<bool()>& attempt, const HeldFileRetry& policy, const RetryWait& wait) {
  for (int32_t tries = 1;; ++tries) {
    if (attempt()) return true;
    // Must be read right after the attempt, before another call can replace it.
    DWORD error = GetLastError();
    if (tries >= policy.tries || !isHeldFileError(error)) return false;
    bool waited = wait(policy.waitBefore(tries + 1));
    SetLastError(error);  // the wait's calls must not change what is reported
    if (!waited) return false;
  }
}

}  // namespace rsync
