/*
 * Answers questions about program files from /proc and stat, and starts programs with posix_spawn,
 * which hands on this process's environment and current folder.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/system/own_program.h"

extern char** environ;

namespace launcher {

std::string ownProgramPath() {
  char path[4096];
  // readlink writes no final zero, so the string takes its length from n.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string ownProgramFolder() {
  std::string path = ownProgramPath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool enterFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

bool canStartProgram(const std::string& path) {
  struct stat status;
  // A folder can pass X_OK too, hence the regular-file test.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool startProgram(const std::string& path, const std::string& option) {
  std::string program = path, argument = option;
  // An empty option puts the null second, which ends the list there.
  char* argv[] = {program.data(), argument.empty() ? nullptr : argument.data(), nullptr};
  pid_t child = 0;
  return ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) == 0;
}

}  // namespace launcher
