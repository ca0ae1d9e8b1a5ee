// Sizes in the words a player reads, as the library's messages say them.
#include <gtest/gtest.h>

#include "rsync/base/byte_text.h"

namespace {

TEST(ByteTextTest, SizesReadWithBinaryUnitsAndADecimalComma) {
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 bytes"},         {1023, "1023 bytes"},  {1024, "1,0 KB"},       {8598323, "8,2 MB"},
      {104805171, "99,9 MB"}, {104805172, "100 MB"}, {1610612736, "1,5 GB"}, {int64_t{5} << 40, "5,0 TB"},
      {INT64_MAX, "8,0 EB"},  {-5, "0 bytes"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(rsync::formatBytes(bytes), text) << bytes;
}

}  // namespace
