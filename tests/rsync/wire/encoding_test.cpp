/*
 * Checks the number codings of the stream byte by byte: varint, varlong, the index coding and
 * fixed-width integers. Known bytes are read from a FakeIO, or values are written, compared as hex
 * and read back through a second stream. The separate reader matters for indexes, since they are
 * coded as differences from earlier ones and both sides must start from the same state.
 */
#include <gtest/gtest.h>

#include "rsync/base/log.h"
#include "rsync/wire/stream.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;

namespace {

std::string hex(const std::string& bytes) {
  return rsync::toHex(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

// Takes ints so that values above 0x7F can be listed without a cast, and appends them one at a
// time so that zero bytes survive.
std::string raw(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

}  // namespace

// The leading one bits of the first byte count the bytes that follow, which are little-endian; the
// bits left over are the top of the value. C1 34 12 has two more bytes: 0x1234 plus 1 << 16 is
// 4660 + 65536 = 70196.
TEST(EncodingTest, VarintExamplesDecode) {
  struct Case {
    std::string bytes;
    int32_t value;
  } cases[] = {{raw({0x05}), 5},
               {raw({0x81, 0x00}), 256},
               {raw({0xC1, 0x34, 0x12}), 70196},
               {raw({0xF0, 0x78, 0x56, 0x34, 0x12}), 305419896},
               {raw({0xF0, 0xFF, 0xFF, 0xFF, 0xFF}), -1},
               {raw({0xF0, 0x00, 0x00, 0x00, 0x80}), INT32_MIN}};
  for (const Case& c : cases) {
    FakeIO io;
    io.addInput(c.bytes);
    rsync::Stream stream(&io);
    EXPECT_EQ(stream.readVarint(), c.value) << hex(c.bytes);
    EXPECT_TRUE(io.inputExhausted());
  }
}

// F8 has five leading ones and so asks for five more bytes, where 32 bits need at most four. The
// message names just the lead byte: it is refused before the rest is read.
TEST(EncodingTest, VarintLeadByteF8Overflows) {
  CapturedLog log;
  FakeIO io;
  io.addInput(raw({0xF8, 0, 0, 0, 0, 0}));
  rsync::Stream stream(&io);
  try {
    stream.readVarint();
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "STREAM_INT32");
    EXPECT_EQ(e.message, "Overflow de inteiro 32 bit: F8");
  }
}

TEST(EncodingTest, VarlongDecodesAndRoundTripsWithTheTestEncoder) {
  FakeIO io;
  io.addInput(raw({0x00, 0x10, 0x27}));
  rsync::Stream stream(&io);
  // With a minimum of three bytes the lead byte holds the top bits and the others follow in
  // little-endian order: 0x2710 is 10000.
  EXPECT_EQ(stream.readVarlong(3), 10000);

  // 0x7FFFFF is the largest value that fits in three bytes, because the lead byte keeps seven bits
  // for it; 0x800000 needs a fourth.
  const int64_t values[] = {0, 1, 127, 0x7FFFFF, 0x800000, 1LL << 32, (1LL << 40) + 5, 2300000000LL, -1, INT64_MAX};
  for (int minBytes : {3, 4}) {
    for (int64_t value : values) {
      if (minBytes == 4 && (value < 0 || value > (1LL << 55))) continue;  // would need more than 9 bytes
      testing_util::Wire wire;
      wire.varlong(value, minBytes);
      FakeIO in;
      in.addInput(wire.str());
      rsync::Stream reader(&in);
      EXPECT_EQ(reader.readVarlong(minBytes), value) << minBytes << " " << hex(wire.str());
      EXPECT_TRUE(in.inputExhausted());
    }
  }
}

// FC asks for six bytes beyond the minimum of four, ten in all, while the longest form has nine.
// The message shows four bytes because the minimum is read in one go before the lead byte is
// judged.
TEST(EncodingTest, VarlongWithLeadFCAtFourBytesOverflows) {
  CapturedLog log;
  FakeIO io;
  io.addInput(raw({0xFC, 0x01, 0x02, 0x03}));
  rsync::Stream stream(&io);
  try {
    stream.readVarlong(4);
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "STREAM_INT64");
    EXPECT_EQ(e.message, "Overflow de inteiro 64 bit: FC010203");
  }
}

// The remembered index starts at -1, so 0 and 1 are both written as a difference of 1. 300 differs
// by 299 = 0x012B and takes FE with two bytes, high byte first. 40000 differs by 39700, too much
// for 15 bits, so the index itself follows, marked by the 0x80 bit.
TEST(EncodingTest, NdxWritesTheDocumentedBytesAndReadsThemBack) {
  FakeIO io;
  rsync::Stream writer(&io);
  for (int32_t index : {0, 1, 300, 40000}) writer.writeNdx(index);
  EXPECT_EQ(hex(io.written), "0101FE012BFE80409C00");

  FakeIO in;
  in.addInput(io.written);
  rsync::Stream reader(&in);
  for (int32_t index : {0, 1, 300, 40000}) EXPECT_EQ(reader.readNdx(), index);
}

// Negative indexes are prefixed with FF and keep their own remembered value, which starts at 1 in
// absolute terms: -3 is written as the difference 2. The marker -1 is a lone zero byte.
TEST(EncodingTest, NdxEndMarkerAndNegativeAndRepeatedIndexes) {
  FakeIO io;
  rsync::Stream writer(&io);
  writer.writeNdx(-1);
  EXPECT_EQ(hex(io.written), "00");
  writer.writeNdx(5);  // 06: the end marker left the state alone
  writer.writeNdx(5);  // a difference of 0 takes the 3-byte form
  writer.writeNdx(-3);
  writer.writeNdx(-40000);
  EXPECT_EQ(hex(io.written), "0006FE0000FF02FFFE80409C00");

  FakeIO in;
  in.addInput(io.written);
  rsync::Stream reader(&in);
  for (int32_t index : {-1, 5, 5, -3, -40000}) EXPECT_EQ(reader.readNdx(), index);
}

// A difference that carries an index past INT32_MAX is refused; negating it
// was undefined.
TEST(EncodingTest, NdxBeyondInt32IsRefused) {
  CapturedLog log;
  const std::string largest = raw({0xFE, 0xFF, 0xFF, 0xFF, 0xFF});  // INT32_MAX, absolute
  struct Case {
    std::string bytes;
    int32_t first;
    std::string message;
  } cases[] = {
      {largest + raw({0x01}), INT32_MAX, "Overflow de inteiro 32 bit: 01"},
      {largest + raw({0xFE, 0x7F, 0xFF}), INT32_MAX, "Overflow de inteiro 32 bit: FE7FFF"},
      {raw({0xFF}) + largest + raw({0xFF, 0x01}), -INT32_MAX, "Overflow de inteiro 32 bit: FF01"},
  };
  for (const Case& c : cases) {
    FakeIO io;
    io.addInput(c.bytes);
    rsync::Stream stream(&io);
    // The first index has to be read successfully, since it sets the remembered value that the
    // second difference pushes over the limit.
    EXPECT_EQ(stream.readNdx(), c.first);
    try {
      stream.readNdx();
      ADD_FAILURE() << "no exception for " << hex(c.bytes);
    } catch (const rsync::Exception& e) {
      EXPECT_STREQ(e.code, "STREAM_INT32");
      EXPECT_EQ(e.message.substr(e.message.starts_with("\r\n") ? 2 : 0), c.message);
    }
  }
}

// 0x8000 is outside the positive range of int16_t, hence the casts on both sides; the pattern
// checks that the top bit survives the trip.
TEST(EncodingTest, FixedWidthIntegersAreLittleEndian) {
  FakeIO io;
  rsync::Stream stream(&io);
  stream.writeInt32(-2);
  stream.writeInt16(static_cast<int16_t>(0x8000));
  EXPECT_EQ(hex(io.written), "FEFFFFFF0080");
  FakeIO in;
  in.addInput(io.written);
  rsync::Stream reader(&in);
  EXPECT_EQ(reader.readInt32(), -2);
  EXPECT_EQ(static_cast<uint16_t>(reader.readInt16()), 0x8000);
}
