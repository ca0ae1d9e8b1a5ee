/*
 * Sorts file systems into two ways of keeping time by their name, then compares two times in
 * seconds under that choice.
 */
#include "rsync/fs/file_system_times.h"

namespace rsync {

namespace {

// Folds only A to Z, so the result does not depend on the locale.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

TimeKeeping timeKeepingOf(std::string_view fileSystemName) {
  for (std::string_view fat : {"FAT", "FAT32", "exFAT"}) {
    if (sameIgnoringCase(fileSystemName, fat)) return TimeKeeping::kFat;
  }
  return TimeKeeping::kExact;
}

bool timesMatch(TimeKeeping keeping, int64_t onDisk, int64_t listed) {
  if (keeping == TimeKeeping::kExact) return onDisk == listed;
  // The distance, without overflow whatever times the server sends.
  uint64_t apart = onDisk > listed ? static_cast<uint64_t>(onDisk) - static_cast<uint64_t>(listed)
                                   : static_cast<uint64_t>(listed) - static_cast<uint64_t>(onDisk);
  // With 3600 and 2 the second window is 3598 to 3602: times 3599 s apart match, while 3 s or 7200
  // s apart count as different.
  constexpr uint64_t kStep = 2, kHour = 3600;
  return apart <= kStep || (apart >= kHour - kStep && apart <= kHour + kStep);
}

}  // namespace rsync
