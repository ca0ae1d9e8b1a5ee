// "zlibx": raw deflate, reset for each file. The sender ends each run of
// data with a sync flush and leaves out the flush's last four bytes (an
// empty stored block, 00 00 ff ff); they are added back here, since the
// next data begins where that block ends.
#include <zlib.h>

#include "rsync/engine/data_decompressor.h"

namespace rsync {

namespace {

const uint8_t kSyncTail[4] = {0x00, 0x00, 0xff, 0xff};

class ZlibDecompressor : public DataDecompressor {
 public:
  ZlibDecompressor() { ready_ = inflateInit2(&stream_, -15) == Z_OK; }
  ~ZlibDecompressor() override {
    if (ready_) inflateEnd(&stream_);
  }
  void startFile() override {
    if (ready_) ready_ = inflateReset(&stream_) == Z_OK;
    ended_ = false;
    outputFull_ = false;
    stream_.avail_in = 0;
  }
  void feed(const uint8_t* data, int32_t length) override {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(length);
  }
  void endOfData() override { feed(kSyncTail, 4); }
  int32_t take(uint8_t* out, int32_t capacity) override {
    // A long match may still be copying when the input is used up.
    while (stream_.avail_in > 0 || outputFull_) {
      if (!ready_) return -1;
      // A stream the sender never ends has nothing after its end.
      if (ended_) return -1;
      stream_.next_out = out;
      stream_.avail_out = static_cast<uInt>(capacity);
      uInt before = stream_.avail_in;
      int result = inflate(&stream_, Z_SYNC_FLUSH);
      int32_t produced = capacity - static_cast<int32_t>(stream_.avail_out);
      outputFull_ = stream_.avail_out == 0;
      if (result == Z_STREAM_END) {
        ended_ = true;
        outputFull_ = false;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        return -1;
      }
      if (produced > 0) return produced;
      if (stream_.avail_in == before) return stream_.avail_in > 0 ? -1 : 0;
    }
    return 0;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
  bool outputFull_ = false;
};

}  // namespace

std::unique_ptr<DataDecompressor> makeZlibDecompressor() { return std::make_unique<ZlibDecompressor>(); }

}  // namespace rsync
