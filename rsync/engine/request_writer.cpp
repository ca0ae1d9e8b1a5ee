#include "rsync/engine/request_writer.h"

#include <algorithm>
#include <vector>

#include "rsync/engine/block_hasher.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/session.h"

namespace rsync {

namespace {

const int16_t kItemTransfer = static_cast<int16_t>(0x8000);
// Blocks are read and hashed this much at a time.
const int64_t kBatchBytes = 1024 * 1024;
// From this size on, a second core helps with the block sums.
const int64_t kSharedHashingMinimum = 8 * 1024 * 1024;

void writeSumHead(Stream& stream, int32_t count, int32_t blockLength, int32_t checksumLength, int32_t remainder) {
  stream.writeInt32(count);
  stream.writeInt32(blockLength);
  stream.writeInt32(checksumLength);
  stream.writeInt32(remainder);
}

}  // namespace

bool sendBlockChecksums(Session& session, LocalFolder& folder, const std::string* basisName, int32_t fileIndex,
                        bool wholeSums) {
  Stream& stream = *session.stream;
  if (session.protocolVersion >= 30) {
    stream.writeNdx(fileIndex);
  } else {
    stream.writeInt32(fileIndex);
  }
  stream.writeInt16(kItemTransfer);
  File basis;
  if (basisName == nullptr || !folder.openForReading(*basisName, basis, false)) {
    writeSumHead(stream, 0, 0, 0, 0);
    return false;
  }
  int64_t size = basis.size();
  int32_t blockLength = computeBlockLength(size);
  int64_t lastIndex = (size - 1) / blockLength;
  int64_t count = lastIndex + 1;
  auto remainder = static_cast<int32_t>(size - lastIndex * blockLength);
  int32_t strongLength = wholeSums ? checksumLength(session.checksum) : strongSumLength(size, count, session.checksum);
  writeSumHead(stream, static_cast<int32_t>(count), blockLength, strongLength, remainder);
  // Whole batches of blocks are read at once; a large basis is hashed on two
  // cores.
  int64_t batchBlocks = std::max<int64_t>(1, kBatchBytes / blockLength);
  BlockHasher hasher(session.checksumSeed, session.checksum, size >= kSharedHashingMinimum, strongLength);
  std::vector<uint8_t>& data = session.basisBatch;
  std::vector<uint8_t>& sums = session.sumsBatch;
  // Grown as needed, never shrunk: a batch is at most about a MiB.
  auto batchBytes = static_cast<size_t>(std::min<int64_t>(batchBlocks, count) * blockLength);
  auto batchSums = static_cast<size_t>(std::min<int64_t>(batchBlocks, count) * hasher.sumLength());
  if (data.size() < batchBytes) data.resize(batchBytes);
  if (sums.size() < batchSums) sums.resize(batchSums);
  for (int64_t block = 0; block < count; block += batchBlocks) {
    stream.checkCancel();
    int64_t blocks = std::min(batchBlocks, count - block);
    int64_t wanted = std::min<int64_t>(blocks * blockLength, size - block * blockLength);
    int64_t got = 0;
    // A basis that shrank since it was measured gives short or empty
    // blocks, whose sums the server will simply not match.
    while (got < wanted) {
      int32_t n = basis.read(data.data() + got, static_cast<int32_t>(std::min<int64_t>(wanted - got, 1 << 30)));
      if (n <= 0) break;
      got += n;
    }
    hasher.hash(data.data(), got, blockLength, blocks, sums.data());
    stream.write(sums.data(), static_cast<int32_t>(blocks * hasher.sumLength()));
  }
  return true;
}

}  // namespace rsync
