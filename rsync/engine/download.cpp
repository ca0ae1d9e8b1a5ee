// The download driver: one session from the command line to the last end
// marker, every change to the folder through one LocalFolder.
#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/base/saturating.h"
#include "rsync/engine/client.h"
#include "rsync/engine/download_merge.h"
#include "rsync/engine/transfer_phases.h"
#include "rsync/list/file_list_reader.h"
#include "rsync/list/local_index.h"

namespace rsync {

int32_t Client::download(const std::string& localFolder) {
  *totalSizeCounter = 0;
  *wireBytesCounter = 0;
  *receivedBytesCounter = 0;
  *skippedBytesCounter = 0;
  filesNotUpdated = 0;

  // "/data//" becomes "/data", while a lone "/" keeps its slash.
  std::string localRoot = localFolder;
  while (localRoot.size() > 1 && localRoot.ends_with('/')) localRoot.pop_back();
  std::unique_ptr<LocalFolder> folder = openLocalFolder(localRoot);
  if (!folder) {
    raiseFatal(LogRecord("RSYNC_FOLDER", LOG_FATAL)
               << "Não foi possível abrir a pasta '" << localRoot << "': " << lastErrorText());
  }

  fileListReceived = false;
  // Kept to be put back once the list is in: with 300 here and 20 for the opening, 20 holds until
  // then; with 400, 300 stays.
  int64_t stallSeconds = stream->stallTimeout();
  if (openingStallSeconds > 0 && openingStallSeconds < stallSeconds) stream->setStallTimeout(openingStallSeconds);
  // Also the whole opening's limit, the connect included.
  stream->setDeadline(openingStallSeconds);
  startSession("./");
  if (statusHook) statusHook("Indexando diretório remoto ./");
  FileList remote = receiveFileList(*stream, protocolVersion);
  fileListReceived = true;
  stream->setDeadline(0);
  stream->setStallTimeout(stallSeconds);
  // Past this point remote[0], the root, exists, so front() and the size() - 1 below hold.
  if (remote.empty()) return 0;
  for (FileEntry& entry : remote) {
    // Corrected before the merge, which compares and applies these modes.
    if (contentCheck != nullptr && &entry != &remote.front()) contentCheck->correct(entry);
    if (!entry.isSymlink()) *totalSizeCounter = saturatingAdd(*totalSizeCounter, entry.size);
  }
  if (statusHook) statusHook("Indexando diretório local " + localFolder);
  FileList local = buildLocalIndex(*folder, *stream);
  if (statusHook) statusHook("Transferência iniciada...");

  std::vector<uint8_t> localCopies;
  // The requests are indexes into remote, and localCopies has one flag per entry, so remote must
  // keep its order until the run ends.
  std::vector<int32_t> requests = mergeLists(*this, *folder, remote, local, localCopies);
  // The work file's home; the module never names it.
  folder->createDirectory(kReservedName);
  int32_t rebuilt = TransferPhases(*this, *folder, remote, localCopies).run(requests);
  filesNotUpdated = static_cast<int32_t>(requests.size()) - rebuilt;

  if (deleteExtraneous) {
    // k only moves down, so one pass serves. With a, c remote and a, b, c local: c matches, b
    // steps k back to a and is removed, a matches. Index 0, the root, is never removed.
    size_t k = remote.size() - 1;
    for (size_t position = local.size() - 1; position >= 1; --position) {
      const FileEntry& entry = local[position];
      while (k > 0 && remoteOrderLess(entry, remote[k])) --k;
      if (k == 0 || remoteOrderLess(remote[k], entry)) {
        RSYNC_LOG(LOG_INFO, "RSYN_DELETE") << "Apagado " << entry.name;
        folder->remove(entry.name, true);
        deletedNames.push_back(entry.name);
      }
    }
  }

  // Left until after the total is summed, since that sum takes in directory entries and would
  // count their files again.
  computeDirectorySizes(remote);
  if (entryHook) {
    for (const FileEntry& entry : remote) {
      // The target pointer leads into remote, which ends with this call.
      entryHook(entry.name, entry.isDirectory(), entry.size, entry.mtime,
                entry.isSymlink() && entry.linkTarget ? &*entry.linkTarget : nullptr);
    }
  }

  RSYNC_LOG(LOG_DEBUG, "RSYNC_DOWNLOAD") << "Transferido " << rebuilt << " arquivo(s); " << "total "
                                         << *totalSizeCounter << " bytes, ignorado " << *skippedBytesCounter
                                         << " bytes, recebido " << *receivedBytesCounter << "/" << *wireBytesCounter
                                         << " bytes";
  return rebuilt;
}

}  // namespace rsync
