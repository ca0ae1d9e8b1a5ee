// Reading one file's answer and rebuilding it into the work file from
// literal data and blocks of the basis.
#include <algorithm>
#include <cstring>

#include "rsync/checksum.h"
#include "rsync/client.h"
#include "rsync/file.h"
#include "rsync/log.h"

namespace rsync {

namespace {

void logProgress(const std::string& name, int64_t written, int64_t fileSize) {
  RSYNC_LOG(LOG_INFO, "RSYNC_DOWNLOAD") << name << " " << written << "/" << fileSize;
}

}  // namespace

bool Client::receiveFile(const std::string* basisPath, const std::string& name, const std::string& workPath,
                         int64_t fileSize) {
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
  growBlockBuffer(blockLength);

  File work;
  if (!work.open(workPath, true, true)) {
    raiseFatal("RSYNC_OPEN", "Operação abortada devido a um erro de abertura");
  }
  File basis;
  if (blockCount != 0) {
    if (basisPath == nullptr || !basis.open(*basisPath, false, false)) {
      raiseFatal(LogRecord("RSYNC_BASE", LOG_FATAL)
                 << "Arquivo local desapareceu enquanto era transferido '" << name << "'");
    }
  }

  FileDigest digest(protocolVersion, checksumSeed);
  int64_t written = 0;
  int64_t tokens = 0;
  int64_t previousBlock = -2;
  bool writeFailed = false;
  auto store = [&](const uint8_t* data, int32_t length) {
    if (length <= 0) return;
    if (!writeFailed && work.write(data, length) != length) writeFailed = true;
    digest.update(data, length);
    written += length;
    *receivedBytesCounter += length;
  };

  int32_t token = stream->readInt32();
  while (token != 0) {
    if (token > 0) {
      // Literal data in pieces: the server's length never sizes a buffer.
      int32_t left = token;
      while (left > 0) {
        int32_t piece = std::min(left, blockBufferSize);
        stream->read(blockBuffer.data(), piece);
        store(blockBuffer.data(), piece);
        left -= piece;
      }
      *wireBytesCounter += static_cast<int64_t>(token) + 4;
    } else {
      int64_t block = -(static_cast<int64_t>(token) + 1);
      if (basis.isOpen()) {
        if (previousBlock != block - 1) basis.seek(block * blockLength);
        int32_t n = basis.read(blockBuffer.data(), blockLength);
        store(blockBuffer.data(), n);
        previousBlock = block;
      }
      *wireBytesCounter += 4;
    }
    if (tokens % 100 == 0) logProgress(name, written, fileSize);
    ++tokens;
    token = stream->readInt32();
  }
  if (tokens % 100 != 0) logProgress(name, written, fileSize);

  uint8_t local[16];
  digest.finish(local);
  uint8_t remote[16];
  stream->read(remote, 16);
  *wireBytesCounter += 16;
  basis.close();
  work.close();
  if (std::memcmp(local, remote, 16) != 0) {
    RSYNC_LOG(LOG_ERROR, "RSYNC_CHECKSUM") << "Falha ao transferir '" << name << "': erro de checksum";
    return false;
  }
  // The data matched, but not all of it reached the disk (the file layer
  // has said why): the file must not replace its target.
  return !writeFailed;
}

}  // namespace rsync
