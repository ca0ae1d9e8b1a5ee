// Sizes, speeds and times in the words a player reads.
#include <gtest/gtest.h>

#include "app/update/progress_text.h"

namespace {

// Checks the rounding, units and decimal comma of the progress texts, then the line that joins
// them.
TEST(ProgressTextTest, SizesSpeedsAndTimesReadAsAPlayerSaysThem) {
  // Units step by 1024, and the decimal goes from 100 up: 104805171 bytes is just under 99.95 MB
  // and reads 99,9, while one byte more rounds to 100.
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 bytes"},         {1023, "1023 bytes"},  {1024, "1,0 KB"},
      {12897485, "12,3 MB"},  {350224384, "334 MB"}, {1610612736, "1,5 GB"},
      {104805171, "99,9 MB"}, {104805172, "100 MB"}, {int64_t{5} << 40, "5,0 TB"},
      {-5, "0 bytes"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(launcher::formatBytes(bytes), text) << bytes;
  EXPECT_EQ(launcher::formatRate(8.2 * 1024 * 1024), "8,2 MB/s");

  // Seconds go up to the next five, at least 5, so 7 gives 10 and 59 gives a minute.
  const std::pair<double, const char*> left[] = {
      {0, "cerca de 5 s"},    {7, "cerca de 10 s"},         {59, "cerca de 1 min"}, {170, "cerca de 3 min"},
      {3599, "cerca de 1 h"}, {7500, "cerca de 2 h 5 min"}, {7200, "cerca de 2 h"},
  };
  for (const auto& [seconds, text] : left) EXPECT_EQ(launcher::formatTimeLeft(seconds), text) << seconds;

  const std::pair<double, const char*> taken[] = {
      {0.42, "0,4 s"}, {42.3, "42 s"}, {200, "3 min 20 s"}, {180, "3 min"}, {3900, "1 h 5 min"},
  };
  for (const auto& [seconds, text] : taken) EXPECT_EQ(launcher::formatDuration(seconds), text) << seconds;

  // About 1523.7 MB remain; at 8.2 MB/s that is 186 s, or 3 min.
  EXPECT_EQ(launcher::progressDetail(12897485, 1610612736, 8.2 * 1024 * 1024),
            "12,3 MB de 1,5 GB - 8,2 MB/s - cerca de 3 min");
  // Without a rate, or with nothing left, speed and time are omitted.
  EXPECT_EQ(launcher::progressDetail(1024, 2048, 0), "1,0 KB de 2,0 KB");
  EXPECT_EQ(launcher::progressDetail(2048, 2048, 100), "2,0 KB de 2,0 KB");
}

}  // namespace
