// Shared helpers for the tests: a temporary folder, a log view that keeps
// the lines, and small file helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rsync/base/log.h"

namespace testing_util {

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

// Collects the sink's lines while alive; starts a fresh log (first line
// rule, threshold 2, cancel flag clear) and restores the defaults after.
class CapturedLog : public rsync::LogView {
 public:
  explicit CapturedLog(int32_t threshold = rsync::LOG_INFO);
  ~CapturedLog() override;
  void appendLine(const std::string& line) override { lines.push_back(line); }
  bool contains(const std::string& text) const;
  std::string joined() const;
  std::vector<std::string> lines;
};

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
void makeDirectories(const std::string& path);
int64_t modificationTime(const std::string& path);
void setModificationTime(const std::string& path, int64_t seconds);
uint32_t permissionBits(const std::string& path);
bool isSymlink(const std::string& path);
bool isDirectory(const std::string& path);
// Runs check in a child process that, when this one is root, has become an
// unprivileged user first (so that permission checks apply as they do for
// players); true when check returned true. The child sees the tests'
// folders only if they are open to others.
bool runUnprivileged(const std::function<bool()>& check);
// Deterministic pseudo-random bytes.
std::string randomBytes(size_t size, uint32_t seed);
// The whole tree below root as "name kind size mtime mode target" lines,
// sorted, leaving out the given top-level names.
std::string describeTree(const std::string& root, const std::vector<std::string>& ignore = {});

}  // namespace testing_util
