/*
 * Converts between counts of 100-nanosecond ticks since 1601 and Unix seconds: 116444736000000000
 * ticks become 0, and fractions of a second are dropped.
 */
#include "rsync/file.h"

namespace rsync {

namespace {
const uint64_t kTicksPerSecond = 10000000;
const int64_t kSecondsFrom1601To1970 = 11644473600LL;
}  // namespace

int64_t fileTimeToUnixSeconds(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
}

uint64_t unixSecondsToFileTime(int64_t seconds) {
  return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
}

}  // namespace rsync
