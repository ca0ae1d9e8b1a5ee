// zstd: one stream for the whole session (only its first data begins with
// a frame), flushed by the sender at each token.
#include <zstd.h>

#include "rsync/engine/data_decompressor.h"

namespace rsync {

namespace {

// The sender's level 3 uses windows up to 2 MiB; a frame asking for more
// than this is refused rather than given the memory.
const int kWindowLogMax = 23;

class ZstdDecompressor : public DataDecompressor {
 public:
  ZstdDecompressor() : context_(ZSTD_createDCtx()) {
    if (context_ != nullptr) ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kWindowLogMax);
  }
  ~ZstdDecompressor() override { ZSTD_freeDCtx(context_); }
  void feed(const uint8_t* data, int32_t length) override {
    input_ = {data, static_cast<size_t>(length), 0};
    mayHoldMore_ = true;
  }
  int32_t take(uint8_t* out, int32_t capacity) override {
    if (context_ == nullptr) return -1;
    // Output may wait inside the context after the input is used up.
    while (mayHoldMore_) {
      ZSTD_outBuffer output = {out, static_cast<size_t>(capacity), 0};
      size_t before = input_.pos;
      size_t result = ZSTD_decompressStream(context_, &output, &input_);
      if (ZSTD_isError(result)) return -1;
      mayHoldMore_ = input_.pos < input_.size || output.pos == output.size;
      if (output.pos > 0) return static_cast<int32_t>(output.pos);
      if (input_.pos == before) return mayHoldMore_ ? -1 : 0;
    }
    return 0;
  }

 private:
  ZSTD_DCtx* context_;
  ZSTD_inBuffer input_{nullptr, 0, 0};
  bool mayHoldMore_ = false;
};

}  // namespace

std::unique_ptr<DataDecompressor> makeZstdDecompressor() { return std::make_unique<ZstdDecompressor>(); }

}  // namespace rsync
