/*
 * Implements File on POSIX calls. read and write loop until count bytes are done, so a short read
 * means the end of the file, and write returns either count or 0. When read, write or seek fails,
 * it stores errno in failure_, passes the failure to folder_failure and closes the handle; adopt
 * starts afresh with failure_ cleared.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/fs/file.h"
#include "rsync/fs/folder_failures.h"

namespace rsync {

void File::adopt(intptr_t handle, std::string displayPath) {
  close();
  handle_ = handle;
  path_ = std::move(displayPath);
  failure_ = 0;
}

bool isNoSpaceError(int error) { return error == ENOSPC || error == EDQUOT; }

int32_t File::read(void* buffer, int32_t count) {
  if (handle_ == kNoHandle || count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(handle_), out + done, static_cast<size_t>(count - done));
    if (n > 0) {
      done += static_cast<int32_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Saved first, because the calls below may change errno.
    failure_ = errno;
    folder_failure::read(path_, count);
    close();
    // Bytes that arrived before the error are not counted: 1000 of 4096 read and then a failure
    // still gives 0.
    return 0;
  }
  return done;
}

int32_t File::write(const void* data, int32_t count) {
  if (handle_ == kNoHandle || count <= 0) return 0;
  const auto* in = static_cast<const char*>(data);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(handle_), in + done, static_cast<size_t>(count - done));
    if (n > 0) {
      done += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and makes no progress; treating it as a full disk ends the
    // loop and makes isNoSpaceError true for the stored failure.
    if (n == 0) errno = ENOSPC;
    failure_ = errno;
    folder_failure::write(path_, count);
    close();
    return 0;
  }
  return done;
}

int64_t File::seek(int64_t offset) {
  if (handle_ == kNoHandle) return 0;
  off_t position = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET);
  if (position == static_cast<off_t>(-1)) {
    failure_ = errno;
    folder_failure::seek(path_, offset);
    close();
    return 0;
  }
  return static_cast<int64_t>(position);
}

int64_t File::size() const {
  struct stat info;
  if (handle_ == kNoHandle || ::fstat(static_cast<int>(handle_), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

bool File::flushToDisk() {
  if (handle_ == kNoHandle) return false;
  int result;
  do {
    result = ::fsync(static_cast<int>(handle_));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Leaves failure_ and path_ as they are, so the cause can still be asked for after a failure.
void File::close() {
  if (handle_ != kNoHandle) {
    ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
  }
}

std::string currentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return std::string();
    // ERANGE means only that the path did not fit, so the buffer doubles, for example from 4096 to
    // 8192 bytes.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace rsync
