/*
 * Makes single changes to the local file system through POSIX calls that take a path, each
 * answering with true or false. Where a failure is logged, the system's error text is fetched
 * before the log line is begun, so that logging cannot change it. Two pieces of state last for the
 * whole process, without a lock: the umask that applyMode subtracts, and whether createSymlink may
 * make links.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "rsync/base/error_text.h"
#include "rsync/fs/file_util.h"
#include "rsync/base/log.h"

namespace rsync {

namespace {

mode_t processUmask = 022;
bool umaskKnown = false;

enum class SymlinkSupport { kNotLookedUp, kUnavailable, kAvailable };
SymlinkSupport symlinkSupport = SymlinkSupport::kNotLookedUp;

}  // namespace

void initUmask() {
  // The umask can only be read by setting it, so the old one is put back at once. A file that
  // another thread creates in between would get 022, which is why this belongs at start-up.
  mode_t mask = ::umask(022);
  ::umask(mask);
  processUmask = mask;
  umaskKnown = true;
}

bool removePath(bool reportErrors, const std::string& path) {
  struct stat info;
  // A path that lstat cannot examine is treated as a directory, so a missing one fails in rmdir
  // and is reported with the directory's message.
  bool isDirectory = ::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
  int result = isDirectory ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (result == 0) return true;
  if (reportErrors) {
    std::string error = lastErrorText();
    if (isDirectory) {
      RSYNC_LOG(LOG_ERROR, "FILEUTIL_REMOVE") << "Falha ao remover diretório '" << path << "': " << error;
    } else {
      RSYNC_LOG(LOG_ERROR, "FILEUTIL_REMOVE") << "Falha ao remover arquivo '" << path << "': " << error;
    }
  }
  return false;
}

bool replaceFile(const std::string& source, const std::string& target) {
  struct stat info;
  // rename cannot put a file over a directory, so the directory has to go first. rmdir takes only
  // an empty one: with anything inside, the call fails and both source and target stay as they
  // were.
  if (::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (::rmdir(target.c_str()) != 0) return false;
  }
  return ::rename(source.c_str(), target.c_str()) == 0;
}

bool createDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  // Missing parents are not created; they end here as false, with nothing logged.
  return errno == EEXIST;
}

bool setModificationTime(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; only the second entry, the modification time, is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // A path that does not exist fails without a log line, unlike every other error here.
  if (errno == ENOENT) return false;
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "FILEUTIL_SETMTIME")
      << "Falha ao atualizar o tempo de modificação de '" << path << "': " << error;
  return false;
}

bool applyMode(const std::string& path, uint32_t mode) {
  // A mode without this bit, 0 included, counts as success and changes nothing.
  if ((mode & 0x8000) == 0) return true;
  struct stat info;
  // chmod follows links, so whatever is not a regular file on disk is turned away before it. If
  // lstat itself fails, chmod runs and its error is reported.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return true;
  if (!umaskKnown) initUmask();
  // For example, 0777 under a umask of 022 becomes 0755.
  mode_t bits = static_cast<mode_t>(mode & 0777) & ~processUmask;
  if (::chmod(path.c_str(), bits) == 0) return true;
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "RSYNC_CHMOD") << "Chmod falhou para '" << path << "': " << error;
  return false;
}

bool enableSymlinkPrivilege() { return true; }

bool createSymlink(const std::string& linkPath, const std::string& target, bool) {
  // Asked at the first link only; the answer is kept for the rest of the process.
  if (symlinkSupport == SymlinkSupport::kNotLookedUp) {
    if (enableSymlinkPrivilege()) {
      symlinkSupport = SymlinkSupport::kAvailable;
    } else {
      RSYNC_LOG(LOG_INFO, "RSYNC_SYMLINK") << "O usuário não possui privilégio para criar links simbólicos";
      symlinkSupport = SymlinkSupport::kUnavailable;
    }
  }
  if (symlinkSupport == SymlinkSupport::kUnavailable) {
    RSYNC_LOG(LOG_INFO, "RSYNC_SYMLINK") << "Ignorado link simbólico '" << linkPath << "'";
    return false;
  }
  if (::symlink(target.c_str(), linkPath.c_str()) == 0) return true;
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "RSYNC_SYMLINK")
      << "Não foi possível criar o link simbólico '" << linkPath << "': " << error;
  return false;
}

bool readLinkTarget(const std::string& path, std::string& target) {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      std::string error = lastErrorText();
      RSYNC_LOG(LOG_ERROR, "RSYNC_REPARSE_POINT")
          << "Não foi possível obter o destino do link simbólico '" << path << "': " << error;
      return false;
    }
    // readlink cuts a long target without an error and adds no terminator, so a completely full
    // buffer may hold only part of it. A target of exactly 4096 bytes is therefore read again with
    // 8192.
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace rsync
