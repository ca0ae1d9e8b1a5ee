#include "app/system/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/system/reserved_folder.h"

namespace launcher {

namespace {

int lockFile = -1;

}  // namespace

InstanceLock acquireSingleInstanceLock(const std::string& folder, const std::string&) {
  // O_PATH: a folder that may be entered but not listed still gets its lock.
  int game = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (game < 0) return InstanceLock::kAcquired;
  ::mkdirat(game, kReservedFolder, 0755);  // already there, most times; never made through a link
  // Opened once, never through a link, and the lock made in it: a path
  // would be followed to wherever a link there leads.
  int reserved = ::openat(game, kReservedFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat entry;
  bool link =
      reserved < 0 && ::fstatat(game, kReservedFolder, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
  ::close(game);
  if (link) return InstanceLock::kReservedFolderIsLink;
  if (reserved < 0) return InstanceLock::kAcquired;
  // Kept open, and so locked, until the process ends. Without O_CLOEXEC the
  // game would hold the lock and the next launcher would take itself for a
  // second instance instead of ending the game.
  int fd = ::openat(reserved, "launcher.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  ::close(reserved);
  if (fd < 0) return InstanceLock::kAcquired;
  lockFile = fd;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  return held ? InstanceLock::kHeldElsewhere : InstanceLock::kAcquired;
}

void releaseSingleInstanceLock() {
  if (lockFile >= 0) ::close(lockFile);
  lockFile = -1;
}

}  // namespace launcher
