// The game folder on Win32 (Win32 builds only), opened with its volume's
// file system told rather than asked: Wine's drives are never FAT, and the
// folder's use of a FAT volume's times is to be seen all the same.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rsync/fs/local_folder.h"

namespace rsync {

// openLocalFolder, taking fileSystemName ("NTFS", "FAT32", "exFAT") as the
// name of the folder's file system; nullopt asks the system.
std::unique_ptr<LocalFolder> openLocalFolderOn(const std::string& path,
                                               const std::optional<std::string>& fileSystemName);

}  // namespace rsync
