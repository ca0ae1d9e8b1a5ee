#include <windows.h>

#include <memory>

#include "app/system/reserved_folder.h"
#include "app/system/single_instance.h"
#include "rsync/base/utf16.h"
#include "rsync/fs/local_folder.h"

namespace launcher {

namespace {

// Held open, and so the mutex exists, until release or the process's end.
// The game is started without inherited handles, so it does not hold it.
HANDLE instanceMutex = nullptr;

}  // namespace

InstanceLock acquireSingleInstanceLock(const std::string& folder, const std::string& instanceName) {
  // Asked of the entry itself: a junction or a symbolic link is a link, a
  // cloud folder (another kind of reparse point) a folder.
  std::unique_ptr<rsync::LocalFolder> game = rsync::openLocalFolder(folder);
  rsync::EntryInfo entry;
  if (game && game->inspect(kReservedFolder, entry) == rsync::Lookup::kFound && entry.isSymlink()) {
    return InstanceLock::kReservedFolderIsLink;
  }
  std::wstring name;
  if (!rsync::utf8ToUtf16(instanceName, name)) return InstanceLock::kAcquired;
  instanceMutex = CreateMutexW(nullptr, TRUE, name.c_str());
  bool held = instanceMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  return held ? InstanceLock::kHeldElsewhere : InstanceLock::kAcquired;
}

void releaseSingleInstanceLock() {
  if (instanceMutex == nullptr) return;
  ReleaseMutex(instanceMutex);
  CloseHandle(instanceMutex);
  instanceMutex = nullptr;
}

}  // namespace launcher
