/*
 * Orders names by the first byte where they differ, putting a directory's plain items before its
 * subdirectories, and grows lists in modest steps.
 */
#include "rsync/list/file_entry.h"

#include <algorithm>

namespace rsync {

bool remoteNameLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t common = std::min(a.size(), b.size());
  while (i < common && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return false;
  bool aHasSlash = a.find('/', i) != std::string::npos;
  bool bHasSlash = b.find('/', i) != std::string::npos;
  // With the common prefix gone, a slash still ahead means a deeper level: "b" sorts before "a/".
  // "a/" and "a/x" tie here, and "a/" wins because a missing byte counts as 0.
  if (aHasSlash == bHasSlash) {
    unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    return ca < cb;
  }
  return bHasSlash;
}

void appendEntry(FileList& list, FileEntry&& entry) {
  if (list.size() == list.capacity()) list.reserve(list.size() + list.size() / 4 + 16);
  list.push_back(std::move(entry));
}

bool remoteOrderLess(const FileEntry& a, const FileEntry& b) { return remoteNameLess(a.name, b.name); }

}  // namespace rsync
