#include "http/block_matcher.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "rsync/engine/checksum.h"
#include "rsync/engine/negotiation.h"

namespace http {

namespace {

constexpr int64_t kWindowBytes = 4 << 20;

int32_t signedByte(uint8_t byte) { return static_cast<int8_t>(byte); }

// The blocks of the index by weak sum, with a bit per hashed weak sum in
// front so that most offsets of changed data cost one memory read.
class WeakTable {
 public:
  explicit WeakTable(const BlockIndex& index) : bits_(kBits / 64, 0) {
    // The short last block is looked for only where it could end the file.
    int64_t fullBlocks = index.blockCount();
    if (fullBlocks > 0 && index.blockSize(fullBlocks - 1) != index.blockLength) --fullBlocks;
    for (int64_t i = 0; i < fullBlocks; ++i) {
      uint32_t weak = index.weak[static_cast<size_t>(i)];
      bits_[slot(weak) / 64] |= uint64_t{1} << (slot(weak) % 64);
      blocks_[weak].push_back(i);
    }
  }
  const std::vector<int64_t>* find(uint32_t weak) const {
    if ((bits_[slot(weak) / 64] >> (slot(weak) % 64) & 1) == 0) return nullptr;
    auto it = blocks_.find(weak);
    return it == blocks_.end() ? nullptr : &it->second;
  }

 private:
  static constexpr uint32_t kBits = 1 << 20;
  static uint32_t slot(uint32_t weak) { return (weak ^ (weak >> 20) ^ (weak >> 8)) & (kBits - 1); }

  std::vector<uint64_t> bits_;
  std::unordered_map<uint32_t, std::vector<int64_t>> blocks_;
};

using Strong = std::array<uint8_t, kStrongSumLength>;

Strong strongOf(const uint8_t* data, int32_t length) {
  uint8_t out[rsync::kMaxStrongLength];
  rsync::strongChecksum(data, length, 0, rsync::TransferChecksum::kXxh128, out);
  Strong strong;
  std::memcpy(strong.data(), out, strong.size());
  return strong;
}

// The local file through a window that slides forward.
class Window {
 public:
  Window(const ReadLocal& read, int32_t blockLength) : read_(read), keep_(blockLength) {
    buffer_.resize(static_cast<size_t>(kWindowBytes + blockLength));
  }
  // Makes [position, position + length) readable if the file has it;
  // false at the file's end.
  bool holds(int64_t position, int32_t length) {
    if (position + length <= start_ + filled_) return true;
    if (ended_) return false;
    // Slide: keep what is at and after position, then fill.
    int64_t drop = std::min<int64_t>(position - start_, filled_);
    std::memmove(buffer_.data(), buffer_.data() + drop, static_cast<size_t>(filled_ - drop));
    start_ += drop;
    filled_ -= drop;
    while (!ended_ && filled_ < static_cast<int64_t>(buffer_.size())) {
      int64_t got = read_(buffer_.data() + filled_, static_cast<int64_t>(buffer_.size()) - filled_);
      if (got <= 0) ended_ = true;
      filled_ += std::max<int64_t>(got, 0);
    }
    return position + length <= start_ + filled_;
  }
  // Reads on to the file's end, keeping at least its last keep bytes.
  void toEnd() {
    while (!ended_) holds(std::max(start_, start_ + filled_ - keep_), keep_ + 1);
  }
  const uint8_t* at(int64_t position) const { return buffer_.data() + (position - start_); }
  int64_t end() const { return start_ + filled_; }

 private:
  const ReadLocal& read_;
  int32_t keep_;
  std::vector<uint8_t> buffer_;
  int64_t start_ = 0;
  int64_t filled_ = 0;
  bool ended_ = false;
};

}  // namespace

int64_t FoundBlocks::count() const {
  return std::count_if(localOffset.begin(), localOffset.end(), [](int64_t offset) { return offset >= 0; });
}

FoundBlocks findBlocks(const BlockIndex& index, const ReadLocal& read) {
  FoundBlocks found;
  found.localOffset.assign(static_cast<size_t>(index.blockCount()), -1);
  if (index.blockCount() == 0) return found;
  const int32_t length = index.blockLength;
  WeakTable table(index);
  Window window(read, length);
  int64_t unfound = index.blockCount();

  // Marks every unfound block with this data's strong sum; true when one
  // had it (a block already found elsewhere counts too: the data is known).
  auto confirm = [&](const std::vector<int64_t>& candidates, int64_t position) {
    Strong strong = strongOf(window.at(position), length);
    bool matched = false;
    for (int64_t block : candidates) {
      if (index.strong[static_cast<size_t>(block)] != strong) continue;
      matched = true;
      if (found.localOffset[static_cast<size_t>(block)] < 0) {
        found.localOffset[static_cast<size_t>(block)] = position;
        --unfound;
      }
    }
    return matched;
  };

  int64_t position = 0;
  bool rolling = false;
  uint32_t s1 = 0, s2 = 0;
  while (unfound > 0 && window.holds(position, length)) {
    const uint8_t* data = window.at(position);
    if (!rolling) {
      uint32_t weak = rsync::weakChecksum(data, length);
      s1 = weak & 0xFFFF;
      s2 = weak >> 16;
      // weakChecksum gives s1 cut to 16 bits; the roll needs only those.
      rolling = true;
    }
    uint32_t weak = (s2 << 16) | (s1 & 0xFFFF);
    const std::vector<int64_t>* candidates = table.find(weak);
    if (candidates != nullptr && confirm(*candidates, position)) {
      position += length;
      rolling = false;
      continue;
    }
    // Reading on may slide the window: the data moves.
    if (!window.holds(position, length + 1)) break;
    data = window.at(position);
    auto out = static_cast<uint32_t>(signedByte(data[0]));
    auto in = static_cast<uint32_t>(signedByte(data[length]));
    s1 = s1 - out + in;
    s2 = s2 - static_cast<uint32_t>(length) * out + s1;
    ++position;
  }

  // The short last block can only be the local file's own end.
  int64_t last = index.blockCount() - 1;
  int32_t lastSize = index.blockSize(last);
  if (found.localOffset[static_cast<size_t>(last)] < 0 && lastSize != length) {
    window.toEnd();
    int64_t tail = window.end() - lastSize;
    if (tail >= 0 && window.holds(tail, lastSize) &&
        rsync::weakChecksum(window.at(tail), lastSize) == index.weak[static_cast<size_t>(last)]) {
      Strong strong = strongOf(window.at(tail), lastSize);
      if (strong == index.strong[static_cast<size_t>(last)]) found.localOffset[static_cast<size_t>(last)] = tail;
    }
  }
  return found;
}

}  // namespace http
