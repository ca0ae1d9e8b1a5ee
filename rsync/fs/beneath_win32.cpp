#include "rsync/fs/beneath_win32.h"

#include "rsync/fs/handle_facts_win32.h"
#include "rsync/fs/local_folder.h"
#include "rsync/fs/system_names.h"
#include "rsync/fs/wide_path_win32.h"

namespace rsync {

namespace {

// The "\\?\" form of a full path.
std::wstring longPathOf(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

bool Beneath::open(const std::string& path) {
  std::wstring wide;
  if (path.empty() || !toWide(path, wide)) {
    SetLastError(path.empty() ? ERROR_INVALID_NAME : ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return false;
  full.resize(length);
  base_ = longPathOf(full);
  if (!base_.ends_with(L'\\')) base_ += L'\\';
  if (GetFileAttributesW(base_.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(base_.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  root_ = Handle(CreateFileW(base_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root_.valid()) return false;
  DWORD attributes = attributesOf(root_.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  finalPathsKnown_ = finalPathOf(root_.get(), rootFinal_);
  if (rootFinal_.ends_with(L'\\')) rootFinal_.pop_back();  // a drive's root
  return true;
}

Reach Beneath::resolve(const std::string& name, bool directoryAllowed, Resolved& resolved) const {
  std::wstring& relative = resolved.relative;
  if (!isSafeRelativeName(name, directoryAllowed) || !systemKeepsName(name) || !toWide(name, relative)) {
    SetLastError(ERROR_INVALID_NAME);
    return Reach::kBlocked;
  }
  if (relative.ends_with(L'\\')) relative.pop_back();
  resolved.path = base_ + relative;
  for (size_t separator = relative.find(L'\\'); separator != std::wstring::npos;
       separator = relative.find(L'\\', separator + 1)) {
    Reach reach = holdWayDirectory(relative.substr(0, separator), resolved.way);
    if (reach != Reach::kReached) return reach;
  }
  return Reach::kReached;
}

Reach Beneath::holdDirectory(Resolved& resolved) const { return holdWayDirectory(resolved.relative, resolved.way); }

Handle Beneath::openEntry(const Resolved& resolved, DWORD access, DWORD share, DWORD disposition, DWORD flags) const {
  Handle handle(CreateFileW(resolved.path.c_str(), access, share, nullptr, disposition, flags, nullptr));
  if (handle.valid() && !isEntryItself(handle.get(), resolved.relative)) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return Handle();
  }
  return handle;
}

// Others keep reading and writing the directory, but none can rename or
// remove it while it is held.
Reach Beneath::holdWayDirectory(const std::wstring& relative, std::vector<Handle>& way) const {
  Resolved directory{relative, base_ + relative, {}};
  Handle handle = openEntry(directory, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!handle.valid()) {
    // Missing or unreadable: nothing there to act on. A followed link is
    // a link on the way.
    return GetLastError() == ERROR_CANT_RESOLVE_FILENAME ? Reach::kBlocked : Reach::kMissing;
  }
  DWORD attributes = attributesOf(handle.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Reach::kMissing;
  // A cloud folder is a folder; only a link is a link on the way.
  if (isLinkEntry(handle.get(), attributes)) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return Reach::kBlocked;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return Reach::kBlocked;
  }
  way.push_back(std::move(handle));
  return Reach::kReached;
}

bool Beneath::isEntryItself(HANDLE handle, const std::wstring& relative) const {
  std::wstring final;
  if (!finalPathsKnown_ || !finalPathOf(handle, final)) return true;  // nothing to compare with
  std::wstring expected = rootFinal_ + L"\\" + relative;
  // Case aside (the folder ignores it), a different path is a link's
  // target, or a short 8.3 alias of another name.
  return CompareStringOrdinal(final.data(), static_cast<int>(final.size()), expected.data(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace rsync
