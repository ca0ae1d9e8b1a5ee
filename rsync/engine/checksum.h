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

// How many bytes of each block's strong sum a request carries: enough that
// a false match anywhere in the file (weak and strong prefix alike) is
// about a one-in-65536 event under uniform sums; at least 2, at most the
// checksum's length. A false match costs only a retry: the whole-file
// check sees it, and the retry asks with whole sums.
int32_t strongSumLength(int64_t fileSize, int64_t blockCount, TransferChecksum checksum);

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
