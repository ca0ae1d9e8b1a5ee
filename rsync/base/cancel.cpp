#include "rsync/base/cancel.h"

namespace rsync {

std::atomic<int32_t> cancelRequested{0};

}  // namespace rsync
