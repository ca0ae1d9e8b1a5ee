// Client::download: one session from the command line to the last end
// marker, every change to the folder through one LocalFolder.
#include <stdexcept>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/base/saturating.h"
#include "rsync/engine/client.h"
#include "rsync/engine/download_merge.h"
#include "rsync/engine/session.h"
#include "rsync/engine/transfer_phases.h"
#include "rsync/list/file_list_reader.h"
#include "rsync/list/local_index.h"

namespace rsync {

int32_t Client::download(const std::string& localFolder) {
  Session& session = *session_;
  const ClientOptions& options = session.options;
  DownloadReport& report = session.report;
  Stream& stream = *session.stream;
  if (options.reservedFolder.empty()) throw std::invalid_argument("ClientOptions::reservedFolder is not set");
  report = DownloadReport();

  std::string localRoot = localFolder;
  while (localRoot.size() > 1 && localRoot.ends_with('/')) localRoot.pop_back();
  std::unique_ptr<LocalFolder> folder = openLocalFolder(localRoot);
  if (!folder) {
    raiseFatal(LogRecord("RSYNC_FOLDER", LOG_FATAL)
               << "Não foi possível abrir a pasta '" << localRoot << "': " << lastErrorText());
  }

  int64_t stallSeconds = stream.stallTimeout();
  if (options.openingStallSeconds > 0 && options.openingStallSeconds < stallSeconds) {
    stream.setStallTimeout(options.openingStallSeconds);
  }
  // Also the whole opening's limit, the connect included.
  stream.setDeadline(options.openingStallSeconds);
  startSession("./");
  if (options.statusHook) options.statusHook("Indexando diretório remoto ./");
  FileList remote = receiveFileList(stream, session.protocolVersion);
  report.fileListReceived = true;
  stream.setDeadline(0);
  stream.setStallTimeout(stallSeconds);
  if (remote.empty()) return 0;
  for (FileEntry& entry : remote) {
    if (options.contentCheck != nullptr && &entry != &remote.front()) options.contentCheck->correct(entry);
    if (!entry.isSymlink()) report.totalSize = saturatingAdd(report.totalSize, entry.size);
  }
  if (options.statusHook) options.statusHook("Indexando diretório local " + localFolder);
  FileList local = buildLocalIndex(*folder, stream, options.reservedFolder);
  if (options.statusHook) options.statusHook("Transferência iniciada...");

  std::vector<uint8_t> localCopies;
  std::vector<int32_t> requests = mergeLists(session, *folder, remote, local, localCopies);
  // The work file's home; the module never names it.
  folder->createDirectory(options.reservedFolder);
  int32_t rebuilt = TransferPhases(session, *folder, remote, localCopies).run(requests);
  report.filesNotUpdated = static_cast<int32_t>(requests.size()) - rebuilt;

  if (options.deleteExtraneous) {
    size_t k = remote.size() - 1;
    for (size_t position = local.size() - 1; position >= 1; --position) {
      const FileEntry& entry = local[position];
      while (k > 0 && remoteOrderLess(entry, remote[k])) --k;
      if (k == 0 || remoteOrderLess(remote[k], entry)) {
        RSYNC_LOG(LOG_INFO, "RSYN_DELETE") << "Apagado " << entry.name;
        folder->remove(entry.name, true);
        report.deletedNames.push_back(entry.name);
      }
    }
  }

  computeDirectorySizes(remote);
  if (options.observer != nullptr) {
    for (const FileEntry& entry : remote) options.observer->listedEntry(entry);
  }

  RSYNC_LOG(LOG_DEBUG, "RSYNC_DOWNLOAD") << "Transferido " << rebuilt << " arquivo(s); " << "total "
                                         << report.totalSize << " bytes, ignorado " << report.skippedBytes
                                         << " bytes, recebido " << report.receivedBytes << "/" << report.wireBytes
                                         << " bytes";
  return rebuilt;
}

}  // namespace rsync
