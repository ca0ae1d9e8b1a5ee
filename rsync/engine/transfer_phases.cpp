#include "rsync/engine/transfer_phases.h"

#include <algorithm>

#include "rsync/base/log.h"
#include "rsync/base/saturating.h"
#include "rsync/engine/file_receiver.h"
#include "rsync/engine/partial_file.h"
#include "rsync/engine/request_writer.h"
#include "rsync/engine/session.h"

namespace rsync {

namespace {

// Requests gather up to this much before they are sent.
const int32_t kRequestBatchBytes = 32 * 1024;
// While requests are made, the server's answers are looked for this often.
const int32_t kRequestsBetweenPolls = 64;

}  // namespace

void TransferPhases::listPartialFiles() {
  std::vector<FolderItem> items;
  std::string partialFolder = partialFolderName(session_.options.reservedFolder);
  if (!folder_.list(partialFolder, items)) return;
  for (const FolderItem& item : items) listedPartials_.insert(partialFolder + "/" + item.name);
}

void TransferPhases::removeStalePartialFiles(const std::vector<int32_t>& notUpdated) {
  std::vector<FolderItem> items;
  const std::string& reservedFolder = session_.options.reservedFolder;
  std::string partialFolder = partialFolderName(reservedFolder);
  if (!folder_.list(partialFolder, items)) return;
  std::unordered_set<std::string> kept;
  for (int32_t index : notUpdated) kept.insert(partialNameOf(reservedFolder, remote_[static_cast<size_t>(index)].name));
  for (const FolderItem& item : items) {
    std::string name = partialFolder + "/" + item.name;
    if (!kept.contains(name)) folder_.remove(name, false);
  }
}

void TransferPhases::writeEndMarker() {
  if (session_.protocolVersion >= 30) {
    session_.stream->writeNdx(-1);
  } else {
    session_.stream->writeInt32(-1);
  }
}

int32_t TransferPhases::readFileIndex() {
  return session_.protocolVersion >= 30 ? session_.stream->readNdx() : session_.stream->readInt32();
}

bool TransferPhases::sendRequest(int32_t index, int phase) {
  const FileEntry& entry = remote_[static_cast<size_t>(index)];
  if (!entry.ownerMayRead()) {
    RSYNC_LOG(LOG_INFO, "RSYNC_SKIP") << "Ignorado arquivo ilegível '" << entry.name << "'";
    return false;
  }
  const std::string& target = entry.name;
  std::string partial = partialNameOf(session_.options.reservedFolder, target);
  std::string basis;
  if (phase == 0 && localCopies_[static_cast<size_t>(index)]) basis = target;
  if (partialExists(index) != false && isLargerFile(folder_, partial, target)) basis = partial;
  return sendBlockChecksums(session_, folder_, basis.empty() ? nullptr : &basis, index, phase == 1);
}

std::optional<bool> TransferPhases::partialExists(int32_t index) const {
  switch (partials_[static_cast<size_t>(index)]) {
    case kAbsent:
      return false;
    case kOnDisk:
      return std::nullopt;
    default:
      return listedPartials_.contains(
          partialNameOf(session_.options.reservedFolder, remote_[static_cast<size_t>(index)].name));
  }
}

bool TransferPhases::receiveAnswer(int32_t index, int phase, int32_t& rebuilt) {
  auto position = static_cast<size_t>(index);
  const FileEntry& entry = remote_[position];
  if (phase == 1) {
    RSYNC_LOG(LOG_INFO, "RSYNC_RETRY") << "Tentando transferir '" << entry.name << "' novamente";
  }
  const ClientOptions& options = session_.options;
  PendingUpdate update(folder_, options.reservedFolder, entry.name, entry.mode, partialExists(index));
  // Whatever happens now, the partial file is no longer as indexed.
  partials_[position] = kOnDisk;
  localFailures_[position] = 0;
  int64_t receivedBefore = session_.report.receivedBytes;
  std::string basis = update.basisName();
  FileReceiver receiver(session_, folder_);
  DownloadObserver* observer = options.observer;
  if (observer != nullptr) observer->fileStarted(entry.name, entry.size);
  ContentCheck* contentCheck = options.contentCheck;
  std::unique_ptr<FileDataCheck> check = contentCheck != nullptr ? contentCheck->startFile(entry) : nullptr;
  FileReceiver::Outcome outcome = receiver.receive(&basis, entry.name, entry.size, check.get());
  if (outcome == FileReceiver::Outcome::kDiskFull) stopForFullDisk(entry, update);
  if (outcome == FileReceiver::Outcome::kUnchanged) {
    // Found identical: it stays as it is, with the server's time and mode.
    session_.report.receivedBytes = receivedBefore;
    session_.report.skippedBytes = saturatingAdd(session_.report.skippedBytes, entry.size);
    update.mtime = entry.mtime;
    update.keepTarget();
    partials_[position] = kAbsent;
    ++unchanged_;
    if (contentCheck != nullptr) contentCheck->installed(entry);
    if (observer != nullptr) observer->fileFinished(true);
    return true;
  }
  if (outcome != FileReceiver::Outcome::kGood) {
    session_.report.receivedBytes = receivedBefore;
    if (observer != nullptr) observer->fileFinished(false);
    // Data that failed its checks is no prefix of the file: an older
    // partial file stays the basis of the retry.
    update.discard();
    if (outcome == FileReceiver::Outcome::kWriteFailed) localFailures_[position] = 1;
    if (outcome == FileReceiver::Outcome::kFailed || outcome == FileReceiver::Outcome::kWriteFailed) return false;
    // The answer was left half read: the session cannot go on.
    if (outcome == FileReceiver::Outcome::kOversized) {
      raiseFatal("RSYNC_OVERSIZE", "O servidor enviou dados demais; a sessão foi encerrada");
    }
    // Data the check refused is not asked for again: the server would send
    // the same.
    RSYNC_LOG(LOG_ERROR, "RSYNC_CONTENT")
        << "O conteúdo recebido de '" << entry.name << "' não é o esperado; o arquivo não foi instalado";
    return true;
  }
  update.mtime = entry.mtime;
  InstallHook* hook = options.installHook;
  bool hooked = hook != nullptr && hook->beforeInstall(folder_, entry);
  bool committed = update.commit();
  if (hooked) hook->afterInstall(folder_, entry, committed);
  if (committed) {
    partials_[position] = kAbsent;
    ++rebuilt;
    if (contentCheck != nullptr) contentCheck->installed(entry);
    session_.report.updatedPaths.push_back(folder_.displayPath(entry.name));
  } else {
    localFailures_[position] = 1;
  }
  if (observer != nullptr) observer->fileFinished(committed);
  return true;
}

void TransferPhases::stopForFullDisk(const FileEntry& entry, PendingUpdate& update) {
  // Nothing more fits: no other file, nor a retry, would fare better. What
  // arrived is kept now, so that the record can say so.
  bool kept = update.keepReceived();
  LogRecord record("RSYNC_DISK_FULL", LOG_FATAL);
  record << "Disco cheio em " << folder_.path() << " ao gravar '" << entry.name << "'";
  if (kept) record << "; os dados recebidos foram guardados para continuar depois";
  raiseFatal(record);
}

void TransferPhases::announce(const std::vector<int32_t>& requests) const {
  int32_t files = 0;
  int64_t bytes = 0;
  for (int32_t index : requests) {
    const FileEntry& entry = remote_[static_cast<size_t>(index)];
    if (!entry.ownerMayRead()) continue;  // skipped, never asked
    ++files;
    bytes = saturatingAdd(bytes, entry.size);
  }
  session_.options.observer->toFetch(files, bytes);
}

int32_t TransferPhases::run(const std::vector<int32_t>& initialRequests) {
  session_.stream->startUnboundedOutput();
  listPartialFiles();
  int32_t rebuilt = 0;
  std::vector<std::string>& updatedPaths = session_.report.updatedPaths;
  updatedPaths.reserve(updatedPaths.size() + initialRequests.size());
  // The server answers only what was asked in the current phase, once.
  std::vector<uint8_t> requested(remote_.size(), 0);
  std::vector<int32_t> retries;
  if (!initialRequests.empty()) retries = runPhase(initialRequests, 0, requested, rebuilt);
  if (!retries.empty()) runPhase(retries, 1, requested, rebuilt);
  finish(initialRequests);
  return rebuilt;
}

std::vector<int32_t> TransferPhases::runPhase(const std::vector<int32_t>& requests, int phase,
                                              std::vector<uint8_t>& requested, int32_t& rebuilt) {
  Stream& stream = *session_.stream;
  if (session_.options.observer != nullptr) announce(requests);
  std::vector<int32_t> retries;
  size_t sent = 0;
  size_t unanswered = 0;
  bool mayWrite = true;
  for (;;) {
    // Requests gather into large writes while there are requests to make
    // and no answer waits; one that carries block sums goes out at once,
    // so that the server can start on it while we hash the next basis.
    for (int32_t made = 0; mayWrite && sent < requests.size() && stream.bufferedOutput() < kRequestBatchBytes;) {
      int32_t index = requests[sent];
      bool withSums = sendRequest(index, phase);
      if (remote_[static_cast<size_t>(index)].ownerMayRead()) {
        requested[static_cast<size_t>(index)] = 1;
        ++unanswered;
      }
      ++sent;
      if (sent == requests.size()) writeEndMarker();
      if (withSums || (++made % kRequestsBetweenPolls == 0 && stream.pollData())) break;
    }
    mayWrite = stream.tryFlush();
    if (!stream.pollData()) {
      bool moreToProduce = mayWrite && sent < requests.size();
      // Nothing arrived and nothing to produce: wait on the transport
      // instead of spinning.
      if (!moreToProduce) stream.waitForTransport("transfer", !mayWrite, true);
      continue;
    }
    int32_t index = readFileIndex();
    if (index == -1) break;
    if (index < 0 || static_cast<size_t>(index) >= remote_.size()) {
      raiseFatal(LogRecord("RSYNC_INDEX", LOG_FATAL) << "Recebido um índice acima do limite: " << index);
    }
    if (!requested[static_cast<size_t>(index)]) {
      raiseFatal(LogRecord("RSYNC_INDEX", LOG_FATAL) << "Recebido um índice não solicitado: " << index);
    }
    requested[static_cast<size_t>(index)] = 0;
    --unanswered;
    if (!receiveAnswer(index, phase, rebuilt)) retries.push_back(index);
  }
  if (sent < requests.size()) {
    // Our end marker is not out yet, so the two sides no longer agree on
    // where the phase ends.
    raiseFatal("RSYNC_PHASE", "O servidor encerrou a fase de transferência antes de receber todos os pedidos");
  }
  if (unanswered > 0) {
    RSYNC_LOG(LOG_ERROR, "RSYNC_PHASE") << "O servidor encerrou a fase de transferência sem enviar " << unanswered
                                        << " arquivo(s) pedido(s)";
    std::fill(requested.begin(), requested.end(), 0);
  }
  // A half-sent frame goes out before the server may end the phase.
  stream.finishHalfSentFrame();
  return retries;
}

void TransferPhases::finish(const std::vector<int32_t>& initialRequests) {
  Stream& stream = *session_.stream;
  stream.finishHalfSentFrame();
  for (int i = 0; i < 4; ++i) writeEndMarker();
  stream.flush();
  session_.io->onIdle();
  std::vector<int32_t> notUpdated;
  DownloadReport& report = session_.report;
  for (int32_t index : initialRequests) {
    if (partials_[static_cast<size_t>(index)] == kAbsent) continue;
    notUpdated.push_back(index);
    if (localFailures_[static_cast<size_t>(index)]) ++report.filesFailedLocally;
  }
  report.filesNotUpdated = static_cast<int32_t>(notUpdated.size());
  report.filesUnchanged = unchanged_;
  removeStalePartialFiles(notUpdated);
}

}  // namespace rsync
