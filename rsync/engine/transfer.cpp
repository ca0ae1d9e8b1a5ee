// Requests and answers interleaved on one connection, the retry phase, the
// end markers, and the partial files.
#include "rsync/base/error_text.h"
#include "rsync/engine/transfer.h"

#include <cerrno>

#include "rsync/engine/client.h"
#include "rsync/fs/file.h"
#include "rsync/fs/file_util.h"
#include "rsync/base/log.h"
#include "rsync/fs/path_guard.h"

namespace rsync {

// A missing b counts as smaller than any a, even an empty one. With a missing or the sizes equal
// the answer is false, so a tie leaves the target as the basis.
bool isLargerFile(const std::string& a, const std::string& b) {
  bool isDirectory = false;
  int64_t mtime = 0, sizeA = 0, sizeB = 0;
  if (!getFileInfo(a, isDirectory, mtime, sizeA)) return false;
  if (!getFileInfo(b, isDirectory, mtime, sizeB)) return true;
  return sizeA > sizeB;
}

PendingUpdate::PendingUpdate(std::string partial, std::string target, uint32_t entryMode, std::string work,
                             bool isConfined)
    : partialPath(std::move(partial)),
      targetPath(std::move(target)),
      mode(entryMode),
      workPath(std::move(work)),
      confined(isConfined) {}

bool PendingUpdate::commit() {
  if (!confined) return false;
  if (!replaceFile(workPath, targetPath)) {
    // Taken before logging or another file call can change the last error.
    std::string error = lastErrorText();
    RSYNC_LOG(LOG_ERROR, "RSYNC_REPLACE") << "Falha ao substituir '" << targetPath << "': " << error;
    return false;
  }
  // Time and mode are set by path, so they must wait until the new file stands there.
  setModificationTime(targetPath, mtime);
  applyMode(targetPath, mode);
  if (pathExists(partialPath)) removePath(false, partialPath);
  return true;
}

// Relies on commit() leaving nothing at workPath when it succeeds: the comparison is then false
// and no partial file is made. After a failed transfer or commit() the received data is still
// there and replaces a smaller partial file.
PendingUpdate::~PendingUpdate() {
  if (confined && isLargerFile(workPath, partialPath) && replaceFile(workPath, partialPath)) {
    setModificationTime(partialPath, mtime);
    applyMode(partialPath, mode);
  }
  removePath(false, workPath);
}

namespace {

void writeEndMarker(Client& client) {
  if (client.protocolVersion >= 30) {
    client.stream->writeNdx(-1);
  } else {
    client.stream->writeInt32(-1);
  }
}

int32_t readFileIndex(Client& client) {
  return client.protocolVersion >= 30 ? client.stream->readNdx() : client.stream->readInt32();
}

}  // namespace

// Runs up to two phases: the initial requests, then the files whose transfer failed. Each pass of
// the inner loop makes at most one request and handles at most one answer, so the two overlap. A
// file that fails again gets no third try. Returns the number of targets replaced.
int32_t Client::runTransferPhases(const FileList& remote, const std::vector<int32_t>& initialRequests,
                                  const std::string& localRoot, const std::string& workPath) {
  stream->startUnboundedOutput();
  int32_t rebuilt = 0;
  std::vector<int32_t> requests = initialRequests;
  std::vector<int32_t> retries;
  // The server answers only what was asked in the current phase.
  std::vector<uint8_t> requested(remote.size(), 0);

  for (int phase = 0; phase < 2 && !requests.empty(); ++phase) {
    size_t sent = 0;
    bool mayWrite = true;
    for (;;) {
      if (mayWrite && sent < requests.size()) {
        int32_t index = requests[sent];
        const FileEntry& entry = remote[static_cast<size_t>(index)];
        // The owner's read bit, 0400 in octal.
        if (entry.mode & 0x100) {
          std::string target = joinPath(localRoot, entry.name);
          std::string partial = target + ".part";
          std::string basis;
          // A retry does not take the target as its basis: unless the partial file is larger, the
          // basis stays empty and the whole file is asked for.
          if (phase == 0 && pathExists(target)) basis = target;
          if (isLargerFile(partial, target)) basis = partial;
          sendBlockChecksums(basis.empty() ? nullptr : &basis, index);
          requested[static_cast<size_t>(index)] = 1;
        } else {
          RSYNC_LOG(LOG_INFO, "RSYNC_SKIP") << "Ignorado arquivo ilegível '" << entry.name << "'";
        }
        ++sent;
        if (sent == requests.size()) writeEndMarker(*this);
      }
      // While this gives false no new request is made, but answers are still read, so the two
      // sides do not block each other with full buffers.
      mayWrite = stream->tryFlush();
      if (!stream->pollData()) {
        bool moreToProduce = mayWrite && sent < requests.size();
        // Nothing arrived and nothing to produce: wait on the transport
        // instead of spinning.
        if (!moreToProduce) stream->waitForTransport("transfer", !mayWrite, true);
        continue;
      }
      int32_t index = readFileIndex(*this);
      if (index == -1) break;
      if (index < 0 || static_cast<size_t>(index) >= remote.size()) {
        raiseFatal(LogRecord("RSYNC_INDEX", LOG_FATAL) << "Recebido um índice acima do limite: " << index);
      }
      if (!requested[static_cast<size_t>(index)]) {
        raiseFatal(LogRecord("RSYNC_INDEX", LOG_FATAL) << "Recebido um índice não solicitado: " << index);
      }
      // Cleared so that a second answer for the same index in this phase is refused.
      requested[static_cast<size_t>(index)] = 0;
      const FileEntry& entry = remote[static_cast<size_t>(index)];
      if (phase == 1) {
        RSYNC_LOG(LOG_INFO, "RSYNC_RETRY") << "Tentando transferir '" << entry.name << "' novamente";
      }
      std::string target = joinPath(localRoot, entry.name);
      std::string partial = target + ".part";
      // Links made earlier in this run may now lie on the path.
      bool confined = hasNoLinkBelow(localRoot, entry.name);
      // Destroyed at the end of this pass, which settles the work file before the next answer
      // reuses the same workPath.
      PendingUpdate update(partial, target, entry.mode, workPath, confined);
      int64_t receivedBefore = *receivedBytesCounter;
      // The same choice as for the request: block numbers mean something only against the file
      // whose sums were sent.
      const std::string& basis = isLargerFile(partial, target) ? partial : target;
      if (receiveFile(confined ? &basis : nullptr, entry.name, workPath, entry.size)) {
        update.mtime = entry.mtime;
        // A failed commit() is not counted and, unlike a failed transfer, not retried.
        if (update.commit()) {
          ++rebuilt;
          updatedPaths.push_back(target);
        }
      } else {
        *receivedBytesCounter = receivedBefore;
        retries.push_back(index);
      }
    }
    requests.swap(retries);
    retries.clear();
    // A half-sent frame goes out before the server may end the phase.
    stream->finishHalfSentFrame();
  }

  stream->finishHalfSentFrame();
  for (int i = 0; i < 4; ++i) writeEndMarker(*this);
  stream->flush();
  io->onIdle();
  return rebuilt;
}

}  // namespace rsync
