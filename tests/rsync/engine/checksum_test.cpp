/*
 * Checks the sums a client sends about its old copy of a file, and the digest of a whole file. The
 * small helpers compute single sums or capture a complete request through FakeIO, and the tests
 * rebuild the same bytes with Wire and compare them. A request is a file index, flags, a head of
 * four numbers and then one weak and one strong sum for each block. Variants that use a second
 * thread must give the same results as the plain computation.
 */
#include <gtest/gtest.h>

#include "rsync/base/cancel.h"
#include "rsync/base/digest.h"
#include "rsync/base/log.h"
#include "rsync/engine/background_digest.h"
#include "rsync/engine/block_hasher.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/request_writer.h"
#include "rsync/engine/session.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::ScopedTempDir;
using testing_util::Wire;

namespace {

// Returns the raw digest bytes, not hex. The protocol picks the digest, MD5 for 30 and MD4 for 29,
// and the seed is hashed after the data.
std::string md(const std::string& data, int protocol, int32_t seed) {
  uint8_t out[16];
  rsync::strongChecksum(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()), seed,
                        rsync::versionChecksum(protocol), out);
  return std::string(reinterpret_cast<char*>(out), 16);
}

uint32_t weak(const std::string& data) {
  return rsync::weakChecksum(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
}

// The request the client writes for a basis file given by its path (or
// none), with whole strong sums unless cut.
std::string request(const std::string* basis, int32_t index, int protocol, int32_t seed = 0x01020304,
                    bool cut = false) {
  FakeIO io;
  rsync::Session session(&io, testing_util::clientOptions());
  session.protocolVersion = protocol;
  session.checksum = rsync::versionChecksum(protocol);
  session.checksumSeed = seed;
  // The path is split at its last slash because the request takes an open folder and a name inside
  // it; without a basis, /tmp merely gives it a folder to open.
  std::string folderPath = basis != nullptr ? basis->substr(0, basis->rfind('/')) : "/tmp";
  std::string name = basis != nullptr ? basis->substr(basis->rfind('/') + 1) : "";
  auto folder = rsync::openLocalFolder(folderPath);
  rsync::sendBlockChecksums(session, *folder, basis != nullptr ? &name : nullptr, index, !cut);
  return io.written;
}

}  // namespace

TEST(ChecksumTest, BlockLengthFollowsTheSquareRootRule) {
  // Below 490000, which is 700 squared, the length stays 700. From there it is the square root
  // rounded down to a multiple of 8: 500000 has the root 707 and gives 704, while 490000 itself
  // gives 696. The length is capped at 131072, first reached at 17179869184.
  const std::pair<int64_t, int32_t> cases[] = {
      {-5, 700},           {0, 700},        {489999, 700},      {490000, 696},           {495615, 696},
      {500000, 704},       {1000000, 1000}, {100000000, 10000}, {17179869183LL, 131064}, {17179869184LL, 131072},
      {INT64_MAX, 131072},
  };
  for (auto [size, length] : cases) EXPECT_EQ(rsync::computeBlockLength(size), length) << size;
}

// The sum taken sixteen bytes at a time equals the byte-by-byte one, for
// every length around the pieces and for bytes of both signs.
TEST(ChecksumTest, WeakChecksumInPiecesEqualsTheByteByByteSum) {
  // The runs of 0xff and 0x7f add bytes of -1 and of 127, the largest signed value, to the random
  // ones.
  const std::string data = testing_util::randomBytes(1000, 8) + std::string(300, '\xff') + std::string(300, '\x7f');
  // Takes each length up to 40, where the sixteen-byte pieces and their leftovers meet, then every
  // 37th to keep the test short.
  for (size_t length = 0; length < data.size(); length += (length < 40 ? 1 : 37)) {
    uint32_t s1 = 0, s2 = 0;
    for (size_t i = 0; i < length; ++i) {
      // The byte is widened as a signed value before it becomes unsigned, so 0xff adds -1 modulo
      // 2^32 and not 255.
      s1 += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[i])));
      s2 += s1;
    }
    EXPECT_EQ(weak(data.substr(0, length)), (s2 << 16) | (s1 & 0xFFFF)) << length;
  }
}

