// Shared helpers for the tests: a temporary folder, a log view that keeps
// the lines, and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rsync/base/log.h"
#include "rsync/engine/client_options.h"
#include "rsync/fs/local_folder.h"

namespace testing_util {

// The tests' reserved folder: the launcher's name, so that what they look
// for on disk is what players have.
inline constexpr char kReservedFolder[] = ".morvenly";

// Client options with the tests' reserved folder and nothing else set.
inline rsync::ClientOptions clientOptions() {
  rsync::ClientOptions options;
  options.reservedFolder = kReservedFolder;
  return options;
}

// A fresh folder below $TMPDIR, removed with everything in it.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The folder at dir opened, with the tests' reserved folder made in it; and
// the work file there, where the receiver rebuilds.
std::unique_ptr<rsync::LocalFolder> openWithWorkFolder(const ScopedTempDir& dir);
std::string workFileIn(const ScopedTempDir& dir);

// Collects the sink's lines while alive; starts a fresh log (first line
// rule, threshold LOG_INFO, cancel flag clear) and restores the defaults after.
class CapturedLog : public rsync::LogView {
 public:
  explicit CapturedLog(int32_t threshold = rsync::LOG_INFO);
  ~CapturedLog() override;
  void append(const rsync::LogLine& line) override {
    lines.push_back(line.text);
    kinds.push_back(line.kind);
  }
  bool contains(const std::string& text) const;
  std::string joined() const;
  std::vector<std::string> lines;
  // The kind of each line, in step with lines while no test edits them.
  std::vector<rsync::LogKind> kinds;
};

// Paths are UTF-8 with '/' on every system.
void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
void makeDirectories(const std::string& path);
int64_t modificationTime(const std::string& path);
void setModificationTime(const std::string& path, int64_t seconds);
// On Windows 0444 for a read-only file and 0644 otherwise.
uint32_t permissionBits(const std::string& path);
bool isSymlink(const std::string& path);
bool isDirectory(const std::string& path);
// Anything at path, a link not followed.
bool exists(const std::string& path);
void removeFile(const std::string& path);
void removeDirectory(const std::string& path);
void setReadOnly(const std::string& path);
// Adds the execute bits; nothing on Windows.
void setExecutable(const std::string& path);
// False where this system makes no links (Windows without the privilege,
// Wine).
bool makeSymlink(const std::string& target, const std::string& path);
bool runningUnderWine();
#ifdef _WIN32
// Under Wine, starts a Linux program (its Linux path) that Wine cannot
// wait for: true once done() holds, within a few seconds.
bool runLinuxProgram(const std::string& program, const std::string& arguments, const std::function<bool()>& done);
#endif
// The file list's mode of what is at path, as far as this system shows it,
// and a list mode reduced the same way (on Windows: the kind, and 0444 or
// 0644 from the read-only attribute).
uint32_t fileMode(const std::string& path);
uint32_t modeAsSeenHere(uint32_t mode);
// Runs check where files cannot grow past limit bytes; nullopt where the
// system has no such limit.
std::optional<bool> runWithFileSizeLimit(int64_t limit, const std::function<bool()>& check);
// Runs check in a child process that, when this one is root, has become an
// unprivileged user first (so that permission checks apply as they do for
// players); true when check returned true. The child sees the tests'
// folders only if they are open to others.
bool runUnprivileged(const std::function<bool()>& check);
// Winsock started once for the tests' own sockets (nothing on Linux).
void startSockets();
// Sets the calling thread's last system error (errno, or GetLastError's).
void setLastSystemError(int error);
// Threads of this process now.
int threadCount();
// The Linux path of a folder on Wine's Z: drive (the path itself on Linux).
std::string linuxPath(const std::string& path);
// A path for std::filesystem and the streams, from UTF-8.
std::filesystem::path nativePath(const std::string& utf8);
// Deterministic pseudo-random bytes.
std::string randomBytes(size_t size, uint32_t seed);
// The whole tree below root as "name kind size mtime mode target" lines,
// sorted, leaving out the given top-level names.
std::string describeTree(const std::string& root, const std::vector<std::string>& ignore = {});

}  // namespace testing_util
