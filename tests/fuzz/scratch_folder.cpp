/*
 * Makes scratch folders, fills them with files, renders a tree as text for comparison and clears
 * it again. Each new parent goes into one process-wide list, which an exit handler walks to empty
 * and remove the folders. Describing and emptying both recurse over sorted listings and check
 * entries with lstat, so a link is handled as itself and never entered.
 */
#include "tests/fuzz/scratch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "tests/fuzz/replay_io.h"

namespace fuzzing {

namespace {

std::vector<std::string>& scratchParents() {
  static std::vector<std::string> parents;
  return parents;
}

void removeParents() {
  for (const std::string& parent : scratchParents()) {
    emptyFolder(parent);
    ::rmdir(parent.c_str());
  }
}

// Sorted because readdir promises no order, and two descriptions of the same tree must match. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> sortedNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string readAll(const std::string& path) {
  std::string contents;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) contents.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return contents;
}

void describe(const std::string& root, const std::string& relative, const std::string& skip, std::string& out) {
  for (const std::string& name : sortedNames(root + "/" + relative)) {
    std::string child = relative.empty() ? name : relative + "/" + name;
    // Skipping here leaves out everything below the name too.
    if (child == skip) continue;
    std::string path = root + "/" + child;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    out += child + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_size);
    // The folder that holds the skipped name changes its times with it.
    if (!(S_ISDIR(info.st_mode) && skip.starts_with(child + "/") &&
          skip.find('/', child.size() + 1) == std::string::npos)) {
      // With skip "a/b/c" only a/b loses its times, while a keeps them. For a bare "game" the
      // holder is root, which gets no line.
      out += " " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    if (S_ISREG(info.st_mode)) {
      out += " [" + readAll(path) + "]";
    } else if (S_ISLNK(info.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      // readlink adds no terminating zero, so its result sets the length; a failure gives an empty
      // target.
      out += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    out += "\n";
    if (S_ISDIR(info.st_mode)) describe(root, child, skip, out);
  }
}

}  // namespace

std::string makeScratchParent(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder in " + pattern);
  // The list is built before the handler is registered, so that it is
  // still there when the handler runs.
  std::vector<std::string>& parents = scratchParents();
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(removeParents); });
  parents.push_back(pattern);
  return pattern;
}

std::string describeTree(const std::string& root, const std::string& skip) {
  std::string out;
  describe(root, "", skip, out);
  return out;
}

// The owner's rights come back first: an unreadable folder would list as empty, and its removal by
// the caller would then fail.
void emptyFolder(const std::string& path) {
  ::chmod(path.c_str(), 0700);
  for (const std::string& name : sortedNames(path)) {
    std::string child = path + "/" + name;
    struct stat info;
    if (::lstat(child.c_str(), &info) != 0) continue;
    // A link to a folder lands in the unlink branch, which leaves its target alone.
    if (S_ISDIR(info.st_mode)) {
      emptyFolder(child);
      if (::rmdir(child.c_str()) != 0) fail("cannot remove " + child);
    } else if (::unlink(child.c_str()) != 0) {
      fail("cannot remove " + child);
    }
  }
}

void writeFileAt(const std::string& path, const std::string& contents, int64_t mtime) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // A short write counts as a failure too.
  if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    fail("cannot write " + path);
  }
  ::close(fd);
  // Set after the write, which would itself move the modification time.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string patternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  Rng rng(seed);
  // Takes the top byte of each draw, so 0x41000000 gives 0x41. With the same seed, a shorter
  // result is a prefix of a longer one.
  for (char& byte : bytes) byte = static_cast<char>(rng.next() >> 24);
  return bytes;
}

}  // namespace fuzzing
