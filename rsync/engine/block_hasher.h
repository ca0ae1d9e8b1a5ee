// The sums of a basis file's blocks, as a request carries them: for each
// block its weak checksum (4 bytes, little-endian) and its strong one
// (checksumLength bytes of the transfer's checksum). A large basis is hashed on two cores: a helper thread takes the
// second half of every batch of blocks while the caller does the first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "rsync/engine/negotiation.h"

namespace rsync {

class BlockHasher {
 public:
  // With shared, a helper thread is started for the life of the object.
  // strongLength: the bytes kept of each strong sum; 0 keeps all of them.
  BlockHasher(int32_t seed, TransferChecksum checksum, bool shared, int32_t strongLength = 0);
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;
  ~BlockHasher();

  // Bytes of one block's sums.
  int32_t sumLength() const { return 4 + strongLength_; }

  // Sums of blocks blocks of blockLength bytes at data into out, sumLength()
  // bytes per block. Only length bytes are there: a block past them is
  // shorter, or empty.
  void hash(const uint8_t* data, int64_t length, int32_t blockLength, int64_t blocks, uint8_t* out);

 private:
  struct Batch {
    const uint8_t* data;
    int64_t length;
    int32_t blockLength;
    int64_t blocks;
    uint8_t* out;
  };
  void hashBlocks(const Batch& batch) const;
  void helperLoop();

  int32_t seed_;
  TransferChecksum checksum_;
  int32_t strongLength_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Batch pending_{};
  bool hasWork_ = false;
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace rsync
