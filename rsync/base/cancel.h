// The process-wide request to stop the update.
#pragma once

#include <atomic>
#include <cstdint>

namespace rsync {

// Set to 1 by the user interface to stop the transfer; never reset.
extern std::atomic<int32_t> cancelRequested;

// The fatal cancel record "RSYNC_CANCEL", the same wherever a wait notices
// the flag.
[[noreturn]] void raiseCancel();

}  // namespace rsync
