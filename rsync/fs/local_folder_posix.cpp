// The game folder on Linux: names are resolved by Beneath, and every
// operation acts on the final component through its parent's descriptor
// without following it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/fs/beneath_posix.h"
#include "rsync/fs/folder_failures.h"
#include "rsync/fs/local_folder.h"

namespace rsync {

namespace {

uint32_t modeOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return 0xA1ED;
  if (S_ISDIR(info.st_mode)) return 0x41ED;
  if (S_ISREG(info.st_mode)) return 0x8000 | (static_cast<uint32_t>(info.st_mode) & 0777);
  return 0;
}

EntryInfo infoOf(const struct stat& info) {
  EntryInfo entry;
  entry.mode = modeOf(info);
  entry.mtime = static_cast<int64_t>(info.st_mtime);
  entry.size = S_ISDIR(info.st_mode) ? 0 : static_cast<int64_t>(info.st_size);
  return entry;
}

// Errors that mean the way to a name is closed rather than empty.
bool isBlockedError(int error) { return error == ELOOP || error == ENOTDIR || error == EXDEV || error == EINVAL; }

bool readLinkAt(int directory, const char* leaf, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(directory, leaf, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

class PosixFolder : public LocalFolder {
 public:
  PosixFolder(std::string path, Beneath beneath, mode_t umask)
      : path_(std::move(path)), beneath_(std::move(beneath)), umask_(umask) {}

  const std::string& path() const override { return path_; }

  bool openForReading(const std::string& name, File& file, bool reportErrors) override {
    Descriptor parent;
    std::string leaf;
    int fd = -1;
    if (beneath_.resolve(name, false, parent, leaf)) {
      fd = openRegular(parent.get(), leaf, O_RDONLY);
    }
    if (fd < 0) {
      if (reportErrors) reportOpenFailure(name);
      return false;
    }
    file.adopt(fd, displayPath(name));
    return true;
  }

  bool openForWriting(const std::string& name, File& file) override {
    Descriptor parent;
    std::string leaf;
    int fd = -1;
    if (beneath_.resolve(name, false, parent, leaf)) {
      fd = openRegular(parent.get(), leaf, O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (fd < 0) {
      reportOpenFailure(name);
      return false;
    }
    file.adopt(fd, displayPath(name));
    return true;
  }

  Lookup inspect(const std::string& name, EntryInfo& info) override {
    struct stat status;
    if (isRoot(name)) {
      if (::fstat(beneath_.root(), &status) != 0) return Lookup::kMissing;
      info = infoOf(status);
      return Lookup::kFound;
    }
    Descriptor parent;
    std::string leaf;
    if (!beneath_.resolve(name, true, parent, leaf)) return isBlockedError(errno) ? Lookup::kBlocked : Lookup::kMissing;
    if (::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Lookup::kMissing;
    info = infoOf(status);
    return Lookup::kFound;
  }

  bool stamp(const std::string& name, FileStamp& out) override {
    Descriptor parent;
    std::string leaf;
    struct stat status;
    if (isRoot(name) || !beneath_.resolve(name, true, parent, leaf) ||
        ::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
      return false;
    }
    auto nanoseconds = [](const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; };
    out = {static_cast<int64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
           static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
  }

  bool list(const std::string& directory, std::vector<FolderItem>& items) override {
    Descriptor opened = openNamedDirectory(directory);
    if (!opened.valid()) return false;
    int fd = opened.release();
    if (fd < 0) return false;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      ::close(fd);
      return false;
    }
    int streamFd = ::dirfd(stream);
    while (dirent* item = ::readdir(stream)) {
      std::string_view itemName = item->d_name;
      if (itemName == "." || itemName == "..") continue;
      struct stat status;
      if (::fstatat(streamFd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      FolderItem entry{std::string(itemName), infoOf(status), std::nullopt};
      if (S_ISLNK(status.st_mode)) {
        std::string target;
        if (readLinkAt(streamFd, item->d_name, target)) entry.linkTarget = std::move(target);
      }
      items.push_back(std::move(entry));
    }
    ::closedir(stream);
    return true;
  }

  bool remove(const std::string& name, bool reportErrors) override {
    Descriptor parent;
    std::string leaf;
    bool isDirectory = true;  // what a missing entry is reported as
    bool removed = false;
    if (beneath_.resolve(name, true, parent, leaf)) {
      struct stat status;
      if (::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        isDirectory = S_ISDIR(status.st_mode);
        if (isDirectory) beneath_.forgetDirectories(name);
        removed = ::unlinkat(parent.get(), leaf.c_str(), isDirectory ? AT_REMOVEDIR : 0) == 0;
      } else {
        // Nothing there (or nothing that can be looked at): nothing to remove.
        removed = false;
      }
    }
    if (removed || !reportErrors) return removed;
    folder_failure::remove(displayPath(name), isDirectory);
    return false;
  }

  bool replace(const std::string& source, const std::string& target) override {
    Descriptor sourceParent, targetParent;
    std::string sourceLeaf, targetLeaf;
    if (!beneath_.resolve(source, false, sourceParent, sourceLeaf) ||
        !beneath_.resolve(target, false, targetParent, targetLeaf)) {
      return false;
    }
    // Directories moved or removed here must not stay known by their old
    // names.
    beneath_.forgetDirectories(source);
    beneath_.forgetDirectories(target);
    if (::renameat(sourceParent.get(), sourceLeaf.c_str(), targetParent.get(), targetLeaf.c_str()) == 0) return true;
    // An empty directory in the target's place goes first (rename refuses a
    // file onto a directory).
    if (errno != EISDIR) return false;
    if (::unlinkat(targetParent.get(), targetLeaf.c_str(), AT_REMOVEDIR) != 0) return false;
    return ::renameat(sourceParent.get(), sourceLeaf.c_str(), targetParent.get(), targetLeaf.c_str()) == 0;
  }

  bool createDirectory(const std::string& name) override {
    Descriptor parent;
    std::string leaf;
    if (!beneath_.resolve(name, true, parent, leaf)) return false;
    return ::mkdirat(parent.get(), leaf.c_str(), 0777) == 0 || errno == EEXIST;
  }

  bool setModificationTime(const std::string& name, int64_t seconds) override {
    Descriptor parent;
    std::string leaf;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (beneath_.resolve(name, true, parent, leaf) &&
        ::utimensat(parent.get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
      return true;
    }
    if (errno == ENOENT) return false;
    folder_failure::setTime(displayPath(name));
    return false;
  }

  bool applyMode(const std::string& name, uint32_t mode) override {
    if ((mode & 0x8000) == 0) return true;
    Descriptor parent;
    std::string leaf;
    if (beneath_.resolve(name, true, parent, leaf)) {
      struct stat status;
      bool known = ::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
      if (known && !S_ISREG(status.st_mode)) return true;
      mode_t bits = static_cast<mode_t>(mode & 0777) & ~umask_;
      // A chmod moves the change time, which the record of verified files
      // watches, even when the mode stays.
      if (known && (status.st_mode & 07777) == bits) return true;
      // Through a handle of the file itself, so that a link put at the name
      // since it was looked at is never followed.
      int fd = openRegular(parent.get(), leaf, O_RDONLY);
      if (fd < 0 && errno == EACCES) return changeUnreadableMode(parent.get(), leaf, bits, name);
      Descriptor file(fd, true);
      if (fd >= 0 && ::fchmod(fd, bits) == 0) return true;
    }
    folder_failure::applyMode(displayPath(name));
    return false;
  }

  bool createSymlink(const std::string& name, const std::string& target) override {
    Descriptor parent;
    std::string leaf;
    if (beneath_.resolve(name, false, parent, leaf) && ::symlinkat(target.c_str(), parent.get(), leaf.c_str()) == 0) {
      return true;
    }
    folder_failure::createSymlink(displayPath(name));
    return false;
  }

  bool createNewFile(const std::string& name, File& file) override {
    Descriptor parent;
    std::string leaf;
    int fd = -1;
    if (beneath_.resolve(name, false, parent, leaf)) {
      // O_EXCL fails on anything at the name, a link included.
      do {
        fd =
            ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
      reportOpenFailure(name);
      return false;
    }
    file.adopt(fd, displayPath(name));
    return true;
  }

  bool flushDirectory(const std::string& directory) override {
    Descriptor opened = openNamedDirectory(directory);
    if (!opened.valid()) return false;
    int result;
    do {
      result = ::fsync(opened.get());
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }

  bool readLinkTarget(const std::string& name, std::string& target) override {
    Descriptor parent;
    std::string leaf;
    if (beneath_.resolve(name, false, parent, leaf) && readLinkAt(parent.get(), leaf.c_str(), target)) return true;
    std::string error = lastErrorText();
    RSYNC_LOG(LOG_ERROR, "RSYNC_REPARSE_POINT")
        << "Não foi possível obter o destino do link simbólico '" << displayPath(name) << "': " << error;
    return false;
  }

 private:
  static bool isRoot(const std::string& name) { return name.empty() || name == "./"; }

  void reportOpenFailure(const std::string& name) { folder_failure::open(displayPath(name)); }

  // Opens the final component as a regular file, never following it and
  // never blocking on a FIFO or a device that may sit there.
  static int openRegular(int parent, const std::string& leaf, int access) {
    int fd;
    do {
      fd = ::openat(parent, leaf.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    // O_NONBLOCK means nothing to a regular file on Linux: it can stay.
    return fd;
  }

  // A file this process may not read: held by an O_PATH descriptor, which
  // fchmod refuses but whose /proc name reaches the file it holds.
  bool changeUnreadableMode(int parent, const std::string& leaf, mode_t bits, const std::string& name) {
    Descriptor held(::openat(parent, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC), true);
    struct stat status;
    if (held.valid() && ::fstat(held.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::chmod(("/proc/self/fd/" + std::to_string(held.get())).c_str(), bits) == 0) {
      return true;
    }
    folder_failure::applyMode(displayPath(name));
    return false;
  }

  // A directory named as list() takes it ("" or "./" for the folder), for
  // reading; invalid when it cannot be opened or the name is refused.
  Descriptor openNamedDirectory(const std::string& directory) {
    std::string relative;
    if (!isRoot(directory)) {
      if (!isSafeRelativeName(directory, true)) return Descriptor();
      relative = directory;
      if (relative.ends_with('/')) relative.pop_back();
    }
    return beneath_.openDirectory(relative, O_RDONLY);
  }

  std::string path_;
  Beneath beneath_;
  mode_t umask_;
};

}  // namespace

std::unique_ptr<LocalFolder> openLocalFolder(const std::string& path, PathResolution resolution) {
  Beneath beneath;
  if (!beneath.open(path, resolution)) return nullptr;
  mode_t mask = ::umask(022);
  ::umask(mask);
  return std::make_unique<PosixFolder>(path, std::move(beneath), mask);
}

}  // namespace rsync
