#include "rsync/engine/file_receiver.h"

#include <algorithm>
#include <cstring>

#include <optional>

#include "rsync/base/log.h"
#include "rsync/base/saturating.h"
#include "rsync/engine/background_digest.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/partial_file.h"
#include "rsync/engine/session.h"
#include "rsync/engine/token_reader.h"

namespace rsync {

namespace {

// From this size on, the digest is computed on a second core.
const int64_t kBackgroundDigestMinimum = 8 * 1024 * 1024;

// Gathers the many small pieces of a file into large writes. Remembers a
// failed write; the file layer has reported it and closed the file.
class GatheringWriter {
 public:
  static constexpr int32_t kSize = 256 * 1024;
  // buffer is the session's, kept from file to file: a fresh one each time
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

// A quiet download's files are notes: a log file keeps them.
LogKind fileRecordKind(const Session& session, LogKind kind) {
  return session.options.announceFiles ? kind : LogKind::kNote;
}

void logProgress(const Session& session, const std::string& name, int64_t written, int64_t fileSize) {
  if (logThreshold.load(std::memory_order_relaxed) > LOG_INFO) return;
  LogRecord("RSYNC_DOWNLOAD", LOG_INFO, fileRecordKind(session, LogKind::kProgress))
      << name << " " << written << "/" << fileSize;
}

}  // namespace

// One file's data as it arrives: gathered into the work file, digested (on
// a second core for a large file) and fed to the check, up to a limit.
// While the data is the basis's own blocks in order and the basis is the
// target, nothing is written: an intact file need not be copied.
class FileReceiver::Rebuild {
 public:
  // targetSize is the size of the target when it is the basis, else -1.
  Rebuild(Session& session, File& work, File& basis, int32_t blockLength, int64_t fileSize, int64_t targetSize,
          FileDataCheck* check)
      : check_(check),
        received_(session.report.receivedBytes),
        window_(session.basisWindow),
        digest_(session.checksum, session.checksumSeed),
        limit_(check != nullptr ? fileSize : saturatingAdd(fileSize, blockLength)),
        work_(work),
        basis_(basis),
        blockLength_(blockLength),
        targetSize_(targetSize),
        untouched_(targetSize >= 0),
        writer_(work, session.writeBuffer) {
    if (fileSize >= kBackgroundDigestMinimum) background_.emplace(session.checksum, session.checksumSeed, check);
  }

  // Literal data. False, storing nothing, when length more bytes would pass
  // the limit.
  bool storeLiteral(const uint8_t* data, int32_t length) {
    if (length > 0 && length > limit_ - written_) return false;
    if (untouched_) writeBasisPrefix();
    store(data, length, true);
    return true;
  }
  // A block of the basis (nothing when there is none); false as for
  // storeLiteral.
  bool copyBlock(int64_t block) {
    if (!basis_.isOpen()) return true;
    int64_t offset = block * blockLength_;
    int32_t n = 0;
    const uint8_t* data = basisBlock(offset, n);
    if (n > 0 && n > limit_ - written_) return false;
    if (untouched_ && offset != written_) writeBasisPrefix();
    store(data, n, !untouched_);
    return true;
  }
  // The digest of everything stored, once all of it is written out.
  void finish(uint8_t* digest) {
    // Part of the target is not all of it.
    if (untouched_ && written_ != targetSize_) writeBasisPrefix();
    if (background_) {
      background_->finish(digest);
    } else {
      digest_.finish(digest);
    }
    writer_.flush();
  }
  int64_t written() const { return written_; }
  bool writeFailed() const { return writer_.failed(); }
  bool diskFull() const { return writer_.failed() && isNoSpaceError(work_.failure()); }
  // After finish: the data is the whole target, unwritten.
  bool isTarget() const { return untouched_; }

