/*
 * Converts paths between UTF-8 and UTF-16 first and swaps the separators in the result afterwards,
 * so a failed conversion in toWide returns before any swap.
 */
#include "rsync/fs/wide_path_win32.h"

#include <algorithm>

#include "rsync/base/utf16.h"

namespace rsync {

bool toWide(const std::string& path, std::wstring& wide) {
  if (!utf8ToUtf16(path, wide)) return false;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return true;
}

std::string toUtf8(const std::wstring& path) {
  std::string utf8 = utf16ToUtf8(path);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

}  // namespace rsync
