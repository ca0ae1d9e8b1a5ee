#include "rsync/engine/download_merge.h"

#include <unordered_set>

#include "rsync/base/log.h"
#include "rsync/base/saturating.h"
#include "rsync/engine/session.h"
#include "rsync/fs/system_names.h"
#include "rsync/list/case_collisions.h"
#include "rsync/list/file_name.h"
#include "rsync/list/local_index.h"

namespace rsync {

namespace {

// What the folder holds where the index had nothing of the same name: a
// file where the server has a folder (or the reverse) has another name in
// the index ('x' against 'x/'). False when the way there is closed.
bool lookOnDisk(LocalFolder& folder, const FileEntry& remote, FileEntry& onDisk, bool& found) {
  EntryInfo info;
  Lookup lookup = folder.inspect(remote.name, info);
  if (lookup == Lookup::kBlocked) {
    RSYNC_LOG_KIND(LOG_ERROR, "RSYNC_UNSAFE_PATH", LogKind::kRefusedName)
        << "Ignorado '" << remote.name << "' pois o caminho passa por um link simbólico";
    return false;
  }
  found = lookup == Lookup::kFound;
  if (found) onDisk = FileEntry{remote.name, info.size, info.mtime, info.mode, std::nullopt};
  return true;
}

// The folder that holds name, with its '/' ("" for the top).
std::string parentOf(const std::string& name) {
  size_t end = name.ends_with('/') ? name.size() - 1 : name.size();
  size_t slash = name.rfind('/', end == 0 ? 0 : end - 1);
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Entries the merge leaves alone, untouched.
bool isPassedOver(const ClientOptions& options, const FileEntry& entry, bool caseCollision) {
  // The host's own folder is never the module's business.
  if (isReservedName(entry.name, options.reservedFolder)) return true;
  // Only a folder's name ends in '/'; folders and links are refused too
  // where the system would read their names as others.
  if (!isSafeRelativeName(entry.name, entry.isDirectory()) || !systemKeepsName(entry.name)) {
    logInvalidName(entry.name);
    return true;
  }
  // One of two names that the folder takes as one.
  if (caseCollision) return true;
  // What the content check does not vouch for is left alone.
  return options.contentCheck != nullptr && !options.contentCheck->allows(entry);
}

// A link is made afresh over whatever was there.
void mergeLink(LocalFolder& folder, const FileEntry& entry, const FileEntry* old) {
  if (old != nullptr) folder.remove(entry.name, true);
  folder.createSymlink(entry.name, entry.linkTarget.value_or(""));
}

// A folder replaces whatever else has its name; the ones made here go into
// madeEmpty.
void mergeDirectory(LocalFolder& folder, const FileEntry& entry, const FileEntry* old,
                    std::unordered_set<std::string>& madeEmpty) {
  const std::string& name = entry.name;
  if (old == nullptr) {
    if (folder.createDirectory(name)) madeEmpty.insert(name);
  } else if (!old->isDirectory()) {
    folder.remove(name, true);
    if (folder.createDirectory(name)) madeEmpty.insert(name);
    folder.applyMode(name, entry.mode);
  } else if (old->mode != entry.mode) {
    folder.applyMode(name, entry.mode);
  }
}

// Any other entry; true when it is to be fetched. A file found up to date
// counts as skipped; localCopy marks an older copy in place that can be the
// basis of a delta, presentSize is its size.
bool mergeFile(LocalFolder& folder, const ClientOptions& options, const FileEntry& entry, const FileEntry* old,
               int64_t& skippedBytes, uint8_t& localCopy, int64_t& presentSize) {
  const std::string& name = entry.name;
  ContentCheck* contentCheck = options.contentCheck;
  bool fetch = false;
  if (old != nullptr && old->isDirectory()) {
    folder.remove(name, true);
    fetch = true;
  } else if (entry.isRegular()) {
    if (old == nullptr) {
      fetch = isValidFileName(name);
    } else if (folder.timesMatch(old->mtime, entry.mtime) && old->size == entry.size && !options.checkEveryFile &&
               (contentCheck == nullptr || !contentCheck->mustFetch(entry))) {
      skippedBytes = saturatingAdd(skippedBytes, entry.size);
      if (old->mode != entry.mode) folder.applyMode(name, entry.mode);
    } else if (isValidFileName(name)) {
      fetch = true;
      localCopy = old->isRegular();
      if (localCopy) presentSize = old->size;
    }
  } else if (old == nullptr) {
    RSYNC_LOG_KIND(LOG_INFO, "RSYNC_SKIP", LogKind::kRefusedName) << "Arquivo não-regular ignorado '" << name << "'";
  }
  return fetch;
}

}  // namespace

std::vector<int32_t> mergeLists(Session& session, LocalFolder& folder, const FileList& remote, const FileList& local,
                                std::vector<uint8_t>& localCopies, std::vector<int64_t>& presentSizes) {
  const ClientOptions& options = session.options;
  int64_t& skippedBytes = session.report.skippedBytes;
  std::vector<int32_t> requests;
  localCopies.assign(remote.size(), 0);
  presentSizes.assign(remote.size(), 0);
  std::vector<bool> caseCollisions = findCaseCollisions(remote, options.reservedFolder);
  // Folders this merge has just made: nothing is in them yet, so there is
  // nothing to look for on the disk. Only this process writes the folder.
  std::unordered_set<std::string> madeEmpty;
  size_t j = 1;
  for (size_t i = 1; i < remote.size(); ++i) {
    const FileEntry& entry = remote[i];
    while (j < local.size() && remoteOrderLess(local[j], entry)) ++j;
    bool present = j < local.size() && !remoteOrderLess(entry, local[j]);
    const FileEntry* old = present ? &local[j] : nullptr;
    if (isPassedOver(options, entry, caseCollisions[i])) continue;
    FileEntry onDisk;
    if (old == nullptr && !madeEmpty.contains(parentOf(entry.name))) {
      bool found = false;
      if (!lookOnDisk(folder, entry, onDisk, found)) continue;
      if (found) old = &onDisk;
    }

    if (entry.isSymlink()) {
      mergeLink(folder, entry, old);
    } else if (entry.isDirectory()) {
      mergeDirectory(folder, entry, old, madeEmpty);
    } else if (mergeFile(folder, options, entry, old, skippedBytes, localCopies[i], presentSizes[i])) {
      requests.push_back(static_cast<int32_t>(i));
    }
  }
  return requests;
}

void computeDirectorySizes(FileList& remote) {
  std::vector<size_t> stack{0};
  for (size_t i = 1; i < remote.size(); ++i) {
    FileEntry& entry = remote[i];
    while (stack.size() > 1 && !entry.name.starts_with(remote[stack.back()].name)) stack.pop_back();
    if (entry.isDirectory()) {
      stack.push_back(i);
    } else {
      for (size_t position : stack) remote[position].size = saturatingAdd(remote[position].size, entry.size);
    }
  }
}

}  // namespace rsync
