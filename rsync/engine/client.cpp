#include "rsync/base/cancel.h"
#include "rsync/engine/client.h"

#include "rsync/wire/handshake.h"
#include "rsync/base/log.h"

namespace rsync {

Client::Client(IO* transport)
    : remoteShell(dynamic_cast<SSHIO*>(transport) != nullptr),
      io(transport),
      stream(std::make_unique<Stream>(transport, &cancelRequested)),
      blockBuffer(65536),
      totalSizeCounter(&sharedCounter_),
      wireBytesCounter(&sharedCounter_),
      receivedBytesCounter(&sharedCounter_),
      skippedBytesCounter(&sharedCounter_) {}

void Client::growBlockBuffer(int32_t size) {
  if (size <= blockBufferSize) return;
  // The contents need not survive, so there is nothing to copy.
  blockBuffer = std::vector<uint8_t>(static_cast<size_t>(size));
  blockBufferSize = size;
}

std::string Client::buildCommandLine(const std::string& remotePath) const {
  std::string line = remoteCommand + " --server --modify-window=2 " + "--sender ";
  if (bwLimit > 0) line += "--bwlimit=" + formatNumber(bwLimit) + " ";
  line += "--out-format=%n --links --recursive ";
  for (const std::string& directory : linkDestDirs) line += "--link-dest=" + directory + " ";
  line += "-tude. . ";
  if (remotePath.empty()) {
    line += "\"\"";
  } else if (remotePath.find_first_of(" ()") != std::string::npos) {
    line += "\"" + remotePath + "\"";
  } else {
    line += remotePath;
  }
  return line;
}

void Client::startSession(const std::string& remotePath) {
  stream->reset();
  std::string commandLine = buildCommandLine(remotePath);
  io->connect(commandLine.c_str(), &protocolVersion);
  RSYNC_LOG(LOG_DEBUG, "RSYNC_COMMAND") << "rsync command: " << commandLine;

  if (remoteShell) {
    stream->writeInt32(protocolVersion);
    int32_t serverVersion = stream->readInt32();
    if (serverVersion < protocolVersion) protocolVersion = serverVersion;
    if (protocolVersion != 30 && protocolVersion != 29) {
      raiseFatal(LogRecord("RSYNC_VER", LOG_FATAL) << "Servidor somente suporta o protocolo " << protocolVersion);
    }
  } else {
    daemonHandshake(*stream, protocolVersion, commandLine);
  }

  if (protocolVersion >= 30) {
    uint8_t compatibility = stream->readByte();
    if (compatibility & 0x01) {
      raiseFatal("RSYNC_COMPAT", "Servidor demanda recursão incremental de diretório");
    }
  }
  checksumSeed = stream->readInt32();

  stream->startMultiplexing(protocolVersion >= 30);

  // The filter list: each rule with its length, then an empty one.
  for (const std::string& rule : filterRules) {
    stream->writeInt32(static_cast<int32_t>(rule.size()));
    stream->write(rule.data(), static_cast<int32_t>(rule.size()));
  }
  stream->writeInt32(0);
  stream->flush();
}

}  // namespace rsync
