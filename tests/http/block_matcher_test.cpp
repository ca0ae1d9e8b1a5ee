// The search for a new file's blocks in a local file: wherever they sit,
// only confirmed by the strong sum, the short last block only at the end.
#include "http/block_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rsync/engine/checksum.h"
#include "tests/support/test_util.h"

namespace {

http::BlockIndex indexOf(const std::string& file) {
  http::BlockIndexBuilder builder(static_cast<int64_t>(file.size()));
  builder.update(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  http::BlockIndex index;
  std::string error;
  EXPECT_TRUE(http::parseBlockIndex(builder.finish(), static_cast<int64_t>(file.size()), index, error)) << error;
  return index;
}

// Reads local in pieces of an odd size, as a file would come.
http::FoundBlocks find(const http::BlockIndex& index, const std::string& local) {
  size_t at = 0;
  return http::findBlocks(index, [&](uint8_t* buffer, int64_t size) -> int64_t {
    size_t n = std::min({local.size() - at, static_cast<size_t>(size), size_t{777'777}});
    std::memcpy(buffer, local.data() + at, n);
    at += n;
    return static_cast<int64_t>(n);
  });
}

}  // namespace

TEST(BlockMatcherTest, FindsEveryBlockWhereTheLocalFileHoldsIt) {
  const std::string file = testing_util::randomBytes(5'000'000 + 123, 1);
  const http::BlockIndex index = indexOf(file);
  ASSERT_GT(index.blockCount(), 100);
  const int64_t length = index.blockLength;
  const int64_t last = index.blockCount() - 1;

  std::string changed = file;
  changed[static_cast<size_t>(10 * length + 5)] ^= 1;
  // A change the search rolls past while it reads on (it reads in pieces of
  // a few MiB).
  const int64_t late = ((4 << 20) - 100) / length;
  std::string changedLate = file;
  changedLate[static_cast<size_t>((4 << 20) - 100)] ^= 1;
  std::string shifted = testing_util::randomBytes(333, 2) + file;
  std::string prefix = file.substr(0, static_cast<size_t>(40 * length + 100));
  std::string garbage = testing_util::randomBytes(file.size(), 3);

  struct Case {
    const char* name;
    const std::string& local;
    int64_t shift;        // where block i sits: i * length + shift
    int64_t missingFrom;  // blocks [missingFrom, missingTo) are not found
    int64_t missingTo;
    bool lastFound;
  };
  const Case cases[] = {
      {"the same file", file, 0, 0, 0, true},
      {"one byte changed", changed, 0, 10, 11, true},
      {"one byte changed where the search reads on", changedLate, 0, late, late + 1, true},
      {"bytes inserted in front", shifted, 333, 0, 0, true},
      {"a prefix, as a partial file", prefix, 0, 40, last + 1, false},
      {"other data", garbage, 0, 0, last + 1, false},
      {"nothing", "", 0, 0, last + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::FoundBlocks found = find(index, c.local);
    ASSERT_EQ(found.localOffset.size(), static_cast<size_t>(index.blockCount()));
    for (int64_t i = 0; i < last; ++i) {
      bool missing = i >= c.missingFrom && i < c.missingTo;
      ASSERT_EQ(found.localOffset[static_cast<size_t>(i)], missing ? -1 : i * length + c.shift) << "block " << i;
    }
    EXPECT_EQ(found.localOffset[static_cast<size_t>(last)] >= 0, c.lastFound);
    if (c.lastFound) {
      EXPECT_EQ(found.localOffset[static_cast<size_t>(last)],
                static_cast<int64_t>(c.local.size()) - index.blockSize(last));
    }
  }
}

TEST(BlockMatcherTest, ABlockWithTheSameWeakSumButOtherDataIsNotTaken) {
  // Bytes changed so that both weak sums stay: the strong sum tells.
  std::string file = testing_util::randomBytes(2'000'000, 4);
  const http::BlockIndex probe = indexOf(file);
  const size_t start = 3 * static_cast<size_t>(probe.blockLength);
  const char kept[] = {10, 20, 30, 40}, shuffled[] = {11, 19, 29, 41};
  file.replace(start, 4, kept, 4);
  const http::BlockIndex index = indexOf(file);
  const auto length = static_cast<size_t>(index.blockLength);
  std::string local = file;
  // +1, -1, -1, +1 keeps both weak sums.
  local.replace(start, 4, shuffled, 4);
  ASSERT_EQ(rsync::weakChecksum(reinterpret_cast<const uint8_t*>(local.data() + start), index.blockLength),
            index.weak[3]);
  http::FoundBlocks found = find(index, local);
  EXPECT_EQ(found.localOffset[3], -1);
  EXPECT_EQ(found.localOffset[2], static_cast<int64_t>(2 * length));
  EXPECT_EQ(found.localOffset[4], static_cast<int64_t>(4 * length));
}

TEST(BlockMatcherTest, AFileOfWholeBlocksKeepsItsLastBlock) {
  // Sizes that are exact multiples of their block length: the last block is
  // a full one, looked for like any other.
  for (const size_t size : {size_t{700} * 150, size_t{1408} * 1420}) {
    SCOPED_TRACE(size);
    const std::string file = testing_util::randomBytes(size, 6);
    const http::BlockIndex index = indexOf(file);
    const int64_t length = index.blockLength;
    const int64_t last = index.blockCount() - 1;
    ASSERT_EQ(static_cast<int64_t>(size) % length, 0);
    ASSERT_EQ(index.blockSize(last), length);

    struct Case {
      const char* name;
      std::string local;
      int64_t shift;
    };
    const Case cases[] = {
        {"the same file", file, 0},
        {"bytes inserted in front", testing_util::randomBytes(51, 7) + file, 51},
        {"bytes added after", file + testing_util::randomBytes(99, 8), 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      http::FoundBlocks found = find(index, c.local);
      EXPECT_EQ(found.count(), index.blockCount());
      EXPECT_EQ(found.localOffset[static_cast<size_t>(last)], last * length + c.shift);
    }
  }
}

TEST(BlockMatcherTest, ALocalFileThatIsJustTheShortLastBlockIsFound) {
  struct Case {
    const char* name;
    size_t size;  // of the new file
  };
  const Case cases[] = {
      {"a file of one short block", 300},
      {"the end of a file of many blocks", 700 * 40 + 123},
      {"the end of a large file", 2'000'000 + 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = testing_util::randomBytes(c.size, 9);
    const http::BlockIndex index = indexOf(file);
    const int64_t last = index.blockCount() - 1;
    ASSERT_NE(index.blockSize(last), index.blockLength);
    const std::string local = file.substr(static_cast<size_t>(index.blockOffset(last)));
    http::FoundBlocks found = find(index, local);
    EXPECT_EQ(found.localOffset[static_cast<size_t>(last)], 0);
    EXPECT_EQ(found.count(), 1);
  }
}