TEST(ChecksumTest, WeakChecksumTakesBytesAsSigned) {
  // For "abc" the bytes add up to 97 + 98 + 99 = 294, or 0x126, and the running sums to 97 + 195 +
  // 294 = 586, or 0x24A, which goes into the high half.
  EXPECT_EQ(weak("abc"), 0x024A0126u);
  EXPECT_EQ(weak("\xFF"), 0xFFFFFFFFu);
  // The bytes are -128 and 1: the plain sum is -127, or 0xFF81 in 16 bits, and the running sums
  // give -128 - 127 = -255, or 0xFF01.
  EXPECT_EQ(weak("\x80\x01"), 0xFF01FF81u);
  EXPECT_EQ(weak(""), 0u);
}

TEST(ChecksumTest, StrongChecksumAppendsTheSeedAndPicksTheDigestByProtocol) {
  // MD5("") and MD4("") are well known; with the seed appended they differ.
  EXPECT_EQ(rsync::toHex(reinterpret_cast<const uint8_t*>(md("", 30, 0).data()), 16),
            "F1D3FF8443297732862DF21DC4E57262");  // MD5 of four zero bytes
  EXPECT_EQ(rsync::toHex(reinterpret_cast<const uint8_t*>(md("", 29, 0).data()), 16),
            "1B06B0037D44BCC91F0B2653E4E5CCD5");  // MD4 of four zero bytes
  EXPECT_NE(md("abc", 30, 1), md("abc", 30, 2));
}

TEST(ChecksumTest, RequestsCarryTheSumHeadOfTheBasis) {
  CapturedLog log;
  ScopedTempDir dir;
  struct Case {
    size_t size;
    // An empty basis still has one block, of no bytes. An exact multiple such as 1400 reports a
    // full last block of 700, not 0. For 490000, 704 blocks of 696 cover 489984 bytes, which
    // leaves 16 for block 705.
    int32_t count, length, remainder;
  } cases[] = {{0, 1, 700, 0}, {1400, 2, 700, 700}, {701, 2, 700, 1}, {490000, 705, 696, 16}};
  for (const Case& c : cases) {
    std::string data = testing_util::randomBytes(c.size, 9);
    std::string path = dir / ("basis" + std::to_string(c.size));
    testing_util::writeFile(path, data);
    std::string bytes = request(&path, 3, 30);
    // Index 3 goes out as the single byte 4, its distance from a starting value of -1.
    std::string head = Wire()
                           .byte(4)
                           .int16(static_cast<int16_t>(0x8000))
                           .int32(c.count)
                           .int32(c.length)
                           .int32(16)
                           .int32(c.remainder)
                           .str();
    ASSERT_EQ(bytes.substr(0, head.size()), head) << c.size;
    // Every entry takes 20 bytes: 4 for the weak sum and 16 for the strong one.
    ASSERT_EQ(bytes.size(), head.size() + static_cast<size_t>(c.count) * 20);
    // The last entry covers exactly the bytes that remain.
    size_t lastStart = static_cast<size_t>(c.count - 1) * static_cast<size_t>(c.length);
    std::string last = data.substr(lastStart);
    Wire entry;
    entry.int32(static_cast<int32_t>(weak(last))).bytes(md(last, 30, 0x01020304));
    EXPECT_EQ(bytes.substr(bytes.size() - 20), entry.str()) << c.size;
  }
}

// A large basis is read in batches and hashed on two cores: every block's
// sums are still those of the block alone, in order.
TEST(ChecksumTest, ALargeBasisGivesTheSumsOfEachBlockInOrder) {
  CapturedLog log;
  ScopedTempDir dir;
  std::string data = testing_util::randomBytes(9 * 1024 * 1024 + 123, 17);
  std::string path = dir / "large";
  testing_util::writeFile(path, data);
  std::string bytes = request(&path, 2, 30);
  int32_t length = rsync::computeBlockLength(static_cast<int64_t>(data.size()));
  // Rounds up, so that a partial block counts. The data is 3072 squared plus 123 bytes, which
  // gives blocks of 3072, 3073 of them, the last holding 123 bytes.
  size_t count = (data.size() + static_cast<size_t>(length) - 1) / static_cast<size_t>(length);
  Wire expected;
  expected.byte(3)
      .int16(static_cast<int16_t>(0x8000))
      .int32(static_cast<int32_t>(count))
      .int32(length)
      .int32(16)
      .int32(static_cast<int32_t>(data.size() - (count - 1) * static_cast<size_t>(length)));
  for (size_t block = 0; block < count; ++block) {
    std::string piece = data.substr(block * static_cast<size_t>(length), static_cast<size_t>(length));
    expected.int32(static_cast<int32_t>(weak(piece))).bytes(md(piece, 30, 0x01020304));
  }
  // Compared as a bool, so a failure does not print some 60 KB of binary data.
  EXPECT_TRUE(bytes == expected.str());
}

