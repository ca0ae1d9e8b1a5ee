// Fixed-width integers and the protocol-30 varint, varlong and ndx codings.
#include "rsync/base/log.h"
#include "rsync/base/text.h"
#include "rsync/wire/stream.h"

namespace rsync {

namespace {

// 0xC5, binary 11000101, gives 2; 0xFF gives 8.
int leadingOnes(uint8_t byte) {
  int count = 0;
  while (count < 8 && (byte & (0x80 >> count)) != 0) ++count;
  return count;
}

}  // namespace

std::string toHex(const uint8_t* bytes, int32_t count) {
  return toHex(bytes, static_cast<size_t>(count), HexCase::kUpper);
}

// Like the other integer readers it goes through read(), so it works both before and after
// multiplexing starts, and a value may straddle two frames.
uint8_t Stream::readByte() {
  uint8_t value = 0;
  read(&value, 1);
  return value;
}

int16_t Stream::readInt16() {
  uint8_t b[2];
  read(b, 2);
  // The cast restores the sign: FE FF becomes 0xFFFE, which is -2.
  return static_cast<int16_t>(b[0] | (b[1] << 8));
}

int32_t Stream::readInt32() {
  uint8_t b[4];
  read(b, 4);
  // Widened to unsigned before shifting, as a top byte of 0x80 or more shifted by 24 would not fit
  // a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

void Stream::writeByte(uint8_t value) { write(&value, 1); }

void Stream::writeInt16(int16_t value) {
  auto v = static_cast<uint16_t>(value);
  uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
  write(b, 2);
}

void Stream::writeInt32(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  write(b, 4);
}

// The leading ones of the first byte count the bytes that follow, low byte first; its remaining
// bits are the top of the value. 81 2C has one extra byte and gives 0x012C, 300. With four extra
// bytes the lead adds no value bits.
int32_t Stream::readVarint() {
  uint8_t lead = readByte();
  int extra = leadingOnes(lead);
  if (extra >= 5) {
    raiseFatal("STREAM_INT32", "Overflow de inteiro 32 bit: " + toHex(&lead, 1));
  }
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (extra == 0) return lead;
  read(bytes, extra);
  if (extra < 4) bytes[extra] = static_cast<uint8_t>(lead & ((1 << (8 - extra)) - 1));
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                              (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}

// The lead comes first but belongs on top. With minBytes 3, 01 45 23 gives 0x012345, and 81 45 23
// 67 gives 0x01672345. minBytes must be at least 1 and at most 9, the size of first, which is
// filled before any check.
int64_t Stream::readVarlong(int32_t minBytes) {
  uint8_t first[9] = {};
  read(first, minBytes);
  uint8_t lead = first[0];
  int extra = leadingOnes(lead);
  // Leads from 0xFC up all mean six extra bytes.
  if (extra > 6) extra = 6;
  if (minBytes + extra > 9) {
    raiseFatal("STREAM_INT64", "Overflow de inteiro 64 bit: " + toHex(first, minBytes));
  }
  uint8_t value[9] = {};
  for (int32_t i = 1; i < minBytes; ++i) value[i - 1] = first[i];
  if (extra > 0) {
    read(value + minBytes - 1, extra);
    int top = minBytes + extra - 1;
    // At nine bytes in total the other eight already fill the 64 bits, so the lead only carries
    // the count.
    if (top < 8) value[top] = static_cast<uint8_t>(lead & ((1 << (8 - extra)) - 1));
  } else {
    value[minBytes - 1] = lead;
  }
  uint64_t result = 0;
  for (int i = 7; i >= 0; --i) result = (result << 8) | value[i];
  return static_cast<int64_t>(result);
}

// A lone 0 is -1 and leaves both histories alone; 0xFF announces a negative index, whose magnitude
// is tracked separately. On a fresh stream 01 gives 0, a following 05 gives 5, and FF 01 gives -2.
int32_t Stream::readNdx() {
  uint8_t bytes[6];
  int32_t count = 0;
  bytes[count++] = readByte();
  bool negative = false;
  if (bytes[0] == 0xFF) {
    negative = true;
    bytes[count++] = readByte();
  } else if (bytes[0] == 0) {
    return -1;
  }
  int32_t& previous = negative ? readPrevNegative_ : readPrevPositive_;
  uint8_t lead = bytes[count - 1];
  int64_t value;
  if (lead == 0xFE) {
    uint8_t* more = bytes + count;
    read(more, 2);
    count += 2;
    // The top bit marks a whole value instead of a difference, with its highest byte first and the
    // rest from the lowest up: FE 80 70 11 01 is 0x00011170, 70000.
    if (more[0] & 0x80) {
      read(bytes + count, 2);
      count += 2;
      value = (static_cast<int64_t>(more[0] & 0x7F) << 24) | (static_cast<int64_t>(more[3]) << 16) |
              (static_cast<int64_t>(more[2]) << 8) | more[1];
    } else {
      // A two-byte difference, high byte first: FE 01 2C after index 9 gives 309.
      value = (static_cast<int64_t>(more[0]) << 8) + more[1] + previous;
    }
  } else {
    value = lead + static_cast<int64_t>(previous);
  }
  // A difference that carries the index past INT32_MAX is no index.
  if (value > INT32_MAX) raiseFatal("STREAM_INT32", "Overflow de inteiro 32 bit: " + toHex(bytes, count));
  previous = static_cast<int32_t>(value);
  return negative ? -previous : previous;
}

// Mirrors readNdx and must update the same history in the same cases, or all later differences
// decode wrongly.
void Stream::writeNdx(int32_t ndx) {
  uint8_t bytes[6];
  int count = 0;
  if (ndx == -1) {
    bytes[count++] = 0;
    write(bytes, count);
    return;
  }
  int64_t diff;
  uint32_t v;
  if (ndx >= 0) {
    diff = static_cast<int64_t>(ndx) - writePrevPositive_;
    writePrevPositive_ = ndx;
    v = static_cast<uint32_t>(ndx);
  } else {
    bytes[count++] = 0xFF;
    v = static_cast<uint32_t>(-static_cast<int64_t>(ndx));
    diff = static_cast<int64_t>(v) - writePrevNegative_;
    writePrevNegative_ = static_cast<int32_t>(v);
  }
  // One byte holds only 1 to 253, since 0, 0xFE and 0xFF have meanings of their own.
  if (diff >= 1 && diff <= 253) {
    bytes[count++] = static_cast<uint8_t>(diff);
  } else if (diff >= 0 && diff <= 0x7FFF) {
    bytes[count++] = 0xFE;
    bytes[count++] = static_cast<uint8_t>(diff >> 8);
    bytes[count++] = static_cast<uint8_t>(diff & 0xFF);
  } else {
    bytes[count++] = 0xFE;
    bytes[count++] = static_cast<uint8_t>((v >> 24) | 0x80);
    bytes[count++] = static_cast<uint8_t>(v & 0xFF);
    bytes[count++] = static_cast<uint8_t>((v >> 8) & 0xFF);
    bytes[count++] = static_cast<uint8_t>((v >> 16) & 0xFF);
  }
  write(bytes, count);
}

}  // namespace rsync
