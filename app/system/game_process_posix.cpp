#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "app/system/game_process.h"
#include "app/system/own_program.h"

namespace launcher {

namespace {

std::string linkTarget(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

std::vector<int64_t> findGameProcesses(const std::string& gamePath) {
  std::vector<int64_t> found;
  // The kernel names the file the process runs, links resolved; a file
  // replaced since (by the last update) gets " (deleted)" after its name.
  const std::string game = resolvedPath(gamePath);
  const std::string replaced = game + " (deleted)";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  pid_t self = ::getpid();
  while (dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(item->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    // Another user's process cannot be read here, and so is never ours.
    std::string program = linkTarget(std::string("/proc/") + item->d_name + "/exe");
    if (program == game || program == replaced) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

bool endProcess(int64_t id) { return ::kill(static_cast<pid_t>(id), SIGKILL) == 0; }

bool startGame(const std::string& gamePath) { return startProgram(gamePath); }

bool fileIsMissing(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace launcher
