/*
 * Hashes a stream on a helper thread through a ring of slots. update() fills a slot and queues it
 * when full; hashLoop() takes the slots in the same order, and queued_, guarded by mutex_, decides
 * which side owns a slot. finish() queues the partly filled slot, lets the helper drain the ring
 * and joins it, so it is called once, after the last update().
 */
#include "rsync/engine/background_digest.h"

#include <algorithm>
#include <cstring>

namespace rsync {

BackgroundDigest::BackgroundDigest(TransferChecksum checksum, int32_t seed, FileDataCheck* also)
    : digest_(checksum, seed), also_(also) {
  for (std::vector<uint8_t>& slot : slots_) slot.resize(kSlotSize);
  helper_ = std::thread([this] { hashLoop(); });
}

BackgroundDigest::~BackgroundDigest() { stop(); }

void BackgroundDigest::update(const uint8_t* data, int32_t length) {
  while (length > 0) {
    int32_t n = std::min(length, kSlotSize - fillLength_);
    std::memcpy(slots_[filling_].data() + fillLength_, data, static_cast<size_t>(n));
    fillLength_ += n;
    data += n;
    length -= n;
    if (fillLength_ == kSlotSize) submitFilledSlot();
  }
}

void BackgroundDigest::submitFilledSlot() {
  std::unique_lock<std::mutex> lock(mutex_);
  lengths_[filling_] = fillLength_;
  ++queued_;
  changed_.notify_all();
  // The next slot is free once fewer than all slots wait for the helper.
  changed_.wait(lock, [this] { return queued_ < kSlots; });
  filling_ = (filling_ + 1) % kSlots;
  fillLength_ = 0;
}

void BackgroundDigest::hashLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return queued_ > 0 || stopping_; });
    if (queued_ == 0) return;
    int slot = next_;
    lock.unlock();
    // Hashed without the lock, so update() can fill another slot meanwhile; this one stays counted
    // in queued_ until it is done and is not overwritten.
    digest_.update(slots_[slot].data(), lengths_[slot]);
    if (also_ != nullptr) also_->update(slots_[slot].data(), static_cast<size_t>(lengths_[slot]));
    lock.lock();
    next_ = (next_ + 1) % kSlots;
    --queued_;
    changed_.notify_all();
  }
}

void BackgroundDigest::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (helper_.joinable()) helper_.join();
}

void BackgroundDigest::finish(uint8_t out[kMaxStrongLength]) {
  if (fillLength_ > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    lengths_[filling_] = fillLength_;
    // No wait is needed here: submitFilledSlot() returns only once a slot is free.
    ++queued_;
    fillLength_ = 0;
    changed_.notify_all();
  }
  stop();  // the helper hashes what is queued, then ends
  digest_.finish(out);
}

}  // namespace rsync
