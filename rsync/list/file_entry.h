// One entry of a file list, and the one order that the remote list and the
// local index share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rsync {

struct FileEntry {
  // Relative to the root, '/' separators; directories end with '/'; the
  // root is "./".
  std::string name;
  int64_t size = 0;
  int64_t mtime = 0;
  uint32_t mode = 0;
  std::optional<std::string> linkTarget;

  bool isDirectory() const { return isDirectoryMode(mode); }
  bool isSymlink() const { return isSymlinkMode(mode); }
  bool isRegular() const { return (mode & 0x8000) != 0 && (mode & 0x4000) == 0; }
  // The owner's read permission (0400). A file listed without it is one the
  // server cannot read either: it is never asked for.
  bool ownerMayRead() const { return (mode & 0x100) != 0; }

  static bool isDirectoryMode(uint32_t mode) { return (mode & 0x4000) != 0 && (mode & 0x8000) == 0; }
  static bool isSymlinkMode(uint32_t mode) { return (mode & 0xA000) == 0xA000; }
};

// Starts with the root "./" when not empty; the rest follows remoteOrderLess.
using FileList = std::vector<FileEntry>;

// Appends, growing the list by a quarter at a time: a long list never holds
// twice the room it needs, nor three times while it moves.
void appendEntry(FileList& list, FileEntry&& entry);

// At every level the items of a directory come before its subdirectories,
// and a directory comes right before its own contents.
bool remoteOrderLess(const FileEntry& a, const FileEntry& b);
bool remoteNameLess(const std::string& a, const std::string& b);

}  // namespace rsync
