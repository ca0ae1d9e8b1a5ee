// How a file system keeps modification times, and when a time read from the
// disk is the time the server listed. FAT and exFAT keep even seconds, and
// FAT keeps local time, so a file's time reads an hour off after a change
// of daylight-saving time; were those counted as differences, a game on a
// USB drive would be fetched again on every run. Platform-neutral.
#pragma once

#include <cstdint>
#include <string_view>

namespace rsync {

enum class TimeKeeping {
  // The time set is the time read.
  kExact,
  // Two-second steps, maybe in local time (FAT, FAT32, exFAT).
  kFat,
};

// From the name the system gives the volume's file system ("NTFS",
// "FAT32", "exFAT", any case); an unknown or empty name is exact.
TimeKeeping timeKeepingOf(std::string_view fileSystemName);

// Exact: equal. FAT: within 2 s, or within 2 s of a whole hour apart.
bool timesMatch(TimeKeeping keeping, int64_t onDisk, int64_t listed);

}  // namespace rsync
