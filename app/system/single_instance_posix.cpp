#include "app/system/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace launcher {

namespace {

std::string lockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/Launcher.lock";
  return "/tmp/Launcher-" + std::to_string(::getuid()) + ".lock";
}

int lockFile = -1;

}  // namespace

bool acquireSingleInstanceLock() {
  // Kept open, and so locked, until the process ends. Without O_CLOEXEC the
  // game would hold the lock and the next launcher would take itself for a
  // second instance instead of ending the game.
  int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  lockFile = fd;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

void releaseSingleInstanceLock() {
  if (lockFile >= 0) ::close(lockFile);
  lockFile = -1;
}

}  // namespace launcher
