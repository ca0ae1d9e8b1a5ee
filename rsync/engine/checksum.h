// Block length rule, the rolling weak checksum and the strong digests.
#pragma once

#include <cstdint>

#include "rsync/base/digest.h"

namespace rsync {

// The largest block length a request ever asks for.
const int32_t kMaxBlockLength = 131072;

int32_t computeBlockLength(int64_t fileSize);
// Bytes are taken as signed values.
uint32_t weakChecksum(const uint8_t* data, int32_t length);
// MD5 from protocol 30, MD4 below; the seed's 4 bytes (little-endian) follow
// the data.
void strongChecksum(const uint8_t* data, int32_t length, int32_t seed, int32_t protocolVersion, uint8_t out[16]);

// The whole-file digest: MD5 under 30, MD4 seeded first under 29.
class FileDigest {
 public:
  FileDigest(int32_t protocolVersion, int32_t seed);
  void update(const uint8_t* data, int32_t length);
  void finish(uint8_t out[16]);

 private:
  Digest digest_;
};

}  // namespace rsync
