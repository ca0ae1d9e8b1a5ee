#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "rsync/fs/free_space.h"

namespace rsync {

std::optional<int64_t> freeSpaceOf(const std::string& folder) {
  struct statvfs info;
  int result;
  do {
    result = ::statvfs(folder.c_str(), &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::nullopt;
  // f_bavail leaves out the blocks kept for root, which a player cannot use.
  auto blocks = static_cast<unsigned long long>(info.f_bavail);
  auto blockSize = static_cast<unsigned long long>(info.f_frsize);
  const auto kMax = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  if (blockSize != 0 && blocks > kMax / blockSize) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(blocks * blockSize);
}

}  // namespace rsync
