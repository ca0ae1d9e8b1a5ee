/*
 * Computes the weak and strong sums of consecutive blocks into one output array. With a helper and
 * at least two blocks, hash() hands the upper half to helperLoop() through pending_ and hasWork_,
 * hashes the lower half itself and waits. Both halves run hashBlocks() on separate output ranges,
 * so the hashing needs no lock. There is a single pending_, so only one hash() call may run at a
 * time.
 */
#include "rsync/engine/block_hasher.h"

#include <algorithm>

#include "rsync/engine/checksum.h"

namespace rsync {

BlockHasher::BlockHasher(int32_t seed, TransferChecksum checksum, bool shared, int32_t strongLength)
    : seed_(seed),
      checksum_(checksum),
      strongLength_(strongLength > 0 ? std::min(strongLength, checksumLength(checksum)) : checksumLength(checksum)) {
  if (shared) helper_ = std::thread([this] { helperLoop(); });
}

BlockHasher::~BlockHasher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) helper_.join();
}

void BlockHasher::hash(const uint8_t* data, int64_t length, int32_t blockLength, int64_t blocks, uint8_t* out) {
  if (!helper_.joinable() || blocks < 2) {
    hashBlocks(Batch{data, length, blockLength, blocks, out});
    return;
  }
  int64_t mine = blocks / 2;
  // Five blocks of 700 over 3000 bytes: mine is 2 and split 1400, so the helper gets 3 blocks over
  // 1600 bytes, the last one 200 long.
  int64_t split = std::min(length, mine * blockLength);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = Batch{data + split, length - split, blockLength, blocks - mine, out + mine * sumLength()};
    hasWork_ = true;
  }
  changed_.notify_all();
  hashBlocks(Batch{data, split, blockLength, mine, out});
  std::unique_lock<std::mutex> lock(mutex_);
  // The helper's batch points into the caller's buffers, so returning earlier would let them go
  // while still in use.
  changed_.wait(lock, [this] { return !hasWork_; });
}

void BlockHasher::hashBlocks(const Batch& batch) const {
  uint8_t* out = batch.out;
  for (int64_t block = 0; block < batch.blocks; ++block) {
    int64_t offset = block * batch.blockLength;
    auto n = static_cast<int32_t>(std::clamp<int64_t>(batch.length - offset, 0, batch.blockLength));
    uint32_t weak = weakChecksum(batch.data + offset, n);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(weak >> (8 * i));
    uint8_t strong[kMaxStrongLength];
    strongChecksum(batch.data + offset, n, seed_, checksum_, strong);
    std::copy(strong, strong + strongLength_, out + 4);
    out += sumLength();
  }
}

void BlockHasher::helperLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return hasWork_ || stopping_; });
    if (stopping_) return;
    Batch batch = pending_;
    lock.unlock();
    hashBlocks(batch);
    lock.lock();
    hasWork_ = false;
    changed_.notify_all();
  }
}

}  // namespace rsync