 private:
  void store(const uint8_t* data, int32_t length, bool write) {
    if (length <= 0) return;
    if (write) writer_.write(data, length);
    if (background_) {
      background_->update(data, length);
    } else {
      digest_.update(data, length);
      if (check_ != nullptr) check_->update(data, static_cast<size_t>(length));
    }
    written_ += length;
    received_ += length;
  }
  // The basis's block at offset, n bytes of it (fewer at its end). Blocks
  // come mostly in order, so the basis is read a window at a time where
  // they do (a block at a time was a system call for every KiB of a small
  // file); a jump elsewhere reads one block, as blocks in any order would
  // otherwise read a window each.
  const uint8_t* basisBlock(int64_t offset, int32_t& n) {
    if (offset < windowStart_ || offset + blockLength_ > windowStart_ + windowLength_) {
      bool inOrder = windowLength_ == 0 || offset == windowStart_ + windowLength_;
      size_t size = inOrder ? std::max<size_t>(kWindowSize, 2 * static_cast<size_t>(blockLength_))
                            : static_cast<size_t>(blockLength_);
      if (window_.size() < size) window_.resize(size);
      if (offset != basisPosition_) basisPosition_ = basis_.seek(offset);
      windowStart_ = offset;
      windowLength_ = 0;
      while (windowLength_ < static_cast<int64_t>(size)) {
        int32_t got = basis_.read(window_.data() + windowLength_, static_cast<int32_t>(size - windowLength_));
        if (got <= 0) break;
        windowLength_ += got;
        basisPosition_ += got;
      }
    }
    n = static_cast<int32_t>(std::clamp<int64_t>(windowStart_ + windowLength_ - offset, 0, blockLength_));
    return window_.data() + (offset - windowStart_);
  }
  // The data departs from the target: what was taken from it unwritten
  // goes into the work file now, and the basis is read as usual.
  void writeBasisPrefix() {
    untouched_ = false;
    if (written_ == 0) return;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(written_, GatheringWriter::kSize)));
    basisPosition_ = basis_.seek(0);
    for (int64_t left = written_; left > 0;) {
      auto piece = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      int32_t n = basis_.read(buffer.data(), piece);
      // The target changed under us: the checksum will tell.
      if (n <= 0) break;
      writer_.write(buffer.data(), n);
      basisPosition_ += n;
      left -= n;
    }
  }

  static constexpr size_t kWindowSize = 256 * 1024;

  FileDataCheck* check_;
  int64_t& received_;
  std::vector<uint8_t>& window_;
  int64_t windowStart_ = 0;
  int64_t windowLength_ = 0;
  FileDigest digest_;
  std::optional<BackgroundDigest> background_;
  const int64_t limit_;
  File& work_;
  File& basis_;
  const int32_t blockLength_;
  const int64_t targetSize_;
  int64_t basisPosition_ = 0;
  int64_t written_ = 0;
  bool untouched_;
  GatheringWriter writer_;
};

int32_t FileReceiver::readSumHead(const std::string& name, int32_t& blockLength) {
  Stream& stream = *session_.stream;
  auto itemFlags = static_cast<uint16_t>(stream.readInt16());
  if ((itemFlags & 0x8000) == 0) {
    raiseFatal(LogRecord("RSYNC_IFLAGS", LOG_FATAL)
               << "Arquivo '" << name << "' não transmitido pois iflags é " << static_cast<uint32_t>(itemFlags));
  }
  // Checking every file, most of them are found intact: "Atualizando"
  // would say otherwise.
  RSYNC_LOG_KIND(LOG_INFO, "RSYNC_DOWNLOAD", fileRecordKind(session_, LogKind::kMessage))
      << (session_.options.checkEveryFile ? "Verificando " : "Atualizando ") << name;
  int32_t blockCount = stream.readInt32();
  blockLength = stream.readInt32();
  stream.readInt32();  // checksum length
  stream.readInt32();  // remainder
  // We never ask for more than this; a larger echo is not a real server.
  if (blockLength < 0 || blockLength > kMaxBlockLength) {
    raiseFatal(LogRecord("RSYNC_BLOCK", LOG_FATAL)
               << "Tamanho de bloco inválido recebido para '" << name << "': " << blockLength);
  }
  return blockCount;
}

