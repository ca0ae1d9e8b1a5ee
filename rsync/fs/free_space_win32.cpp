#include <windows.h>

#include <limits>

#include "rsync/fs/free_space.h"
#include "rsync/fs/wide_path_win32.h"

namespace rsync {

std::optional<int64_t> freeSpaceOf(const std::string& folder) {
  std::wstring wide;
  if (!toWide(folder, wide) || wide.empty()) return std::nullopt;
  // A share's root is only taken with the separator at its end.
  if (wide.back() != L'\\') wide += L'\\';
  // The first answer honours the user's quota, as the player's writes do.
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  const auto kMax = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  if (available.QuadPart > kMax) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(available.QuadPart);
}

}  // namespace rsync
