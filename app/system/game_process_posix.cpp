#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/system/game_process.h"
#include "app/system/own_program.h"

namespace launcher {

namespace {

std::string readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[256];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void killRunningGame() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  pid_t self = ::getpid();
  uid_t user = ::getuid();
  while (dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(item->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    std::string base = std::string("/proc/") + item->d_name;
    struct stat info;
    if (::stat(base.c_str(), &info) != 0 || info.st_uid != user) continue;
    std::string command = readSmallFile(base + "/comm");
    char target[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    std::string executable = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    executable = executable.substr(executable.rfind('/') + 1);
    if (command.find(kGameExecutable) != std::string::npos || executable.find(kGameExecutable) != std::string::npos) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);  // a process we may not signal is left alone
    }
  }
  ::closedir(proc);
}

bool startGame() { return startProgram(std::string("./") + kGameExecutable); }

bool fileIsMissing(const char* name) {
  struct stat info;
  return ::stat(name, &info) != 0 && errno == ENOENT;
}

}  // namespace launcher
