// Files another program holds for a moment (Win32 builds only): a virus
// scanner or the search indexer that opened one, a game that is still
// ending. They let go soon, so a change of the folder that meets one is
// tried again a few times, waiting longer each time, before it fails.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace rsync {

// The errors of a file another program holds: a sharing or lock violation,
// access denied (a move onto an open or running file, a name whose
// deletion is still pending) and a pending deletion itself.
bool isHeldFileError(DWORD error);

// How often and how long: tries - 1 waits, each twice the one before and
// none longer than longestWait (milliseconds). The defaults wait 3.55 s in
// all.
struct HeldFileRetry {
  int32_t tries = 8;
  DWORD firstWait = 50;
  DWORD longestWait = 1000;

  // The wait before try number attempt (2 to tries).
  DWORD waitBefore(int32_t attempt) const;
};

// Waits the milliseconds given; false when the wait was cut short because
// a cancel is requested.
using RetryWait = std::function<bool(DWORD milliseconds)>;

// Sleeps in short steps, looking at cancelRequested between them, so that
// a cancel is not held up.
bool waitUnlessCancelled(DWORD milliseconds);

// Calls attempt (which sets the last error when it fails) until it
// succeeds, fails with an error that isHeldFileError does not know, the
// tries run out or a wait is cut short. Returns what the last attempt
// returned, with its last error.
bool retryWhileHeld(const std::function<bool()>& attempt, const HeldFileRetry& policy = {},
                    const RetryWait& wait = waitUnlessCancelled);

}  // namespace rsync
