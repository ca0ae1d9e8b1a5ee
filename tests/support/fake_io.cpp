/*
 * Plays the server's side of an rsync session for tests, without a socket. Wire and the functions
 * built on it encode what a server sends; a test queues those bytes in FakeIO, where read drains
 * them and write collects the client's answer. The wait methods look at the same queue and write
 * limits but take nothing from them, so only a read or a write moves the script on.
 */
#include "tests/support/fake_io.h"

#include "rsync/engine/checksum.h"

#include <algorithm>
#include <cstring>

#include "rsync/base/log.h"

namespace testing_util {

size_t FakeIO::pendingInputBytes() const {
  size_t total = 0;
  for (const Segment& segment : input_) total += segment.data.size();
  return total;
}

// One read returns bytes of one segment at most: with "abc" and "de" queued and room for 10, it
// gives 3, then 2. Empty segments are dropped first, as their count of 0 would pass for a pause.
int32_t FakeIO::read(uint8_t* buffer, int32_t size) {
  if (writtenAtFirstRead == std::string::npos) writtenAtFirstRead = written.size();
  while (!input_.empty() && !input_.front().pause && input_.front().data.empty()) input_.pop_front();
  if (input_.empty()) {
    if (closedAtEnd) rsync::raiseFatal("RSYNC_SOCKET", "O socket foi fechado inesperadamente");
    return 0;
  }
  Segment& segment = input_.front();
  if (segment.pause) {
    input_.pop_front();
    return 0;
  }
  size_t n = std::min({static_cast<size_t>(size), static_cast<size_t>(readChunk), segment.data.size()});
  std::memcpy(buffer, segment.data.data(), n);
  segment.data.erase(0, n);
  if (segment.data.empty()) input_.pop_front();
  return static_cast<int32_t>(n);
}

int32_t FakeIO::write(const uint8_t* data, int32_t size) {
  ++writeCalls;
  int32_t accepted = size;
  if (!writeLimits.empty()) {
    accepted = std::min(size, writeLimits.front());
    writeLimits.pop_front();
  }
  written.append(reinterpret_cast<const char*>(data), static_cast<size_t>(accepted));
  return accepted;
}

// A queued pause counts as readable too; the read that follows then returns 0 and removes it.
bool FakeIO::waitReadable(int32_t) {
  ++waitCalls;
  return !input_.empty();
}

// The front limit is only looked at: a 0 keeps this false until a write has dropped it.
bool FakeIO::waitWritable(int32_t) {
  ++waitCalls;
  return writeLimits.empty() || writeLimits.front() > 0;
}

bool FakeIO::waitReadableOrWritable(int32_t milliseconds) {
  return waitReadable(milliseconds) || waitWritable(milliseconds);
}

Wire& Wire::byte(uint8_t value) {
  data_ += static_cast<char>(value);
  return *this;
}

Wire& Wire::int16(int16_t value) {
  auto v = static_cast<uint16_t>(value);
  return byte(v & 0xFF).byte(v >> 8);
}

Wire& Wire::int32(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  return byte(v & 0xFF).byte((v >> 8) & 0xFF).byte((v >> 16) & 0xFF).byte(v >> 24);
}

Wire& Wire::bytes(const std::string& data) {
  data_ += data;
  return *this;
}

// The leading one bits of the first byte tell how many bytes follow: 300 (0x12C) becomes 81 2C,
// 0x12345 becomes C1 45 23. A negative value is large as unsigned and takes the five-byte form.
Wire& Wire::varint(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  if (v < 0x80) return byte(static_cast<uint8_t>(v));
  if (v < 0x4000) return byte(0x80 | (v >> 8)).byte(v & 0xFF);
  if (v < 0x200000) return byte(0xC0 | (v >> 16)).byte(v & 0xFF).byte((v >> 8) & 0xFF);
  if (v < 0x10000000) return byte(0xE0 | (v >> 24)).byte(v & 0xFF).byte((v >> 8) & 0xFF).byte((v >> 16) & 0xFF);
  return byte(0xF0).int32(value);
}

// The first byte holds extra leading ones and the value's highest bits; the low bytes follow,
// lowest first. With minBytes 3, 1000 gives 00 E8 03, while 0x800000 no longer fits in 23 bits and
// gives 80 00 00 80.
Wire& Wire::varlong(int64_t value, int minBytes) {
  auto v = static_cast<uint64_t>(value);
  for (int extra = 0; extra <= 6; ++extra) {
    int lowBytes = minBytes - 1 + extra;
    int topPosition = minBytes + extra - 1;
    int bits = topPosition < 8 ? 8 * lowBytes + (7 - extra) : 64;
    if (bits < 64 && (v >> bits) != 0) continue;
    uint8_t topBits = topPosition < 8 ? static_cast<uint8_t>(v >> (8 * lowBytes)) : 0;
    auto ones = static_cast<uint8_t>(extra == 0 ? 0 : (0xFF << (8 - extra)) & 0xFF);
    byte(static_cast<uint8_t>(ones | topBits));
    for (int i = 0; i < lowBytes; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  return *this;
}

// Sends the difference from the last index of the same sign, so a session's indexes must go
// through one Wire in order. On a fresh one, ndx(0) gives 01 and ndx(-101) gives FF 64.
Wire& Wire::ndx(int32_t value) {
  if (value == -1) return byte(0);
  int32_t v = value >= 0 ? value : -value;
  int32_t& previous = value >= 0 ? prevPositive_ : prevNegative_;
  if (value < 0) byte(0xFF);
  int32_t diff = v - previous;
  previous = v;
  // 0, 0xFE and 0xFF are taken as markers, so a single byte carries only 1 to 253.
  if (diff >= 1 && diff <= 253) return byte(static_cast<uint8_t>(diff));
  // High byte first and at most 0x7F: a difference of 300 gives FE 01 2C. A set top bit there
  // marks the whole value instead, sent for steps back or beyond 0x7FFF.
  if (diff >= 0 && diff <= 0x7FFF) return byte(0xFE).byte(static_cast<uint8_t>(diff >> 8)).byte(diff & 0xFF);
  return byte(0xFE)
      .byte(static_cast<uint8_t>((v >> 24) | 0x80))
      .byte(v & 0xFF)
      .byte((v >> 8) & 0xFF)
      .byte((v >> 16) & 0xFF);
}

std::string argumentWords(char separator) {
  std::string out;
  for (const char* word : {"--server", "--modify-window=2", "--sender", "--out-format=%n", "--links", "--recursive",
                           "-tude.v", ".", "./"}) {
    out += word;
    out += separator;
  }
  return out + separator;
}

// Five bytes under code 0 get the header 05 00 00 07. The length field has 24 bits, so a payload
// must stay below 16 MiB.
std::string frame(int code, const std::string& payload) {
  auto length = static_cast<uint32_t>(payload.size());
  Wire header;
  header.int32(static_cast<int32_t>((static_cast<uint32_t>(code + 7) << 24) | (length & 0xFFFFFF)));
  return header.str() + payload;
}

std::string dataFrames(const std::string& payload, size_t frameSize) {
  std::string out;
  for (size_t position = 0; position < payload.size(); position += frameSize) {
    out += frame(0, payload.substr(position, frameSize));
  }
  return out;
}

std::string encodeFileList(const std::vector<ListEntry>& entries, int protocol, bool varintFlags, int32_t endError) {
  Wire wire;
  for (const ListEntry& e : entries) {
    std::string sent = e.shared >= 0 ? e.name.substr(std::min(static_cast<size_t>(e.shared), e.name.size())) : e.name;
    int flags = e.flags | (e.shared >= 0 ? 0x20 : 0) | (sent.size() > 255 ? 0x40 : 0) | (e.extended ? 0x04 : 0);
    // A zero flag byte would read as the end of the list.
    if ((flags & 0xFF) == 0) flags |= 0x01;
    if (varintFlags) {
      wire.varint((flags & ~0x04) | (e.extended << 8));
    } else {
      wire.byte(static_cast<uint8_t>(flags));
      if (e.extended) wire.byte(static_cast<uint8_t>(e.extended));
    }
    if (e.extended & 0x10) wire.int32(5);  // the error code after the io-error flag
    if (e.shared >= 0) wire.byte(static_cast<uint8_t>(e.shared));
    if (flags & 0x40) {
      protocol >= 30 ? wire.varint(static_cast<int32_t>(sent.size())) : wire.int32(static_cast<int32_t>(sent.size()));
    } else {
      wire.byte(static_cast<uint8_t>(sent.size()));
    }
    wire.bytes(sent);
    if (protocol >= 30) {
      wire.varlong(e.size, 3);
    } else if (e.size > INT32_MAX || e.size < INT32_MIN) {
      // The -1 announces a 64-bit size, low word first: 5000000000 goes as -1, 0x2A05F200, 1.
      wire.int32(-1).int32(static_cast<int32_t>(e.size & 0xFFFFFFFF)).int32(static_cast<int32_t>(e.size >> 32));
    } else {
      wire.int32(static_cast<int32_t>(e.size));
    }
    // 0x80 leaves the time out and 0x02 the mode; the reader then reuses the previous entry's.
    if (!(flags & 0x80)) protocol >= 30 ? wire.varlong(e.mtime, 4) : wire.int32(static_cast<int32_t>(e.mtime));
    if (!(flags & 0x02)) wire.int32(static_cast<int32_t>(e.mode));
    if ((e.mode & 0xA000) == 0xA000) {
      protocol >= 30 ? wire.varint(static_cast<int32_t>(e.target.size()))
                     : wire.int32(static_cast<int32_t>(e.target.size()));
      wire.bytes(e.target);
    }
  }
  if (varintFlags) {
    wire.varint(0).varint(endError);
    return wire.str();
  }
  wire.byte(0);
  if (protocol < 30) wire.int32(0);
  return wire.str();
}

std::string fileChecksum(const std::string& data, int protocol, int32_t seed) {
  rsync::FileDigest digest(rsync::versionChecksum(protocol), seed);
  digest.update(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
  uint8_t sum[16];
  digest.finish(sum);
  // The length is given because a digest may contain zero bytes.
  return std::string(reinterpret_cast<char*>(sum), 16);
}

}  // namespace testing_util
