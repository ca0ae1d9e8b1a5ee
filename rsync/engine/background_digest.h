// The whole-file digest computed on a helper thread, so that hashing a large
// file overlaps with receiving and writing it. Memory is bounded: a few
// fixed slots, and update() waits when the helper falls behind.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "rsync/engine/checksum.h"
#include "rsync/engine/content_check.h"

namespace rsync {

class BackgroundDigest {
 public:
  // also, when set, is fed the same bytes on the helper thread.
  BackgroundDigest(TransferChecksum checksum, int32_t seed, FileDataCheck* also = nullptr);
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;
  // Stops the helper; the digest is then of no use.
  ~BackgroundDigest();

  // Copies the bytes; the caller may reuse its buffer at once.
  void update(const uint8_t* data, int32_t length);
  // Waits for the helper and gives the digest of everything updated.
  void finish(uint8_t out[kMaxStrongLength]);

 private:
  static constexpr int kSlots = 4;
  static constexpr int32_t kSlotSize = 256 * 1024;

  void submitFilledSlot();
  void hashLoop();
  void stop();

  FileDigest digest_;
  FileDataCheck* also_;
  std::array<std::vector<uint8_t>, kSlots> slots_;
  std::array<int32_t, kSlots> lengths_{};
  int filling_ = 0;         // the slot update() writes into
  int32_t fillLength_ = 0;  // bytes in it
  int next_ = 0;            // the slot the helper hashes next
  int queued_ = 0;          // slots handed over and not yet hashed
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread helper_;
};

}  // namespace rsync
