// The times of FAT and exFAT volumes: even seconds and local time. A file
// whose time reads a second or an hour off there is the file the server
// listed; elsewhere only the same second is.
#include <gtest/gtest.h>

#include "rsync/fs/file_system_times.h"

using rsync::TimeKeeping;

TEST(FileSystemTimesTest, FatVolumesAreKnownByTheirFileSystemsName) {
  for (const char* name : {"FAT", "FAT32", "exFAT", "EXFAT", "fat32"}) {
    EXPECT_EQ(rsync::timeKeepingOf(name), TimeKeeping::kFat) << name;
  }
  for (const char* name : {"NTFS", "ReFS", "", "FAT64", "FA", "exFAT ", "vfat"}) {
    EXPECT_EQ(rsync::timeKeepingOf(name), TimeKeeping::kExact) << name;
  }
}

TEST(FileSystemTimesTest, FatTimesMatchWithinTwoSecondsAndAWholeHourApart) {
  const int64_t listed = 1700000001;  // odd: FAT cannot keep it
  struct Case {
    int64_t apart;
    bool onFat;
  } cases[] = {
      {0, true},     {1, true},     {-1, true},    {2, true},      {-2, true},    {3, false},
      {-3, false},   {60, false},   {3597, false}, {3598, true},   {3600, true},  {3602, true},
      {-3600, true}, {-3602, true}, {3603, false}, {-3603, false}, {7200, false}, {-7200, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rsync::timesMatch(TimeKeeping::kFat, listed + c.apart, listed), c.onFat) << c.apart;
    EXPECT_EQ(rsync::timesMatch(TimeKeeping::kExact, listed + c.apart, listed), c.apart == 0) << c.apart;
  }
  // Times far apart do not wrap around into a match.
  EXPECT_FALSE(rsync::timesMatch(TimeKeeping::kFat, INT64_MIN, INT64_MAX));
  EXPECT_FALSE(rsync::timesMatch(TimeKeeping::kFat, INT64_MAX, INT64_MIN + 1));
  EXPECT_TRUE(rsync::timesMatch(TimeKeeping::kFat, INT64_MIN, INT64_MIN + 2));
}
