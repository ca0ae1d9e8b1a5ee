/*
 * Carries out File's reads, writes and seeks on a Win32 handle that adopt hands over and close
 * gives back. A failed read, write or seek stores the error in failure_, logs it and closes the
 * file, so later calls return 0 at once. Storing and logging come first because both depend on the
 * thread's last error.
 */
#include <windows.h>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/fs/file.h"
#include "rsync/fs/folder_failures.h"
#include "rsync/fs/wide_path_win32.h"

namespace rsync {

namespace {

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

void File::adopt(intptr_t handle, std::string displayPath) {
  // Releases a handle still held from before, which would otherwise leak; the old failure is
  // cleared with it.
  close();
  handle_ = handle;
  path_ = std::move(displayPath);
  failure_ = 0;
}

bool isNoSpaceError(int error) {
  return error == static_cast<int>(ERROR_DISK_FULL) || error == static_cast<int>(ERROR_HANDLE_DISK_FULL);
}

int32_t File::read(void* buffer, int32_t count) {
  if (handle_ == kNoHandle || count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  // Keeps reading until count bytes have come or the file ends, so a result below count means the
  // end of the file or a failure.
  while (done < count) {
    DWORD n = 0;
    if (!ReadFile(asHandle(handle_), out + done, static_cast<DWORD>(count - done), &n, nullptr)) {
      failure_ = static_cast<int>(GetLastError());
      folder_failure::read(path_, count);
      close();
      // Bytes read earlier in this call are not reported. 0 also means end of file; the closed
      // handle tells the two apart, as readWholeFile relies on.
      return 0;
    }
    if (n == 0) break;  // end of file
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t File::write(const void* data, int32_t count) {
  if (handle_ == kNoHandle || count <= 0) return 0;
  const auto* in = static_cast<const char*>(data);
  int32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    bool written = WriteFile(asHandle(handle_), in + done, static_cast<DWORD>(count - done), &n, nullptr);
    if (!written || n == 0) {
      // A write that succeeds with no bytes taken would repeat forever. It is turned into a full
      // disk, which isNoSpaceError recognises.
      if (written) SetLastError(ERROR_DISK_FULL);  // nothing taken, no error given
      failure_ = static_cast<int>(GetLastError());
      folder_failure::write(path_, count);
      close();
      return 0;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t File::seek(int64_t offset) {
  if (handle_ == kNoHandle) return 0;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(asHandle(handle_), distance, &position, FILE_BEGIN)) {
    failure_ = static_cast<int>(GetLastError());
    folder_failure::seek(path_, offset);
    close();
    return 0;
  }
  return position.QuadPart;
}

// 0 can mean an empty file, a closed one or a failed query, so it serves as a hint rather than
// proof.
int64_t File::size() const {
  LARGE_INTEGER size;
  if (handle_ == kNoHandle || !GetFileSizeEx(asHandle(handle_), &size)) return 0;
  return size.QuadPart;
}

// A failed flush, unlike a failed write, logs nothing, leaves failure_ alone and keeps the file
// open.
bool File::flushToDisk() { return handle_ != kNoHandle && FlushFileBuffers(asHandle(handle_)) != 0; }

void File::close() {
  if (handle_ != kNoHandle) {
    DWORD saved = GetLastError();  // keep the error that the caller will report
    CloseHandle(asHandle(handle_));
    SetLastError(saved);
    handle_ = kNoHandle;
  }
}

std::string currentDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  for (;;) {
    if (size == 0) return std::string();
    std::wstring buffer(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) return std::string();
    // On success the length leaves out the terminator, otherwise it is the size needed with it: a
    // path of 6 characters needs 7 and then returns 6.
    if (length < size) {
      buffer.resize(length);
      return toUtf8(buffer);
    }
    size = length;  // it changed in between: try with the new size
  }
}

}  // namespace rsync
