/*
 * Asks the system about an open handle rather than a path, so the answers concern the very entry
 * that was opened.
 */
#include "rsync/fs/handle_facts_win32.h"

#include "rsync/fs/reparse_kind.h"
#include "rsync/fs/wide_path_win32.h"

namespace rsync {

uint32_t reparseTagOf(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return 0;
  // The tag field has a meaning only when the reparse attribute is set.
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
}

bool isLinkEntry(HANDLE handle, DWORD attributes) {
  // Spares ordinary entries the extra system call.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return isLinkReparsePoint(attributes, reparseTagOf(handle));
}

std::string fileSystemNameOf(HANDLE handle) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return {};
  return toUtf8(name);
}

}  // namespace rsync
