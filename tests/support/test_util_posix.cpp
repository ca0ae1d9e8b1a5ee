/*
 * The POSIX side of the helpers. Queries use lstat and so describe a link itself, not its target.
 * Checks that need a size limit or another user run in a forked child, because neither change
 * could be reliably undone in the test process; only the exit status comes back, so whatever the
 * check changes in memory is lost.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/test_util.h"

namespace testing_util {

// mkdtemp replaces the X's in place, so it needs a writable copy ending in a null. The folder it
// makes is open to its owner only, which matters to runUnprivileged.
ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/launcher-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

// -999 stands for a path that cannot be examined.
int64_t modificationTime(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return -999;
  return info.st_mtime;
}

// The failure value has bits outside 07777, so it cannot be mistaken for a mode.
uint32_t permissionBits(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return 0xFFFFFFFF;
  return info.st_mode & 07777;
}

void setModificationTime(const std::string& path, int64_t seconds) {
  // The first entry is the access time, left as it is; the second is the modification time, in
  // whole seconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isSymlink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

void removeDirectory(const std::string& path) { ::rmdir(path.c_str()); }

// Clears every write bit: 0644 becomes 0444.
void setReadOnly(const std::string& path) { ::chmod(path.c_str(), permissionBits(path) & ~0222u); }

// 0644 becomes 0755.
void setExecutable(const std::string& path) { ::chmod(path.c_str(), permissionBits(path) | 0111u); }

bool makeSymlink(const std::string& target, const std::string& path) {
  return ::symlink(target.c_str(), path.c_str()) == 0;
}

bool runningUnderWine() { return false; }

void startSockets() {}

void setLastSystemError(int error) { errno = error; }

int threadCount() {
  // Linux keeps one entry per thread in this folder.
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

std::string linuxPath(const std::string& path) { return path; }

// 0 when nothing is there; otherwise the kind and the permissions together.
uint32_t fileMode(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

uint32_t modeAsSeenHere(uint32_t mode) { return mode; }

// With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child.
// _exit skips the exit handlers and stream buffers inherited from the test. nullopt here means
// that the fork failed.
std::optional<bool> runWithFileSizeLimit(int64_t limit, const std::function<bool()>& check) {
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit bound {
      static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)
    };
    ::setrlimit(RLIMIT_FSIZE, &bound);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal counts as a failed check.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runUnprivileged(const std::function<bool()>& check) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The group is changed first, since setgid would be refused once root is given up. If either
    // step fails, the child leaves with 2 and the result is false, without running check.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testing_util
