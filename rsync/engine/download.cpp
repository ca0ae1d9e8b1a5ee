// The download driver: one merge of the remote list with the local index
// decides what to create, adjust or fetch.
#include "rsync/engine/client.h"
#include "rsync/fs/file.h"
#include "rsync/fs/file_util.h"
#include "rsync/list/file_list_reader.h"
#include "rsync/list/file_name.h"
#include "rsync/list/local_index.h"
#include "rsync/base/log.h"
#include "rsync/fs/path_guard.h"

namespace rsync {

namespace {

const std::string kReservedPrefix = std::string(kReservedName) + "/";

// The entry's own path: a directory's without its trailing '/'.
std::string entryPath(const std::string& folder, const std::string& name) {
  std::string path = joinPath(folder, name);
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

// Directory sizes become the total of the non-directory entries below them.
void computeDirectorySizes(FileList& remote) {
  std::vector<size_t> stack{0};
  for (size_t i = 1; i < remote.size(); ++i) {
    FileEntry& entry = remote[i];
    while (stack.size() > 1 && !entry.name.starts_with(remote[stack.back()].name)) stack.pop_back();
    if (entry.isDirectory()) {
      stack.push_back(i);
    } else {
      for (size_t position : stack) remote[position].size += entry.size;
    }
  }
}

}  // namespace

int32_t Client::download(const std::string& localFolder, const std::string& workPath) {
  *totalSizeCounter = 0;
  *wireBytesCounter = 0;
  *receivedBytesCounter = 0;
  *skippedBytesCounter = 0;
  filesNotUpdated = 0;

  std::string localRoot = localFolder;
  while (localRoot.size() > 1 && localRoot.ends_with('/')) localRoot.pop_back();
  if (!pathExists(localRoot)) createDirectory(localRoot);

  startSession("./");
  if (statusHook) statusHook("Indexando diretório remoto ./");
  FileList remote = receiveFileList(*stream, protocolVersion);
  if (remote.empty()) return 0;
  for (const FileEntry& entry : remote) {
    if (!entry.isSymlink()) *totalSizeCounter += entry.size;
  }
  if (statusHook) statusHook("Indexando diretório local " + localFolder);
  FileList local = buildLocalIndex(*stream, localRoot);
  if (statusHook) statusHook("Transferência iniciada...");

  std::vector<int32_t> requests;
  size_t j = 1;
  for (size_t i = 1; i < remote.size(); ++i) {
    const FileEntry& entry = remote[i];
    while (j < local.size() && remoteOrderLess(local[j], entry)) ++j;
    bool present = j < local.size() && !remoteOrderLess(entry, local[j]);
    const FileEntry* old = present ? &local[j] : nullptr;
    if (!isConfined(localRoot, entry.name)) continue;
    std::string path = entryPath(localRoot, entry.name);
    // A file where the server has a folder (or the reverse) has another name
    // in the index ('x' against 'x/'): look at the disk for what is there.
    // The reserved folder stays out of sight, as in the index.
    FileEntry onDisk;
    bool reserved = entry.name.starts_with(kReservedPrefix);
    if (old == nullptr && !reserved && inspectLocalEntry(path, onDisk)) old = &onDisk;
    auto request = [&] { requests.push_back(static_cast<int32_t>(i)); };

    if (entry.isSymlink()) {
      if (old != nullptr) removePath(true, path);
      createSymlink(path, entry.linkTarget.value_or(""), false);
    } else if (entry.isDirectory()) {
      if (old == nullptr) {
        createDirectory(path);
      } else if (!old->isDirectory()) {
        removePath(true, path);
        createDirectory(path);
        applyMode(path, entry.mode);
      } else if (old->mode != entry.mode) {
        applyMode(path, entry.mode);
      }
    } else if (old != nullptr && old->isDirectory()) {
      removePath(true, path);
      request();
    } else if (entry.isRegular()) {
      if (old == nullptr) {
        if (isValidFileName(entry.name) && !reserved) request();
      } else if (old->mtime == entry.mtime) {
        *skippedBytesCounter += entry.size;
        if (old->mode != entry.mode) applyMode(path, entry.mode);
      } else if (isValidFileName(entry.name)) {
        request();
      }
    } else if (old == nullptr) {
      RSYNC_LOG(LOG_INFO, "RSYNC_SKIP") << "Arquivo não-regular ignorado '" << entry.name << "'";
    }
  }

  int32_t rebuilt = runTransferPhases(remote, requests, localRoot, workPath);
  filesNotUpdated = static_cast<int32_t>(requests.size()) - rebuilt;

  if (deleteExtraneous) {
    size_t k = remote.size() - 1;
    for (size_t position = local.size() - 1; position >= 1; --position) {
      const FileEntry& entry = local[position];
      while (k > 0 && remoteOrderLess(entry, remote[k])) --k;
      if ((k == 0 || remoteOrderLess(remote[k], entry)) && hasNoLinkBelow(localRoot, entry.name)) {
        RSYNC_LOG(LOG_INFO, "RSYN_DELETE") << "Apagado " << entry.name;
        removePath(true, entryPath(localFolder, entry.name));
        deletedNames.push_back(entry.name);
      }
    }
  }

  computeDirectorySizes(remote);
  if (entryHook) {
    for (const FileEntry& entry : remote) {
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
