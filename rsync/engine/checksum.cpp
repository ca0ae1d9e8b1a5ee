#include "rsync/engine/checksum.h"

#include <xxhash.h>

#include <algorithm>

namespace rsync {

namespace {

void seedBytes(int32_t seed, uint8_t out[4]) {
  auto v = static_cast<uint32_t>(seed);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

void littleEndian64(uint64_t value, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// xxh128 as the daemon sends it: the low 64 bits first.
void littleEndian128(XXH128_hash_t hash, uint8_t* out) {
  littleEndian64(hash.low64, out);
  littleEndian64(hash.high64, out + 8);
}

bool isXxh(TransferChecksum checksum) {
  return checksum == TransferChecksum::kXxh64 || checksum == TransferChecksum::kXxh3 ||
         checksum == TransferChecksum::kXxh128;
}

// The digest for MD4 and MD5; the xxHash sums do not use one.
DigestAlgorithm digestFor(TransferChecksum checksum) {
  return checksum == TransferChecksum::kMd4Seeded ? DigestAlgorithm::kMd4 : DigestAlgorithm::kMd5;
}

}  // namespace

int32_t computeBlockLength(int64_t fileSize) {
  if (fileSize < 490000) return 700;
  uint64_t root = 0;
  for (int bit = 31; bit >= 0; --bit) {
    root |= uint64_t{1} << bit;
    if (root * root > static_cast<uint64_t>(fileSize)) root &= ~(uint64_t{1} << bit);
  }
  if (root > static_cast<uint64_t>(kMaxBlockLength)) return kMaxBlockLength;
  return static_cast<int32_t>(root & ~uint64_t{7});
}

uint32_t weakChecksum(const uint8_t* data, int32_t length) {
  uint32_t s1 = 0, s2 = 0;
  // Sixteen bytes at a time without the chain from one byte to the next:
  // s2 gains s1 for each byte plus each byte once for every byte from it
  // to the piece's end. Sums wrap as the byte-by-byte ones do.
  const int32_t kPiece = 16;
  int32_t i = 0;
  for (; i + kPiece <= length; i += kPiece) {
    uint32_t sum = 0, weighted = 0;
    for (int32_t j = 0; j < kPiece; ++j) {
      auto byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[i + j])));
      sum += byte;
      weighted += static_cast<uint32_t>(kPiece - j) * byte;
    }
    s2 += static_cast<uint32_t>(kPiece) * s1 + weighted;
    s1 += sum;
  }
  for (; i < length; ++i) {
    s1 += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[i])));
    s2 += s1;
  }
  return (s2 << 16) | (s1 & 0xFFFF);
}

int32_t strongSumLength(int64_t fileSize, int64_t blockCount, TransferChecksum checksum) {
  auto log2 = [](int64_t value) {
    int32_t bits = 0;
    while (value > 1) {
      value >>= 1;
      ++bits;
    }
    return bits;
  };
  // Positions tried times blocks to match, over the weak sum's 32 bits,
  // with 16 bits to spare.
  int32_t bits = log2(fileSize) + log2(blockCount) - 32 + 16;
  return std::clamp((bits + 7) / 8, 2, checksumLength(checksum));
}

TransferChecksum versionChecksum(int32_t protocolVersion) {
  return protocolVersion >= 30 ? TransferChecksum::kMd5 : TransferChecksum::kMd4Seeded;
}

void strongChecksum(const uint8_t* data, int32_t length, int32_t seed, TransferChecksum checksum,
                    uint8_t out[kMaxStrongLength]) {
  auto size = static_cast<size_t>(length);
  // The seed's bits as the daemon reads them: an unsigned 32-bit value.
  uint64_t xxhSeed = static_cast<uint32_t>(seed);
  switch (checksum) {
    case TransferChecksum::kXxh64:
      littleEndian64(XXH64(data, size, xxhSeed), out);
      return;
    case TransferChecksum::kXxh3:
      littleEndian64(XXH3_64bits_withSeed(data, size, xxhSeed), out);
      return;
    case TransferChecksum::kXxh128:
      littleEndian128(XXH3_128bits_withSeed(data, size, xxhSeed), out);
      return;
    case TransferChecksum::kMd4Seeded:
    case TransferChecksum::kMd5:
    case TransferChecksum::kMd5SeedFirst:
      break;
  }
  uint8_t seedData[4];
  seedBytes(seed, seedData);
  Digest digest(digestFor(checksum));
  if (checksum == TransferChecksum::kMd5SeedFirst) digest.update(seedData, 4);
  digest.update(data, size);
  if (checksum != TransferChecksum::kMd5SeedFirst) digest.update(seedData, 4);
  digest.finish(out);
}

// XXH3's state wants 64-byte alignment: xxHash's own allocation gives it
// from plain malloc, where an aligned new for every file left the heap
// fragmented (half again as much peak memory over 10,000 small files).
struct FileDigest::XxhState {
  XxhState() : xxh3(XXH3_createState()) {}
  XxhState(const XxhState&) = delete;
  XxhState& operator=(const XxhState&) = delete;
  ~XxhState() { XXH3_freeState(xxh3); }
  XXH64_state_t xxh64;
  XXH3_state_t* xxh3;
};

FileDigest::FileDigest(TransferChecksum checksum, int32_t seed) : checksum_(checksum), digest_(digestFor(checksum)) {
  if (checksum == TransferChecksum::kMd4Seeded) {
    uint8_t seedData[4];
    seedBytes(seed, seedData);
    digest_.update(seedData, 4);
  }
  if (!isXxh(checksum)) return;
  xxh_ = std::make_unique<XxhState>();
  if (checksum == TransferChecksum::kXxh64) {
    XXH64_reset(&xxh_->xxh64, 0);
  } else if (checksum == TransferChecksum::kXxh3) {
    XXH3_64bits_reset(xxh_->xxh3);
  } else {
    XXH3_128bits_reset(xxh_->xxh3);
  }
}

FileDigest::~FileDigest() = default;

void FileDigest::update(const uint8_t* data, int32_t length) {
  if (length <= 0) return;
  auto size = static_cast<size_t>(length);
  switch (checksum_) {
    case TransferChecksum::kXxh64:
      XXH64_update(&xxh_->xxh64, data, size);
      return;
    case TransferChecksum::kXxh3:
      XXH3_64bits_update(xxh_->xxh3, data, size);
      return;
    case TransferChecksum::kXxh128:
      XXH3_128bits_update(xxh_->xxh3, data, size);
      return;
    case TransferChecksum::kMd4Seeded:
    case TransferChecksum::kMd5:
    case TransferChecksum::kMd5SeedFirst:
      digest_.update(data, size);
      return;
  }
}

void FileDigest::finish(uint8_t out[kMaxStrongLength]) {
  switch (checksum_) {
    case TransferChecksum::kXxh64:
      littleEndian64(XXH64_digest(&xxh_->xxh64), out);
      return;
    case TransferChecksum::kXxh3:
      littleEndian64(XXH3_64bits_digest(xxh_->xxh3), out);
      return;
    case TransferChecksum::kXxh128:
      littleEndian128(XXH3_128bits_digest(xxh_->xxh3), out);
      return;
    case TransferChecksum::kMd4Seeded:
    case TransferChecksum::kMd5:
    case TransferChecksum::kMd5SeedFirst:
      digest_.finish(out);
      return;
  }
}

}  // namespace rsync
