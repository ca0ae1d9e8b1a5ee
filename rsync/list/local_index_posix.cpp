/*
 * Lists one directory at a time through POSIX calls, without following the links found in it, and
 * reduces each item's metadata to the mode bits, size and time a FileEntry holds.
 * listLocalDirectory collects and sorts the items before it splits them: non-directories go to the
 * output, directories onto the caller's stack. Items that cannot be inspected are skipped, not
 * reported.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "rsync/fs/file.h"
#include "rsync/fs/file_util.h"
#include "rsync/list/local_index.h"

namespace rsync {

namespace {

// A regular file keeps its nine permission bits, so 0644 gives 0x81A4; links and directories get a
// fixed 0755. Anything else, such as a socket or device, becomes 0, which FileEntry takes for none
// of the three kinds.
uint32_t modeOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return 0xA1ED;
  if (S_ISDIR(info.st_mode)) return 0x41ED;
  if (S_ISREG(info.st_mode)) return 0x8000 | (static_cast<uint32_t>(info.st_mode) & 0777);
  return 0;
}

}  // namespace

bool inspectLocalEntry(const std::string& path, FileEntry& entry) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  entry.mode = modeOf(info);
  entry.mtime = static_cast<int64_t>(info.st_mtime);
  entry.size = S_ISDIR(info.st_mode) ? 0 : static_cast<int64_t>(info.st_size);
  return true;
}

void listLocalDirectory(std::vector<FileEntry>& stack, const std::string& localRoot, const std::string& relative,
                        FileList& output) {
  std::string path = localRoot;
  if (!relative.empty() && relative != "./") path = joinPath(localRoot, relative);
  int directoryFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directoryFd < 0) return;
  DIR* directory = ::fdopendir(directoryFd);
  // A successful fdopendir owns the descriptor and closedir releases it; only on failure is it
  // still ours to close.
  if (directory == nullptr) {
    ::close(directoryFd);
    return;
  }
  std::vector<FileEntry> found;
  while (dirent* item = ::readdir(directory)) {
    const char* itemName = item->d_name;
    if (std::strcmp(itemName, ".") == 0 || std::strcmp(itemName, "..") == 0 ||
        std::strcmp(itemName, kReservedName) == 0) {
      continue;
    }
    struct stat info;
    if (::fstatat(directoryFd, itemName, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileEntry entry{relative + itemName, static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtime),
                    modeOf(info), std::nullopt};
    if (S_ISDIR(info.st_mode)) {
      entry.size = 0;
      entry.name += '/';
    }
    found.push_back(std::move(entry));
  }
  ::closedir(directory);
  std::sort(found.begin(), found.end(), localOrderLess);
  for (FileEntry& entry : found) {
    if (entry.isDirectory()) continue;
    if (entry.isSymlink()) {
      std::string target;
      if (!readLinkTarget(joinPath(localRoot, entry.name), target)) continue;
      entry.linkTarget = target;
    }
    output.push_back(std::move(entry));
  }
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it->isDirectory()) stack.push_back(std::move(*it));
  }
}

}  // namespace rsync