// Where fewer bytes are there than the blocks would hold (a basis that
// shrank while it was read), the blocks past them are short or empty.
TEST(ChecksumTest, TheHelperThreadGivesTheSameSumsAsOneThread) {
  const std::string data = testing_util::randomBytes(10 * 700 + 300, 5);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // Of the 11 blocks, length 0 leaves all empty, 699 gives one short block and ten empty ones,
  // 2105 gives three full, one of 5 bytes and seven empty, and the whole data ends in a block of
  // 300.
  for (int64_t length : {int64_t{0}, int64_t{699}, int64_t{3 * 700 + 5}, static_cast<int64_t>(data.size())}) {
    std::string one(11 * 20, '\0'), two(11 * 20, '\0');
    rsync::BlockHasher(7, rsync::TransferChecksum::kMd4Seeded, false)
        .hash(bytes, length, 700, 11, reinterpret_cast<uint8_t*>(one.data()));
    rsync::BlockHasher(7, rsync::TransferChecksum::kMd4Seeded, true)
        .hash(bytes, length, 700, 11, reinterpret_cast<uint8_t*>(two.data()));
    Wire expected;
    for (int64_t block = 0; block < 11; ++block) {
      // Clamped to the length, so a block past the end becomes an empty piece, whose expected
      // strong sum is the digest of the seed alone.
      int64_t start = std::min<int64_t>(block * 700, length);
      std::string piece =
          data.substr(static_cast<size_t>(start), static_cast<size_t>(std::min<int64_t>(700, length - start)));
      // Protocol 29 makes md() use the same seeded MD4 as the hashers above, and the seed 7
      // matches theirs.
      expected.int32(static_cast<int32_t>(weak(piece))).bytes(md(piece, 29, 7));
    }
    EXPECT_TRUE(one == expected.str()) << length;
    EXPECT_TRUE(two == expected.str()) << length;
  }
}

