// Windows file times (100-nanosecond units since 1601-01-01 UTC) and the
// file list's Unix seconds (Win32 builds only).
#pragma once

#include <cstdint>

namespace rsync {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;

// Truncates to the whole second at or before the file time.
constexpr int64_t unixSecondsFromFileTime(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
}

// The file time of seconds, kept within what SetFileTime can set: it reads
// 0 as "leave unchanged", so 1601-01-01 itself becomes its first tick
// (which still reads back as that second), and earlier times become 1601.
constexpr uint64_t fileTimeFromUnixSeconds(int64_t seconds) {
  constexpr int64_t kLatest = INT64_MAX / static_cast<int64_t>(kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
  if (seconds <= -kSecondsFrom1601To1970) return 1;
  if (seconds > kLatest) seconds = kLatest;
  return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond;
}

}  // namespace rsync
