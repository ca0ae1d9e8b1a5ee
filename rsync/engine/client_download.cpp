// Client::download: one session from the command line to the last end
// marker, every change to the folder through one LocalFolder.
#include <stdexcept>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/base/saturating.h"
#include "rsync/engine/client.h"
#include "rsync/engine/download_merge.h"
#include "rsync/engine/session.h"
#include "rsync/engine/space_check.h"
#include "rsync/engine/transfer_phases.h"
#include "rsync/list/file_list_reader.h"
#include "rsync/list/local_index.h"

namespace rsync {

namespace {

// The folder to make a copy of the module, without the trailing '/'s.
std::unique_ptr<LocalFolder> openFolder(const std::string& localFolder) {
  std::string localRoot = localFolder;
  while (localRoot.size() > 1 && localRoot.ends_with('/')) localRoot.pop_back();
  std::unique_ptr<LocalFolder> folder = openLocalFolder(localRoot);
  if (!folder) {
    raiseFatal(LogRecord("RSYNC_FOLDER", LOG_FATAL)
               << "Não foi possível abrir a pasta '" << localRoot << "': " << lastErrorText());
  }
  return folder;
}

// The opening and the server's list under the opening's tighter limits;
// the stream's own limits come back once the list is in.
FileList readRemoteList(Client& client, Session& session) {
  const ClientOptions& options = session.options;
  Stream& stream = *session.stream;
  int64_t stallSeconds = stream.stallTimeout();
  if (options.openingStallSeconds > 0 && options.openingStallSeconds < stallSeconds) {
    stream.setStallTimeout(options.openingStallSeconds);
  }
  // Also the whole opening's limit, the connect included.
  stream.setDeadline(options.openingStallSeconds);
  client.startSession("./");
  if (options.statusHook) options.statusHook("Indexando diretório remoto ./");
  FileList remote = receiveFileList(stream, session.protocolVersion, session.varintListFlags);
  session.report.fileListReceived = true;
  stream.setDeadline(0);
  stream.setStallTimeout(stallSeconds);
  return remote;
}

// The content check's corrections to the entries (the root is not its
// business), and the module's total size.
void takeRemoteList(const ClientOptions& options, DownloadReport& report, FileList& remote) {
  for (FileEntry& entry : remote) {
    if (options.contentCheck != nullptr && &entry != &remote.front()) options.contentCheck->correct(entry);
    if (!entry.isSymlink()) report.totalSize = saturatingAdd(report.totalSize, entry.size);
  }
}

// Nothing is asked for when the files to fetch cannot fit; files the server
// cannot read are never asked for.
void checkSpace(const ClientOptions& options, const std::string& folderPath, const FileList& remote,
                const std::vector<int32_t>& requests, const std::vector<int64_t>& presentSizes) {
  std::vector<FileToFetch> files;
  files.reserve(requests.size());
  for (int32_t index : requests) {
    const FileEntry& entry = remote[static_cast<size_t>(index)];
    if (entry.ownerMayRead()) files.push_back({entry.size, presentSizes[static_cast<size_t>(index)]});
  }
  checkFreeSpace(options, folderPath, spaceNeeded(files));
}

// The merge, then the files it asked for; returns the files rebuilt.
int32_t transfer(Session& session, LocalFolder& folder, const FileList& remote, const FileList& local) {
  std::vector<uint8_t> localCopies;
  std::vector<int64_t> presentSizes;
  std::vector<int32_t> requests = mergeLists(session, folder, remote, local, localCopies, presentSizes);
  checkSpace(session.options, folder.path(), remote, requests, presentSizes);
  // The work file's home; the module never names it.
  folder.createDirectory(session.options.reservedFolder);
  return TransferPhases(session, folder, remote, localCopies).run(requests);
}

// Removes what the folder has and the module has not, both lists walked
// from the end so that a folder's contents go before it.
void removeExtraneous(LocalFolder& folder, const FileList& remote, const FileList& local, DownloadReport& report) {
  size_t k = remote.size() - 1;
  for (size_t position = local.size() - 1; position >= 1; --position) {
    const FileEntry& entry = local[position];
    while (k > 0 && remoteOrderLess(entry, remote[k])) --k;
    if (k == 0 || remoteOrderLess(remote[k], entry)) {
      RSYNC_LOG(LOG_INFO, "RSYN_DELETE") << "Apagado " << entry.name;
      folder.remove(entry.name, true);
      report.deletedNames.push_back(entry.name);
    }
  }
}

// Tells the observer of every entry of the module, directories with the
// size below them.
void reportEntries(const ClientOptions& options, FileList& remote) {
  computeDirectorySizes(remote);
  if (options.observer != nullptr) {
    for (const FileEntry& entry : remote) options.observer->listedEntry(entry);
  }
}

}  // namespace

int32_t Client::download(const std::string& localFolder) {
  session_->report = DownloadReport();
  std::unique_ptr<LocalFolder> folder = openFolder(localFolder);
  return download(*folder);
}

int32_t Client::download(LocalFolder& folder) {
  Session& session = *session_;
  const ClientOptions& options = session.options;
  DownloadReport& report = session.report;
  if (options.reservedFolder.empty()) throw std::invalid_argument("ClientOptions::reservedFolder is not set");
  report = DownloadReport();

  FileList remote = readRemoteList(*this, session);
  if (remote.empty()) return 0;
  takeRemoteList(options, report, remote);
  if (options.statusHook) options.statusHook("Indexando diretório local " + folder.path());
  FileList local = buildLocalIndex(folder, *session.stream, options.reservedFolder);
  if (options.statusHook) options.statusHook("Transferência iniciada...");

  int32_t rebuilt = transfer(session, folder, remote, local);
  if (options.deleteExtraneous) removeExtraneous(folder, remote, local, report);
  reportEntries(options, remote);

  RSYNC_LOG(LOG_DEBUG, "RSYNC_DOWNLOAD") << "Transferido " << rebuilt << " arquivo(s); "
                                         << "total " << report.totalSize << " bytes, ignorado " << report.skippedBytes
                                         << " bytes, recebido " << report.receivedBytes << "/" << report.wireBytes
                                         << " bytes";
  return rebuilt;
}

}  // namespace rsync
