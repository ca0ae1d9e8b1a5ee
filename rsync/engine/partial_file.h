// The partial-file scheme: every file is rebuilt in one work file inside the
// reserved folder; a verified file replaces its target, and what an
// interrupted transfer received stays in the reserved folder as the
// target's partial file, the basis of the next attempt. Partial files are
// named by a digest of the target's name, so that no name of the module can
// ever be one ("x.part" is an ordinary file of the module).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rsync/fs/local_folder.h"

namespace rsync {

// The work file, "sync.part" in the reserved folder, where the module
// cannot name it.
std::string workFileName(std::string_view reservedFolder);
// Where partial files are kept: "partial" in the reserved folder.
std::string partialFolderName(std::string_view reservedFolder);

// The partial file of target: the partial folder + "/" + 32 hex digits.
std::string partialNameOf(std::string_view reservedFolder, const std::string& target);

// True when a exists and b does not, or a is larger than b.
bool isLargerFile(LocalFolder& folder, const std::string& a, const std::string& b);

// One file answered by the server. After a verified transfer, commit() puts
// the work file in place. Otherwise the destructor keeps the larger of the
// work file and the old partial file as the partial file, unless the data
// was discarded, and removes the work file.
class PendingUpdate {
 public:
  // partialExists says whether a partial file is there, when the caller
  // knows; otherwise the folder is asked.
  PendingUpdate(LocalFolder& folder, std::string_view reservedFolder, std::string target, uint32_t mode,
                std::optional<bool> partialExists = std::nullopt);
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;
  ~PendingUpdate();

  // The basis for the receiver: the partial file when it is larger than the
  // target, else the target.
  std::string basisName() const;

  // False (and a LOG_ERROR record) when the target could not be replaced.
  bool commit();
  // The target is already what the server has (the work file holds
  // nothing): it stays, with mtime and the mode applied where they differ,
  // so that an intact file keeps its change time; its partial file goes.
  void keepTarget();
  // Keeps the received data now rather than when destroyed: true when it
  // became the partial file (it was larger than the one there).
  bool keepReceived();
  // The work file holds data that must not be kept, not even as a partial
  // file (it failed its check, or it is not a prefix of the file): it goes,
  // and an older partial file stays as it was.
  void discard() { discarded_ = true; }

  // -1 until a verified transfer sets the server's time.
  int64_t mtime = -1;

 private:
  LocalFolder& folder_;
  std::string reservedFolder_;
  std::string work_;
  std::string target_;
  std::string partial_;
  uint32_t mode_;
  std::optional<bool> partialExists_;
  // Committed or otherwise settled: the destructor leaves things as they are.
  bool committed_ = false;
  bool discarded_ = false;
};

}  // namespace rsync
