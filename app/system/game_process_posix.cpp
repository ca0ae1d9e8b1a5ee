#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

bool endProcess(int64_t id) {
  // Through a pidfd the signal reaches this very process (not one that took
  // its number since), and the descriptor becomes readable once it has
  // exited, whoever reaps it. By number: glibc's own wrappers are not
  // declared for C++ in every release.
  int process = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
  if (process < 0) {
    if (errno != ENOSYS) return false;
    return ::kill(static_cast<pid_t>(id), SIGKILL) == 0;  // kernels before 5.3
  }
  bool ended = false;
  if (::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) == 0) {
    pollfd exited{process, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&exited, 1, kProcessEndWaitMs);
    } while (ready < 0 && errno == EINTR);
    ended = ready == 1;
  }
  ::close(process);
  return ended;
}

bool startGame(const std::string& gamePath) { return startProgram(gamePath); }

bool fileIsMissing(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace launcher
