#include "rsync/engine/file_receiver.h"

#include <algorithm>
#include <cstring>

#include <optional>

#include "rsync/base/log.h"
#include "rsync/base/saturating.h"
#include "rsync/engine/background_digest.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/client.h"
#include "rsync/engine/partial_file.h"

namespace rsync {

namespace {

// From this size on, the digest is computed on a second core.
const int64_t kBackgroundDigestMinimum = 8 * 1024 * 1024;

// Gathers the many small pieces of a file into large writes. Remembers a
// failed write; the file layer has reported it and closed the file.
class GatheringWriter {
 public:
  static constexpr int32_t kSize = 256 * 1024;
  // buffer is the client's, kept from file to file: a fresh one each time
  // would cost its clearing for every small file.
  GatheringWriter(File& file, std::vector<uint8_t>& buffer) : file_(file), buffer_(buffer) {
    if (buffer_.size() < static_cast<size_t>(kSize)) buffer_.resize(kSize);
  }
  // Also when the transfer is interrupted: what was received belongs in the
  // partial file.
  ~GatheringWriter() { flush(); }
  void write(const uint8_t* data, int32_t length) {
    if (length >= kSize) {
      flush();
      if (!failed_ && file_.write(data, length) != length) failed_ = true;
      return;
    }
    if (length > kSize - used_) flush();
    std::memcpy(buffer_.data() + used_, data, static_cast<size_t>(length));
    used_ += length;
  }
  void flush() {
    if (used_ > 0 && !failed_ && file_.write(buffer_.data(), used_) != used_) failed_ = true;
    used_ = 0;
  }
  bool failed() const { return failed_; }

 private:
  File& file_;
  std::vector<uint8_t>& buffer_;
  int32_t used_ = 0;
  bool failed_ = false;
};

void logProgress(const std::string& name, int64_t written, int64_t fileSize) {
  if (logThreshold.load(std::memory_order_relaxed) > LOG_INFO) return;
  LogRecord("RSYNC_DOWNLOAD", LOG_INFO, LogKind::kProgress) << name << " " << written << "/" << fileSize;
}

}  // namespace

FileReceiver::Outcome FileReceiver::receive(const std::string* basisName, const std::string& name, int64_t fileSize,
                                            FileDataCheck* check) {
  Stream* stream = client_.stream.get();
  auto itemFlags = static_cast<uint16_t>(stream->readInt16());
  if ((itemFlags & 0x8000) == 0) {
    raiseFatal(LogRecord("RSYNC_IFLAGS", LOG_FATAL)
               << "Arquivo '" << name << "' não transmitido pois iflags é " << static_cast<uint32_t>(itemFlags));
  }
  RSYNC_LOG(LOG_INFO, "RSYNC_DOWNLOAD") << "Atualizando " << name;
  int32_t blockCount = stream->readInt32();
  int32_t blockLength = stream->readInt32();
  stream->readInt32();  // checksum length
  stream->readInt32();  // remainder
  // We never ask for more than this; a larger echo is not a real server.
  if (blockLength < 0 || blockLength > kMaxBlockLength) {
    raiseFatal(LogRecord("RSYNC_BLOCK", LOG_FATAL)
               << "Tamanho de bloco inválido recebido para '" << name << "': " << blockLength);
  }
  client_.growBlockBuffer(blockLength);
  std::vector<uint8_t>& blockBuffer = client_.blockBuffer;
  int32_t blockBufferSize = client_.blockBufferSize;

  File work;
  folder_.remove(kWorkFileName, false);  // a fresh one, so nothing planted there is written through
  if (!folder_.createNewFile(kWorkFileName, work)) {
    raiseFatal("RSYNC_OPEN", "Operação abortada devido a um erro de abertura");
  }
  File basis;
  if (blockCount != 0) {
    if (basisName == nullptr || !folder_.openForReading(*basisName, basis, false)) {
      raiseFatal(LogRecord("RSYNC_BASE", LOG_FATAL)
                 << "Arquivo local desapareceu enquanto era transferido '" << name << "'");
    }
  }

  FileDigest digest(client_.protocolVersion, client_.checksumSeed);
  std::optional<BackgroundDigest> background;
  if (fileSize >= kBackgroundDigestMinimum) background.emplace(client_.protocolVersion, client_.checksumSeed, check);
  int64_t written = 0;
  const int64_t limit = check != nullptr ? fileSize : saturatingAdd(fileSize, blockLength);
  bool oversized = false;
  int64_t tokens = 0;
  int64_t previousBlock = -2;
  GatheringWriter writer(work, client_.writeBuffer);
  auto store = [&](const uint8_t* data, int32_t length) {
    if (length <= 0) return;
    if (length > limit - written) {
      oversized = true;
      return;
    }
    writer.write(data, length);
    if (background) {
      background->update(data, length);
    } else {
      digest.update(data, length);
      if (check != nullptr) check->update(data, static_cast<size_t>(length));
    }
    written += length;
    *client_.receivedBytesCounter += length;
  };

  int32_t token = stream->readInt32();
  while (token != 0) {
    if (token > 0) {
      // Literal data in pieces: the server's length never sizes a buffer.
      int32_t left = token;
      while (left > 0 && !oversized) {
        int32_t piece = std::min(left, blockBufferSize);
        stream->read(blockBuffer.data(), piece);
        store(blockBuffer.data(), piece);
        left -= piece;
      }
      *client_.wireBytesCounter += static_cast<int64_t>(token) + 4;
    } else {
      int64_t block = -(static_cast<int64_t>(token) + 1);
      if (basis.isOpen()) {
        if (previousBlock != block - 1) basis.seek(block * blockLength);
        int32_t n = basis.read(blockBuffer.data(), blockLength);
        store(blockBuffer.data(), n);
        previousBlock = block;
      }
      *client_.wireBytesCounter += 4;
    }
    if (oversized) {
      RSYNC_LOG(LOG_ERROR, "RSYNC_OVERSIZE") << "O servidor enviou para '" << name
                                             << "' mais dados que o tamanho listado (" << fileSize << " bytes)";
      return Outcome::kOversized;
    }
    if (tokens % 100 == 0) logProgress(name, written, fileSize);
    ++tokens;
    if (client_.observer != nullptr) client_.observer->fileProgress(written);
    // A fast server may never leave the stream waiting, where it looks at
    // the cancel flag.
    stream->checkCancel();
    token = stream->readInt32();
  }
  if (tokens % 100 != 0) logProgress(name, written, fileSize);

  uint8_t local[16];
  if (background) {
    background->finish(local);
  } else {
    digest.finish(local);
  }
  writer.flush();
  uint8_t remote[16];
  stream->read(remote, 16);
  *client_.wireBytesCounter += 16;
  basis.close();
  work.close();
  if (std::memcmp(local, remote, 16) != 0) {
    RSYNC_LOG(LOG_ERROR, "RSYNC_CHECKSUM") << "Falha ao transferir '" << name << "': erro de checksum";
    return Outcome::kFailed;
  }
  // The data matched, but not all of it reached the disk (the file layer
  // has said why): the file must not replace its target.
  if (writer.failed()) return Outcome::kFailed;
  // The server sent what it meant to send; asking it again gives the same.
  if (check != nullptr && !check->matches()) return Outcome::kWrongContent;
  return Outcome::kGood;
}

}  // namespace rsync
