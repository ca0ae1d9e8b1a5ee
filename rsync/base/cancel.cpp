/*
 * Holds the shared stop flag and raises the fatal record for it.
 */
#include "rsync/base/cancel.h"

#include "rsync/base/log.h"

namespace rsync {

std::atomic<int32_t> cancelRequested{0};

void raiseCancel() { raiseFatal("RSYNC_CANCEL", "A operação foi cancelada pelo usuário"); }

}  // namespace rsync
