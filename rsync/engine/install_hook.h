// The host's part in putting a received file in place, for files that need
// more than a rename (the launcher replaces its own running program).
#pragma once

#include "rsync/fs/local_folder.h"
#include "rsync/list/file_entry.h"

namespace rsync {

class InstallHook {
 public:
  virtual ~InstallHook() = default;
  // Called once the work file holds entry's verified data, right before it
  // replaces entry.name in folder. The hook may change the folder (move the
  // old file aside). True asks for afterInstall; false leaves the file to
  // the download alone.
  virtual bool beforeInstall(LocalFolder& folder, const FileEntry& entry) = 0;
  // Called only when beforeInstall returned true, right after the attempt:
  // installed tells whether the new file is in place. Undo here what
  // beforeInstall did when it is not.
  virtual void afterInstall(LocalFolder& folder, const FileEntry& entry, bool installed) = 0;
};

}  // namespace rsync
