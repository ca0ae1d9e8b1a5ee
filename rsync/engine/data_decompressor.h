// Decompresses the file data of a compressed transfer. The server's data
// comes in data tokens of at most kMaxDataToken bytes; the output is taken
// in pieces of the caller's size, so data that expands without end never
// needs more memory than one piece.
#pragma once

#include <cstdint>
#include <memory>

#include "rsync/engine/negotiation.h"

namespace rsync {

// The data token's length field has 14 bits.
constexpr int32_t kMaxDataToken = 0x3fff;

class DataDecompressor {
 public:
  virtual ~DataDecompressor() = default;
  // A file's tokens begin. zlib's stream starts afresh with each file;
  // zstd's runs on through the whole session.
  virtual void startFile() {}
  // The bytes of one data token, kept until taken out; the output of the
  // previous input was all taken.
  virtual void feed(const uint8_t* data, int32_t length) = 0;
  // A token other than data follows data: the sender flushed its stream.
  virtual void endOfData() {}
  // Up to capacity bytes of output into out; 0 when the input fed so far
  // gives no more; -1 when the data is not valid.
  virtual int32_t take(uint8_t* out, int32_t capacity) = 0;
};

// Null for kNone and for a compression this build lacks.
std::unique_ptr<DataDecompressor> makeDataDecompressor(Compression compression);

std::unique_ptr<DataDecompressor> makeZlibDecompressor();
#if LAUNCHER_HAVE_ZSTD
std::unique_ptr<DataDecompressor> makeZstdDecompressor();
#endif
#if LAUNCHER_HAVE_LZ4
std::unique_ptr<DataDecompressor> makeLz4Decompressor();
#endif

}  // namespace rsync
