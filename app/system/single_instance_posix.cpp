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

bool acquireSingleInstanceLock(const std::string& folder, const std::string&) {
  std::string reserved = folder + "/" + kReservedFolder;
  ::mkdir(reserved.c_str(), 0755);  // already there, most times
  // Kept open, and so locked, until the process ends. Without O_CLOEXEC the
  // game would hold the lock and the next launcher would take itself for a
  // second instance instead of ending the game.
  int fd = ::open((reserved + "/launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  lockFile = fd;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

void releaseSingleInstanceLock() {
  if (lockFile >= 0) ::close(lockFile);
  lockFile = -1;
}

}  // namespace launcher