// The first request cuts the strong sums to what the file's size needs; the
// cut sums are the whole sums' first bytes.
TEST(ChecksumTest, StrongSumsAreCutToWhatTheFileSizeNeeds) {
  using rsync::TransferChecksum;
  struct Case {
    int64_t size, blocks;
    TransferChecksum checksum;
    int32_t length;
  };
  // The last two rows have the same size and block count, but a 64-bit hash has only 8 bytes to
  // give, where the 128-bit one is cut to 12.
  const Case cases[] = {
      {3, 1, TransferChecksum::kMd5, 2},
      {int64_t{64} << 20, 8192, TransferChecksum::kXxh128, 3},
      {int64_t{512} << 20, 23170, TransferChecksum::kXxh128, 4},
      {int64_t{1} << 40, int64_t{1} << 23, TransferChecksum::kMd5, 6},
      {int64_t{1} << 62, int64_t{1} << 45, TransferChecksum::kXxh64, 8},
      {int64_t{1} << 62, int64_t{1} << 45, TransferChecksum::kXxh128, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(rsync::strongSumLength(c.size, c.blocks, c.checksum), c.length) << c.size;

  CapturedLog log;
  ScopedTempDir dir;
  std::string data = testing_util::randomBytes(1400, 3);
  std::string path = dir / "basis";
  testing_util::writeFile(path, data);
  std::string bytes = request(&path, 3, 30, 0x01020304, true);
  Wire expected;
  // The head announces strong sums of 2 bytes instead of 16, which tells the receiver how long
  // each entry is; the weak sums keep their 4 bytes.
  expected.byte(4).int16(static_cast<int16_t>(0x8000)).int32(2).int32(700).int32(2).int32(700);
  for (size_t block = 0; block < 2; ++block) {
    std::string piece = data.substr(block * 700, 700);
    expected.int32(static_cast<int32_t>(weak(piece))).bytes(md(piece, 30, 0x01020304).substr(0, 2));
  }
  EXPECT_TRUE(bytes == expected.str());
}

TEST(ChecksumTest, NoBasisAndUnopenableBasisGiveTheEmptySumHead) {
  ScopedTempDir dir;
  std::string missing = dir / "missing";
  // With no usable basis all four numbers are zero, unlike an empty file, which announces one
  // block of length 700. A missing file gives this head too, and no error.
  std::string empty = Wire().byte(6).int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0).str();
  EXPECT_EQ(request(nullptr, 5, 30), empty);
  EXPECT_EQ(request(&missing, 5, 30), empty);
  // Protocol 29: the index is an int32 and the digest MD4.
  testing_util::writeFile(dir / "b", "abc");
  std::string basis = dir / "b";
  std::string bytes = request(&basis, 5, 29, 7);
  EXPECT_EQ(bytes, Wire()
                       .int32(5)
                       .int16(static_cast<int16_t>(0x8000))
                       .int32(1)
                       .int32(700)
                       .int32(16)
                       .int32(3)
                       .int32(static_cast<int32_t>(weak("abc")))
                       .bytes(md("abc", 29, 7))
                       .str());
}

TEST(ChecksumTest, CancelIsCheckedForEveryBlock) {
  CapturedLog log;
  ScopedTempDir dir;
  testing_util::writeFile(dir / "b", "abc");
  std::string basis = dir / "b";
  // Set before the request starts; the basis is a single block, so the flag must be noticed within
  // that one block for the call to throw.
  rsync::cancelRequested = 1;
  try {
    request(&basis, 1, 30);
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_CANCEL");
  }
}

TEST(ChecksumTest, BackgroundDigestEqualsTheDirectDigestForAnySizeAndPieces) {
  const std::string data = testing_util::randomBytes(3 * 1024 * 1024 + 5, 21);
  // Covers no data, a single byte, exactly 256 KiB, one byte more, and several megabytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{262144}, size_t{262145}, data.size()}) {
    using rsync::TransferChecksum;
    for (TransferChecksum checksum :
         {TransferChecksum::kMd4Seeded, TransferChecksum::kMd5, TransferChecksum::kMd5SeedFirst,
          TransferChecksum::kXxh64, TransferChecksum::kXxh3, TransferChecksum::kXxh128}) {
      rsync::FileDigest direct(checksum, 99);
      rsync::BackgroundDigest background(checksum, 99);
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
      for (size_t at = 0; at < size;) {
        // Uneven but repeatable pieces, between 1 and 100000 bytes and cut to what is left: 1 byte
        // first, then 7920, then 26400.
        size_t piece = std::min<size_t>(size - at, 1 + (at * 7919) % 100000);
        direct.update(bytes + at, static_cast<int32_t>(piece));
        background.update(bytes + at, static_cast<int32_t>(piece));
        at += piece;
      }
      uint8_t a[rsync::kMaxStrongLength], b[rsync::kMaxStrongLength];
      direct.finish(a);
      background.finish(b);
      // Only the checksum's own length is compared, because the buffers are sized for the longest
      // one and their tails are never set.
      auto length = static_cast<size_t>(rsync::checksumLength(checksum));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(a), length), std::string(reinterpret_cast<char*>(b), length))
          << size << " " << rsync::checksumName(checksum);
    }
  }
  // Abandoned half-way (an interrupted transfer): the helper thread ends.
  int before = testing_util::threadCount();
  {
    rsync::BackgroundDigest abandoned(rsync::TransferChecksum::kMd5, 0);
    // finish() is never called here, so ending the helper thread falls to the destructor.
    abandoned.update(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
    EXPECT_EQ(testing_util::threadCount(), before + 1);
  }
  // Counted right after the scope closes, so the destructor has to wait until the thread is gone,
  // not just tell it to stop.
  EXPECT_EQ(testing_util::threadCount(), before);
}
