/*
 * Gives tests temporary folders, a capture of the log, and helpers to write, inspect and compare
 * files. The helpers that look at a path use lstat, so they describe a symbolic link itself and
 * not its target. CapturedLog works on global state of the rsync code, so just one should exist at
 * a time.
 */
#include "tests/test_util.h"

#include "rsync/base/cancel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_util {

ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/launcher-test-XXXXXX";
  // mkdtemp writes the final name into its argument, so it needs a writable copy that ends in a
  // null byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

ScopedTempDir::~ScopedTempDir() {
  // Errors go into this variable, since an exception must not leave a destructor.
  std::error_code error;
  // Read-only folders inside must become writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Each folder gets its permissions when it is met, before the iterator steps into it. Links
    // are left out because permissions() follows them and would change a folder outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  std::filesystem::remove_all(path_, error);
}

// Also clears a cancel request left over from an earlier test, which could otherwise carry over
// into this one.
CapturedLog::CapturedLog(int32_t threshold) {
  rsync::logFirstLine = false;
  rsync::logThreshold = threshold;
  rsync::cancelRequested = 0;
  rsync::setLogView(this);
}

CapturedLog::~CapturedLog() {
  rsync::setLogView(nullptr);
  // Sets the level to LOG_INFO, whatever it was before the capture.
  rsync::logThreshold = rsync::LOG_INFO;
  rsync::cancelRequested = 0;
}

bool CapturedLog::contains(const std::string& text) const {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string CapturedLog::joined() const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << contents;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void makeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

int64_t modificationTime(const std::string& path) {
  struct stat info;
  // -999 marks a path that cannot be examined.
  if (::lstat(path.c_str(), &info) != 0) return -999;
  return info.st_mtime;
}

uint32_t permissionBits(const std::string& path) {
  struct stat info;
  // Cannot be mistaken for a mode, as the mask below lets no more than 07777 through.
  if (::lstat(path.c_str(), &info) != 0) return 0xFFFFFFFF;
  return info.st_mode & 07777;
}

void setModificationTime(const std::string& path, int64_t seconds) {
  // The first entry is the access time, which stays as it is; the second sets whole seconds with
  // no fraction.
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Runs check in a forked child, so that giving up root does not touch the test itself. Just the
// exit status comes back: what check changes in memory is lost, and false can also mean that the
// fork or the change of user failed.
bool runUnprivileged(const std::function<bool()>& check) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. A user other
    // than root keeps their own rights.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isSymlink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string randomBytes(size_t size, uint32_t seed) {
  // The same seed gives the same bytes on each run and platform, as the standard fixes this
  // generator's sequence.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Turns a tree into sorted text, so that two trees can be compared as strings. Folders are listed
// without time or mode, so differences there do not count.
std::string describeTree(const std::string& root, const std::vector<std::string>& ignore) {
  std::vector<std::string> lines;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string relative = it->path().lexically_relative(root).string();
    // For "cache/a/b" this is "cache"; a name without a slash stays whole. So ignore matches
    // entries directly under root, with all they hold.
    std::string top = relative.substr(0, relative.find('/'));
    if (std::find(ignore.begin(), ignore.end(), top) != ignore.end()) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat info;
    ::lstat(it->path().c_str(), &info);
    std::ostringstream line;
    line << relative;
    if (S_ISLNK(info.st_mode)) {
      line << " link -> " << std::filesystem::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      line << " dir";
    } else {
      // Gives for example "bin/a file 12 1700000000 644". The switch to octal comes after size and
      // time, and ends with this entry's stream.
      line << " file " << info.st_size << " " << info.st_mtime << " " << std::oct << (info.st_mode & 0777);
    }
    lines.push_back(line.str());
  }
  // The iterator's order is unspecified, so equal trees could otherwise give different texts.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace testing_util
