// The block index of a file, what a client needs to find which parts of
// the new file it already has: the file cut into blocks of one length (the
// last one shorter), and for each block its rolling weak sum (rsync's, as
// weakChecksum computes it) and a strong sum (XXH3-128 with seed 0,
// little-endian, low 64 bits first, as strongChecksum gives it for
// xxh128). The block length follows the file's size (computeBlockLength).
//
// Its bytes, all numbers little-endian:
//   "MVBLKIX1"                      8 bytes
//   file size                       8 bytes, signed, >= 0
//   block length                    4 bytes, 1 .. kMaxBlockLength
//   per block: weak sum 4 bytes, strong sum 16 bytes
// and nothing after: the block count is the file size divided by the
// block length, rounded up (a zero-byte file has the rule's length for 0,
// 700, and no block). An index is named by the SHA-256 of its file,
// and its own SHA-256 is signed in the block list (signing/block_list.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

constexpr size_t kStrongSumLength = 16;
constexpr size_t kBlockIndexHeaderLength = 20;
constexpr size_t kBlockIndexEntryLength = 4 + kStrongSumLength;

struct BlockIndex {
  int64_t fileSize = 0;
  int32_t blockLength = 0;
  std::vector<uint32_t> weak;
  std::vector<std::array<uint8_t, kStrongSumLength>> strong;

  int64_t blockCount() const { return static_cast<int64_t>(weak.size()); }
  // Block i's offset and length in the file.
  int64_t blockOffset(int64_t i) const { return i * blockLength; }
  int32_t blockSize(int64_t i) const;
};

// The index of a file read in order, piece by piece.
class BlockIndexBuilder {
 public:
  explicit BlockIndexBuilder(int64_t fileSize);
  void update(const uint8_t* data, size_t length);
  // The index's bytes, once; the data given must have been fileSize bytes
  // (std::logic_error otherwise).
  std::string finish();

 private:
  void addBlock(const uint8_t* data, int32_t length);

  int64_t fileSize_;
  int32_t blockLength_;
  int64_t given_ = 0;
  std::string out_;
  std::vector<uint8_t> pending_;  // a block not yet whole
};

// The size in bytes of the index of a file of fileSize bytes.
int64_t blockIndexSize(int64_t fileSize);

// Reads an index that must describe a file of fileSize bytes. False, with
// the problem in error (Portuguese), for anything else. Never raises.
bool parseBlockIndex(std::string_view bytes, int64_t fileSize, BlockIndex& out, std::string& error);

}  // namespace http
