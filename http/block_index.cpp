/*
 * Writes and reads a compact index of a file's blocks: a header with magic, file size and block
 * length, then a weak and a strong checksum for each block. The builder is told the file size
 * first, takes the content in order in pieces of any length, and hands over the bytes in finish.
 * The parser accepts only bytes that fit the file size it is given. Both sides derive the block
 * length from that size through rsync::computeBlockLength, so a change there makes existing
 * indexes unreadable.
 */
#include "http/block_index.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "rsync/engine/checksum.h"

namespace http {

namespace {

constexpr char kMagic[] = "MVBLKIX1";
constexpr size_t kMagicLength = 8;

// Lowest byte first whatever the host's byte order: 0x1234 in 4 bytes becomes 34 12 00 00.
void putLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t getLittle(const char* data, int bytes) {
  uint64_t value = 0;
  // The cast keeps a byte of 0x80 or more from being sign-extended into the higher bits.
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(data[i]);
  return value;
}

int64_t blockCountOf(int64_t fileSize, int32_t blockLength) {
  // Rounds up without a sum that could overflow: 2500 bytes in blocks of 1000 give 3, and an empty
  // file gives 0.
  return fileSize / blockLength + (fileSize % blockLength != 0 ? 1 : 0);
}

}  // namespace

int32_t BlockIndex::blockSize(int64_t i) const {
  // Only the last block can be shorter: of 2500 bytes in blocks of 1000, the one at offset 2000
  // has 500.
  return static_cast<int32_t>(std::min<int64_t>(blockLength, fileSize - blockOffset(i)));
}

BlockIndexBuilder::BlockIndexBuilder(int64_t fileSize)
    : fileSize_(fileSize), blockLength_(rsync::computeBlockLength(fileSize)) {
  out_.reserve(static_cast<size_t>(blockIndexSize(fileSize)));
  out_.append(kMagic, kMagicLength);
  putLittle(out_, static_cast<uint64_t>(fileSize), 8);
  putLittle(out_, static_cast<uint32_t>(blockLength_), 4);
  pending_.reserve(static_cast<size_t>(blockLength_));
}

// Between calls pending_ holds less than one block. With blocks of 700 and 500 bytes pending, a
// piece of 1000 gives 200 to complete that block, 700 hashed in place and 100 kept.
void BlockIndexBuilder::update(const uint8_t* data, size_t length) {
  given_ += static_cast<int64_t>(length);
  // Whole blocks straight from the caller's buffer; only a block cut
  // between two pieces is copied.
  if (!pending_.empty()) {
    size_t take = std::min(length, static_cast<size_t>(blockLength_) - pending_.size());
    pending_.insert(pending_.end(), data, data + take);
    data += take;
    length -= take;
    if (pending_.size() < static_cast<size_t>(blockLength_)) return;
    addBlock(pending_.data(), blockLength_);
    pending_.clear();
  }
  while (length >= static_cast<size_t>(blockLength_)) {
    addBlock(data, blockLength_);
    data += blockLength_;
    length -= static_cast<size_t>(blockLength_);
  }
  pending_.insert(pending_.end(), data, data + length);
}

std::string BlockIndexBuilder::finish() {
  // The header already carries the promised size, so content of another length would make an index
  // that contradicts itself.
  if (given_ != fileSize_) {
    throw std::logic_error("block index of " + std::to_string(fileSize_) + " bytes given " + std::to_string(given_));
  }
  if (!pending_.empty()) addBlock(pending_.data(), static_cast<int32_t>(pending_.size()));
  pending_.clear();
  // Moves the buffer out, so a builder yields one index only.
  return std::move(out_);
}

void BlockIndexBuilder::addBlock(const uint8_t* data, int32_t length) {
  putLittle(out_, rsync::weakChecksum(data, length), 4);
  uint8_t strong[rsync::kMaxStrongLength];
  // The checksum goes into a buffer of the maximum length; only its first kStrongSumLength bytes
  // enter the index.
  rsync::strongChecksum(data, length, 0, rsync::TransferChecksum::kXxh128, strong);
  out_.append(reinterpret_cast<const char*>(strong), kStrongSumLength);
}

int64_t blockIndexSize(int64_t fileSize) {
  return static_cast<int64_t>(kBlockIndexHeaderLength) +
         blockCountOf(fileSize, rsync::computeBlockLength(fileSize)) * static_cast<int64_t>(kBlockIndexEntryLength);
}

bool parseBlockIndex(std::string_view bytes, int64_t fileSize, BlockIndex& out, std::string& error) {
  // Cleared first and filled only after the last check, so a refusal leaves an empty index, not an
  // earlier one.
  out = BlockIndex{};
  auto refuse = [&](const char* problem) {
    error = std::string("índice de blocos inválido: ") + problem;
    return false;
  };
  if (fileSize < 0) return refuse("tamanho de arquivo negativo");
  // The length first: every later step reads within it, so the work is
  // bounded by the bytes given.
  if (static_cast<int64_t>(bytes.size()) != blockIndexSize(fileSize)) return refuse("tamanho errado");
  if (std::memcmp(bytes.data(), kMagic, kMagicLength) != 0) return refuse("não é um índice de blocos");
  if (getLittle(bytes.data() + 8, 8) != static_cast<uint64_t>(fileSize)) return refuse("tamanho do arquivo diferente");
  const int32_t blockLength = rsync::computeBlockLength(fileSize);
  if (getLittle(bytes.data() + 16, 4) != static_cast<uint32_t>(blockLength)) return refuse("tamanho de bloco errado");
  const int64_t count = blockCountOf(fileSize, blockLength);
  out.fileSize = fileSize;
  out.blockLength = blockLength;
  // The count matches the length checked above, so these allocations stay in proportion to the
  // input.
  out.weak.resize(static_cast<size_t>(count));
  out.strong.resize(static_cast<size_t>(count));
  const char* entry = bytes.data() + kBlockIndexHeaderLength;
  for (int64_t i = 0; i < count; ++i, entry += kBlockIndexEntryLength) {
    out.weak[static_cast<size_t>(i)] = static_cast<uint32_t>(getLittle(entry, 4));
    // The strong sum follows the 4 bytes of the weak one, the order addBlock writes.
    std::memcpy(out.strong[static_cast<size_t>(i)].data(), entry + 4, kStrongSumLength);
  }
  return true;
}

}  // namespace http
