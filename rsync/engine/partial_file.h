// The partial-file scheme: every file is rebuilt in one work file inside the
// reserved folder; a verified file replaces its target, and what a failed or
// interrupted transfer received stays beside the target as "<target>.part",
// the basis of the next attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rsync/fs/local_folder.h"

namespace rsync {

// The work file, where the module cannot name it.
extern const char* const kWorkFileName;

// target + ".part".
std::string partialNameOf(const std::string& target);

// True when a exists and b does not, or a is larger than b.
bool isLargerFile(LocalFolder& folder, const std::string& a, const std::string& b);

// One file answered by the server. After a verified transfer, commit() puts
// the work file in place. Otherwise the destructor keeps the larger of the
// work file and the old partial file as the partial file (when partial files
// are allowed for this target), and removes the work file.
class PendingUpdate {
 public:
  // partialAllowed is false when the partial name is itself a file of the
  // module: then no partial file is made, used or removed. partialExists
  // says whether a partial file is there, when the caller knows (from the
  // folder's index); otherwise the folder is asked.
  PendingUpdate(LocalFolder& folder, std::string target, uint32_t mode, bool partialAllowed,
                std::optional<bool> partialExists = std::nullopt);
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;
  ~PendingUpdate();

  // The basis for the receiver: the partial file when allowed and larger
  // than the target, else the target.
  std::string basisName() const;

  // False (and a level-4 record) when the target could not be replaced.
  bool commit();
  // The work file holds data that must not be kept, not even as a partial
  // file: it goes, and an older partial file stays as it was.
  void discard() { discarded_ = true; }

  // -1 until a verified transfer sets the server's time.
  int64_t mtime = -1;

 private:
  LocalFolder& folder_;
  std::string target_;
  std::string partial_;
  uint32_t mode_;
  bool partialAllowed_;
  std::optional<bool> partialExists_;
  bool committed_ = false;
  bool discarded_ = false;
};

}  // namespace rsync
