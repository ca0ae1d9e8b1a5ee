#include "rsync/engine/checksum.h"

namespace rsync {

namespace {

void seedBytes(int32_t seed, uint8_t out[4]) {
  auto v = static_cast<uint32_t>(seed);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

// MD5 from protocol 30, MD4 below.
DigestAlgorithm algorithmFor(int32_t protocolVersion) {
  return protocolVersion >= 30 ? DigestAlgorithm::kMd5 : DigestAlgorithm::kMd4;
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
  for (int32_t i = 0; i < length; ++i) {
    s1 += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[i])));
    s2 += s1;
  }
  return (s2 << 16) | (s1 & 0xFFFF);
}

void strongChecksum(const uint8_t* data, int32_t length, int32_t seed, int32_t protocolVersion, uint8_t out[16]) {
  uint8_t seedData[4];
  seedBytes(seed, seedData);
  Digest digest(algorithmFor(protocolVersion));
  digest.update(data, static_cast<size_t>(length));
  digest.update(seedData, 4);
  digest.finish(out);
}

FileDigest::FileDigest(int32_t protocolVersion, int32_t seed) : digest_(algorithmFor(protocolVersion)) {
  if (protocolVersion < 30) {
    uint8_t seedData[4];
    seedBytes(seed, seedData);
    digest_.update(seedData, 4);
  }
}

void FileDigest::update(const uint8_t* data, int32_t length) {
  if (length > 0) digest_.update(data, static_cast<size_t>(length));
}

void FileDigest::finish(uint8_t out[16]) { digest_.finish(out); }

}  // namespace rsync
