// The partial-file scheme of the transfer phases.
#pragma once

#include <cstdint>
#include <string>

namespace rsync {

// True when a exists and b does not, or a is larger than b.
bool isLargerFile(const std::string& a, const std::string& b);

// One file answered by the server. After a verified transfer, commit() puts
// the work file in place. Whatever happens, the destructor keeps the larger
// of the work file and the old partial file as the partial file, and
// removes the work file.
class PendingUpdate {
 public:
  // An update that is not confined (its path leads through a symbolic link)
  // never touches the target or the partial file.
  PendingUpdate(std::string partialPath, std::string targetPath, uint32_t mode, std::string workPath,
                bool confined = true);
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;
  ~PendingUpdate();

  // False (and a level-4 record) when the target could not be replaced.
  bool commit();

  std::string partialPath;
  std::string targetPath;
  uint32_t mode;
  int64_t mtime = -1;
  std::string workPath;
  bool confined;
};

}  // namespace rsync
