// lz4: each data token is a block of its own, with no dictionary. The
// sender cuts its input at 16383 bytes per block.
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "rsync/engine/data_decompressor.h"

namespace rsync {

namespace {

// Room beyond the sender's 16383 bytes, for a sender that cuts larger.
const int32_t kMaxBlockOutput = 64 * 1024;

class Lz4Decompressor : public DataDecompressor {
 public:
  Lz4Decompressor() : block_(kMaxBlockOutput) {}
  void feed(const uint8_t* data, int32_t length) override {
    size_ = LZ4_decompress_safe(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(block_.data()), length,
                                kMaxBlockOutput);
    taken_ = 0;
  }
  int32_t take(uint8_t* out, int32_t capacity) override {
    if (size_ < 0) return -1;
    int32_t n = std::min(capacity, size_ - taken_);
    std::memcpy(out, block_.data() + taken_, static_cast<size_t>(n));
    taken_ += n;
    return n;
  }

 private:
  std::vector<uint8_t> block_;
  int32_t size_ = 0;
  int32_t taken_ = 0;
};

}  // namespace

std::unique_ptr<DataDecompressor> makeLz4Decompressor() { return std::make_unique<Lz4Decompressor>(); }

}  // namespace rsync
