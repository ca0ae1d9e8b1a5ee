// Win32 handles for the local folder (Win32 builds only): a handle that
// closes itself, and what the folder does through an open handle, so that
// a link is never followed by a second lookup of its name.
#pragma once

#include <windows.h>

#include <string>

namespace rsync {

// Closes itself, keeping the thread's last error for the caller's message.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release();

 private:
  void reset();
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The final component itself, whatever it is (BACKUP_SEMANTICS lets a
// directory open too).
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

bool isMissingError(DWORD error);
// INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD attributesOf(HANDLE handle);
// A cloud file's "always keep on this device" and "free up space" marks.
constexpr DWORD kPinnedAttribute = 0x80000;
constexpr DWORD kUnpinnedAttribute = 0x100000;

// 0 clears them all (FILE_ATTRIBUTE_NORMAL); those that only the system
// sets are left out.
bool setAttributes(HANDLE handle, DWORD attributes);
// Deletes what handle (opened with DELETE and the attribute rights) holds.
// Where the system has POSIX deletion (Windows 10 1809 and later, NTFS) the
// name is gone when handle is closed, even while others keep the file
// open, read-only or not. Elsewhere (Wine 8 too) the entry goes when the last handle to it is
// closed, its name taken until then; a read-only file loses the attribute
// first and gets it back when the deletion is refused.
bool deleteOpened(HANDLE handle, DWORD attributes);

// The call deleteOpened and setAttributes change a handle's information
// with (SetFileInformationByHandle). A test puts a fake in its place to be
// a system that Wine is not; null restores the system's. Returns the one
// that was in place.
using SetInformationCall = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
SetInformationCall replaceSetInformationCall(SetInformationCall call);
// The handle's own path without its volume ("\dir\name"); false when the
// system cannot tell.
bool finalPathOf(HANDLE handle, std::wstring& path);

}  // namespace rsync
