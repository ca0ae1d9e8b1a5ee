// Block length rule, the rolling weak checksum and the strong digests.
#pragma once

#include <cstdint>
#include <memory>

#include "rsync/base/digest.h"
#include "rsync/engine/negotiation.h"

namespace rsync {

// The largest block length a request ever asks for.
const int32_t kMaxBlockLength = 131072;
// The longest strong sum of any transfer checksum.
const int32_t kMaxStrongLength = 16;

int32_t computeBlockLength(int64_t fileSize);
// Bytes are taken as signed values.
uint32_t weakChecksum(const uint8_t* data, int32_t length);

// The checksum of a protocol version when nothing is negotiated: MD5 from
// 30, seeded MD4 below.
TransferChecksum versionChecksum(int32_t protocolVersion);

// A block's strong sum, checksumLength(checksum) bytes into out. MD4 and
// MD5 take the seed's 4 bytes (little-endian) after the data (negotiated
// MD5 before it); the xxHash
// sums take the seed as theirs and give their value little-endian (xxh128:
// the low 64 bits first).
void strongChecksum(const uint8_t* data, int32_t length, int32_t seed, TransferChecksum checksum,
                    uint8_t out[kMaxStrongLength]);

// The whole-file digest: seeded MD4 (seed first) under 29, plain MD5 under
// 30 and as negotiated, the xxHash sums with seed 0. checksumLength(checksum) bytes.
class FileDigest {
 public:
  FileDigest(TransferChecksum checksum, int32_t seed);
  ~FileDigest();
  void update(const uint8_t* data, int32_t length);
  void finish(uint8_t out[kMaxStrongLength]);

 private:
  struct XxhState;
  TransferChecksum checksum_;
  Digest digest_;
  std::unique_ptr<XxhState> xxh_;
};

}  // namespace rsync