void FileReceiver::openFiles(const std::string* basisName, const std::string& name, int32_t blockCount, File& work,
                             File& basis) {
  std::string workName = workFileName(session_.options.reservedFolder);
  folder_.remove(workName, false);  // a fresh one, so nothing planted there is written through
  if (!folder_.createNewFile(workName, work)) {
    raiseFatal("RSYNC_OPEN", "Operação abortada devido a um erro de abertura");
  }
  if (blockCount != 0) {
    if (basisName == nullptr || !folder_.openForReading(*basisName, basis, false)) {
      raiseFatal(LogRecord("RSYNC_BASE", LOG_FATAL)
                 << "Arquivo local desapareceu enquanto era transferido '" << name << "'");
    }
  }
}

FileReceiver::Outcome FileReceiver::readTokens(Rebuild& rebuild, const std::string& name, int64_t fileSize) {
  Stream& stream = *session_.stream;
  std::unique_ptr<TokenReader> reader = makeTokenReader(session_, name);
  int64_t steps = 0;
  for (Token token = reader->next(); token.kind != Token::Kind::kEnd; token = reader->next()) {
    bool stored = true;
    if (token.kind == Token::Kind::kBlock) {
      stored = rebuild.copyBlock(token.block);
    } else if (token.length > 0) {  // compressed data may give nothing yet
      stored = rebuild.storeLiteral(session_.blockBuffer.data(), token.length);
    }
    if (!stored) {
      RSYNC_LOG(LOG_ERROR, "RSYNC_OVERSIZE")
          << "O servidor enviou para '" << name << "' mais dados que o tamanho listado (" << fileSize << " bytes)";
      return Outcome::kOversized;
    }
    // More writes would fail the same way.
    if (rebuild.diskFull()) return Outcome::kDiskFull;
    if (steps % 100 == 0) logProgress(session_, name, rebuild.written(), fileSize);
    ++steps;
    if (session_.options.observer != nullptr) session_.options.observer->fileProgress(rebuild.written());
    // A fast server may never leave the stream waiting, where it looks at
    // the cancel flag.
    stream.checkCancel();
  }
  if (steps % 100 != 0) logProgress(session_, name, rebuild.written(), fileSize);
  return Outcome::kGood;
}

bool FileReceiver::wholeFileChecksumMatches(const uint8_t* local) {
  int32_t length = checksumLength(session_.checksum);
  uint8_t remote[kMaxStrongLength];
  session_.stream->read(remote, length);
  session_.report.wireBytes += length;
  return std::memcmp(local, remote, static_cast<size_t>(length)) == 0;
}

FileReceiver::Outcome FileReceiver::receive(const std::string* basisName, const std::string& name, int64_t fileSize,
                                            FileDataCheck* check) {
  int32_t blockLength = 0;
  int32_t blockCount = readSumHead(name, blockLength);
  session_.growBlockBuffer(blockLength);
  File work;
  File basis;
  openFiles(basisName, name, blockCount, work, basis);
  int64_t targetSize = -1;
  if (basisName != nullptr && *basisName == name) {
    EntryInfo info;
    if (basis.isOpen()) {
      targetSize = basis.size();
    } else if (folder_.inspect(name, info) == Lookup::kFound && info.isRegular()) {
      targetSize = info.size;  // no block asked for: the same only when empty
    }
  }

  Rebuild rebuild(session_, work, basis, blockLength, fileSize, targetSize, check);
  Outcome end = readTokens(rebuild, name, fileSize);
  if (end != Outcome::kGood) return end;
  uint8_t local[kMaxStrongLength];
  rebuild.finish(local);
  if (rebuild.diskFull()) return Outcome::kDiskFull;
  bool matches = wholeFileChecksumMatches(local);
  bool unchanged = rebuild.isTarget();
  basis.close();
  work.close();
  if (!matches) {
    RSYNC_LOG(LOG_ERROR, "RSYNC_CHECKSUM") << "Falha ao transferir '" << name << "': erro de checksum";
    return Outcome::kFailed;
  }
  // The data matched, but not all of it reached the disk (the file layer
  // has said why): the file must not replace its target.
  if (rebuild.writeFailed()) return Outcome::kWriteFailed;
  // The server sent what it meant to send; asking it again gives the same.
  if (check != nullptr && !check->matches()) return Outcome::kWrongContent;
  return unchanged ? Outcome::kUnchanged : Outcome::kGood;
}

}  // namespace rsync
