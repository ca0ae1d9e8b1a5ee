#include "rsync/engine/request_writer.h"

#include "rsync/engine/checksum.h"
#include "rsync/engine/client.h"

namespace rsync {

namespace {

const int16_t kItemTransfer = static_cast<int16_t>(0x8000);
const int32_t kStrongLength = 16;

void writeSumHead(Stream& stream, int32_t count, int32_t blockLength, int32_t checksumLength, int32_t remainder) {
  stream.writeInt32(count);
  stream.writeInt32(blockLength);
  stream.writeInt32(checksumLength);
  stream.writeInt32(remainder);
}

}  // namespace

bool sendBlockChecksums(Client& client, LocalFolder& folder, const std::string* basisName, int32_t fileIndex) {
  Stream& stream = *client.stream;
  if (client.protocolVersion >= 30) {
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
  client.growBlockBuffer(blockLength);
  writeSumHead(stream, static_cast<int32_t>(count), blockLength, kStrongLength, remainder);
  uint8_t strong[kStrongLength];
  for (int64_t block = 0; block < count; ++block) {
    stream.checkCancel();
    int32_t n = basis.read(client.blockBuffer.data(), blockLength);
    uint32_t weak = weakChecksum(client.blockBuffer.data(), n);
    stream.writeInt32(static_cast<int32_t>(weak));
    strongChecksum(client.blockBuffer.data(), n, client.checksumSeed, client.protocolVersion, strong);
    stream.write(strong, kStrongLength);
  }
  return true;
}

}  // namespace rsync
