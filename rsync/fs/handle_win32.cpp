#include "rsync/fs/handle_win32.h"

#include <atomic>

namespace rsync {

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = other.release();
  }
  return *this;
}

HANDLE Handle::release() {
  HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  return handle;
}

void Handle::reset() {
  if (valid()) {
    DWORD saved = GetLastError();
    CloseHandle(handle_);
    SetLastError(saved);
  }
  handle_ = INVALID_HANDLE_VALUE;
}

bool isMissingError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

DWORD attributesOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return INVALID_FILE_ATTRIBUTES;
  return information.dwFileAttributes;
}

namespace {

std::atomic<SetInformationCall> setInformation{SetFileInformationByHandle};

}  // namespace

SetInformationCall replaceSetInformationCall(SetInformationCall call) {
  return setInformation.exchange(call != nullptr ? call : SetFileInformationByHandle);
}

bool setAttributes(HANDLE handle, DWORD attributes) {
  // Only what a program may set: the ones the system keeps itself (a
  // directory, a reparse point, a cloud file's state) are not passed back.
  attributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | kPinnedAttribute | kUnpinnedAttribute;
  // 0 would mean "unchanged" to the system.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return setInformation.load()(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

namespace {

// Windows 10's own delete: the class and flags of its SDK, which this
// build's target version hides.
const auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// How a system without that delete (before Windows 10 1809, FAT, Wine 8)
// refuses the class or its flags.
bool refusesDispositionEx(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

bool deleteClassic(HANDLE handle, DWORD attributes) {
  bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !setAttributes(handle, attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (setInformation.load()(handle, FileDispositionInfo, &disposition, sizeof disposition)) return true;
  if (readOnly) {
    DWORD saved = GetLastError();
    setAttributes(handle, attributes);
    SetLastError(saved);
  }
  return false;
}

}  // namespace

bool deleteOpened(HANDLE handle, DWORD attributes) {
  // The name goes with this handle, as on POSIX, even while a scanner
  // still has the file open: the same name can be made again straight away.
  DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  if (setInformation.load()(handle, kDispositionInfoEx, &flags, sizeof flags)) return true;
  if (!refusesDispositionEx(GetLastError())) return false;
  return deleteClassic(handle, attributes);
}

bool finalPathOf(HANDLE handle, std::wstring& path) {
  path.assign(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (length == 0) return false;
    if (length < path.size()) {
      path.resize(length);
      return true;
    }
    path.assign(length, L'\0');  // the size it needs, its end included
  }
}

}  // namespace rsync
