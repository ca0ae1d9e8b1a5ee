// One file's tokens as the server sends them: literal data and references
// to blocks of the basis, up to the end token. Without compression each
// token is an int32 (a length of literal data that follows, the negated
// block number minus one, or 0 for the end). With compression each is a
// flag byte:
//   0x00           the end;
//   0x40 | len>>8  len & 0xff, then len bytes of compressed data;
//   0x20, 0x21     a block by its int32 number; 0x21 adds a run;
//   0x80 | rel     the block rel after the last one named (0 again at each
//                  file's start); 0xc0 | rel adds a run.
// A run is a little-endian 16-bit count of the blocks that follow the one
// named, one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rsync {

struct Session;

struct Token {
  enum class Kind { kEnd, kData, kBlock };
  Kind kind;
  // kData: this many bytes of literal data are at the start of the
  // session's block buffer (possibly none: compressed data that gave no
  // output yet).
  int32_t length = 0;
  // kBlock: the basis block, from 0.
  int64_t block = 0;
};

class TokenReader {
 public:
  virtual ~TokenReader() = default;
  // The next token. Literal data comes in pieces of at most the block
  // buffer's size, whatever length the server names. Each call reads at
  // most one token from the wire, so the caller sees cancels and progress
  // between them. Counts what it reads in the report's wireBytes. Raises a
  // fatal error (RSYNC_COMPRESS) for compressed data that does not
  // decompress or a flag the format does not have.
  virtual Token next() = 0;
};

// The reader of the next file's tokens, for the session's compression.
// name is the file's, for the messages.
std::unique_ptr<TokenReader> makeTokenReader(Session& session, const std::string& name);

}  // namespace rsync
