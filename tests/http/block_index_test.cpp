// The block index the publisher writes for each file and the launcher
// reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/block_index.h"
#include "rsync/engine/checksum.h"

namespace {

// The sequence is fixed, so calls with the same size give the same bytes and a failure repeats.
// The state wraps at 32 bits, which unsigned arithmetic allows, and each byte comes from bits 16
// to 23 because the lowest bits of such a generator repeat after a few steps.
std::vector<uint8_t> content(size_t size) {
  std::vector<uint8_t> data(size);
  uint32_t state = 12345;
  for (uint8_t& byte : data) {
    state = state * 1103515245 + 12345;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return data;
}

std::string buildInOnePiece(const std::vector<uint8_t>& data) {
  http::BlockIndexBuilder builder(static_cast<int64_t>(data.size()));
  builder.update(data.data(), data.size());
  return builder.finish();
}

TEST(BlockIndexTest, ThreeBytesMakeOneBlockWithTheHeaderAndSumsAsWritten) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  http::BlockIndexBuilder builder(3);
  builder.update(abc, 3);
  const std::string bytes = builder.finish();
  // 20 bytes of header, then 4 of weak sum and 16 of strong sum for the one block.
  ASSERT_EQ(bytes.size(), 40u);
  // After the eight magic bytes come the file size 3 in eight bytes and the block length 0x02BC =
  // 700 in four, low byte first. The explicit 20 keeps the zero bytes, at which a plain literal
  // would end.
  EXPECT_EQ(bytes.substr(0, 20), std::string("MVBLKIX1\x03\0\0\0\0\0\0\0\xBC\x02\0\0", 20));
  // s1 = 97 + 98 + 99, s2 = 3*97 + 2*98 + 99.
  EXPECT_EQ(bytes.substr(20, 4), std::string("\x26\x01\x4A\x02", 4));
  uint8_t strong[rsync::kMaxStrongLength];
  rsync::strongChecksum(abc, 3, 0, rsync::TransferChecksum::kXxh128, strong);
  EXPECT_EQ(bytes.substr(24), std::string(reinterpret_cast<const char*>(strong), 16));
}

TEST(BlockIndexTest, AnyCutIntoPiecesGivesTheSameIndexAndItReadsBackBlockByBlock) {
  // With blocks of 700, 1 + 699 ends right on a block's edge, 2 + 1400 starts at one block's edge
  // and ends inside a later block, and 7000 spans several at once.
  const std::vector<size_t> pieceCycle = {1, 699, 2, 1400, 13, 7000, 333};
  for (size_t size : {0u, 1u, 700u, 701u, 3503u, 600000u}) {
    const std::vector<uint8_t> data = content(size);
    const std::string whole = buildInOnePiece(data);

    http::BlockIndexBuilder builder(static_cast<int64_t>(size));
    size_t done = 0;
    // For size 0 the loop makes no update at all, while the reference made one of zero bytes; both
    // must finish alike.
    for (size_t i = 0; done < size; ++i) {
      size_t piece = std::min(pieceCycle[i % pieceCycle.size()], size - done);
      builder.update(data.data() + done, piece);
      done += piece;
    }
    EXPECT_EQ(builder.finish(), whole) << size;
    EXPECT_EQ(static_cast<int64_t>(whole.size()), http::blockIndexSize(static_cast<int64_t>(size))) << size;

    http::BlockIndex index;
    std::string error;
    ASSERT_TRUE(http::parseBlockIndex(whole, static_cast<int64_t>(size), index, error)) << size << error;
    EXPECT_EQ(index.fileSize, static_cast<int64_t>(size));
    EXPECT_EQ(index.blockLength, rsync::computeBlockLength(static_cast<int64_t>(size)));
    int64_t covered = 0;
    for (int64_t i = 0; i < index.blockCount(); ++i) {
      const uint8_t* block = data.data() + index.blockOffset(i);
      const int32_t length = index.blockSize(i);
      ASSERT_GT(length, 0);
      EXPECT_EQ(index.weak[i], rsync::weakChecksum(block, length)) << size << " block " << i;
      uint8_t strong[rsync::kMaxStrongLength];
      rsync::strongChecksum(block, length, 0, rsync::TransferChecksum::kXxh128, strong);
      EXPECT_EQ(0, memcmp(index.strong[i].data(), strong, 16)) << size << " block " << i;
      covered += length;
    }
    EXPECT_EQ(covered, static_cast<int64_t>(size));
  }
}

TEST(BlockIndexTest, EveryMalformedIndexIsRefused) {
  const std::string good = buildInOnePiece(content(1500));
  // Bytes 0 to 7 hold the magic, 8 to 15 the file size, 16 to 19 the block length. So 0xDD at 8
  // turns 1500 (0x05DC) into 1501, and 0xBD at 16 turns 700 into 701.
  auto changed = [&](size_t at, char byte) {
    std::string bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  // A 1400-byte file cut into one block of 1400: the count it implies is
  // right for its own length, not for the rule's.
  std::string ownLength = std::string("MVBLKIX1\x78\x05\0\0\0\0\0\0\x78\x05\0\0", 20) + std::string(20, 'x');
  const struct {
    const char* name;
    std::string bytes;
    int64_t fileSize;
  } cases[] = {
      {"empty", "", 1500},
      {"one byte short", good.substr(0, good.size() - 1), 1500},
      {"one byte more", good + "x", 1500},
      {"another magic", changed(7, '2'), 1500},
      {"another file size inside", changed(8, '\xDD'), 1500},
      {"for another file size", good, 1501},
      {"a longer block", changed(16, '\xBD'), 1500},
      {"a block length of its own", ownLength, 1400},
      {"a negative file size", good, -1},
      {"the header alone", good.substr(0, 20), 1500},
  };
  for (const auto& c : cases) {
    http::BlockIndex index;
    index.fileSize = 99;
    std::string error;
    EXPECT_FALSE(http::parseBlockIndex(c.bytes, c.fileSize, index, error)) << c.name;
    // Searching back from position 0 makes rfind a test of how the text starts, so a refusal must
    // also fill in the error.
    EXPECT_EQ(error.rfind("índice de blocos inválido: ", 0), 0u) << c.name << ": " << error;
  }
  // The untouched bytes must still read, or the refusals above would prove nothing: 1500 bytes
  // make blocks of 700, 700 and 100.
  http::BlockIndex index;
  std::string error;
  EXPECT_TRUE(http::parseBlockIndex(good, 1500, index, error)) << error;
  EXPECT_EQ(index.blockCount(), 3);
  EXPECT_EQ(index.blockSize(2), 100);
}

TEST(BlockIndexTest, FinishingWithOtherThanTheAnnouncedSizeRaises) {
  const uint8_t data[2] = {1, 2};
  http::BlockIndexBuilder shortOfIt(3);
  shortOfIt.update(data, 2);
  EXPECT_THROW(shortOfIt.finish(), std::logic_error);
  // The extra byte must surface at finish: an update that raised by itself would do so outside
  // EXPECT_THROW and fail the test.
  http::BlockIndexBuilder pastIt(1);
  pastIt.update(data, 2);
  EXPECT_THROW(pastIt.finish(), std::logic_error);
}

}  // namespace
