/*
 * The helpers that need no system calls of their own: files by UTF-8 path, the captured log,
 * repeatable random bytes and a folder tree as text. Paths go through nativePath before they reach
 * the standard library. CapturedLog works on the log's global settings, so only one should be
 * alive at a time.
 */
#include "tests/support/test_util.h"

#include "rsync/base/cancel.h"
#include "rsync/engine/partial_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_util {

namespace fs = std::filesystem;

// Errors go into error and not into exceptions, which must not leave a destructor; what cannot be
// removed stays behind silently.
ScopedTempDir::~ScopedTempDir() {
  std::error_code error;
  // Read-only entries inside must become writable before removal.
  for (auto it = fs::recursive_directory_iterator(nativePath(path_), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Links are skipped because the change would go through to their target, perhaps outside this
    // folder. A folder is visited before it is entered, so it is already accessible when the
    // iterator opens it.
    if (!it->is_symlink(error)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(nativePath(path_), error);
}

std::unique_ptr<rsync::LocalFolder> openWithWorkFolder(const ScopedTempDir& dir) {
  auto folder = rsync::openLocalFolder(dir.path());
  folder->createDirectory(kReservedFolder);
  return folder;
}

std::string workFileIn(const ScopedTempDir& dir) { return dir / rsync::workFileName(kReservedFolder); }

// The settings are in place before the view is attached, so no line arrives under an earlier
// test's threshold.
CapturedLog::CapturedLog(int32_t threshold) {
  rsync::logFirstLine = false;
  rsync::logThreshold = threshold;
  rsync::cancelRequested = 0;
  rsync::setLogView(this);
}

// Detached first, so the log keeps no pointer to an object that is going away.
CapturedLog::~CapturedLog() {
  rsync::setLogView(nullptr);
  rsync::logThreshold = rsync::LOG_INFO;
  rsync::cancelRequested = 0;
}

// Looks within single lines; a text that spans two is found only in joined().
bool CapturedLog::contains(const std::string& text) const {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string CapturedLog::joined() const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The char8_t string marks the bytes as UTF-8; from a plain string Windows would read them in its
// code page.
fs::path nativePath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Binary mode keeps "\n" one byte on every system, so sizes and hashes agree. The parent folder
// must exist.
void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(nativePath(path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << contents;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(nativePath(path), std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void makeDirectories(const std::string& path) { fs::create_directories(nativePath(path)); }

// The standard fixes mt19937's output, so a seed gives the same bytes everywhere, and a shorter
// result is the beginning of a longer one.
std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A file's line reads like "small.txt file 6 1000000000 644": size and time in decimal, mode in
// octal. Folders show no time or mode, so adding and removing an entry leaves no trace. Throws
// when root cannot be opened.
std::string describeTree(const std::string& root, const std::vector<std::string>& ignore) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(nativePath(root)); it != fs::recursive_directory_iterator(); ++it) {
    std::u8string relative8 = it->path().lexically_relative(nativePath(root)).generic_u8string();
    std::string relative(relative8.begin(), relative8.end());
    // "data/maps/x.map" gives "data"; without a slash, find returns npos and the whole name is
    // taken.
    std::string top = relative.substr(0, relative.find('/'));
    if (std::find(ignore.begin(), ignore.end(), top) != ignore.end()) {
      // Keeps the iterator out of an ignored folder. is_directory follows links, hence the second
      // test.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    std::string path = root + "/" + relative;
    std::ostringstream line;
    line << relative;
    if (isSymlink(path)) {
      std::u8string target = fs::read_symlink(it->path()).generic_u8string();
      line << " link -> " << std::string(target.begin(), target.end());
    } else if (isDirectory(path)) {
      line << " dir";
    } else {
      line << " file " << fs::file_size(it->path()) << " " << modificationTime(path) << " " << std::oct
           << permissionBits(path);
    }
    lines.push_back(line.str());
  }
  // The iterator's order is unspecified; sorting makes two descriptions comparable.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace testing_util
