// One launcher at a time for each game folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/system/single_instance.h"
#include "tests/support/test_util.h"

using testing_util::ScopedTempDir;

namespace {

// Runs body in a child process; its exit code.
template <typename Body>
int inChild(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A program the launcher starts (the game) must not inherit the lock, or the
// next launcher would take itself for a second instance.
TEST(SingleInstanceTest, LockIsHeldForItsFolderOnlyAndNotInheritedByAProgramTheLauncherStarts) {
  ScopedTempDir game, otherGame;
  const std::string folder = game.path(), otherFolder = otherGame.path();
  auto takesLock = [](const std::string& where) {
    return inChild([&] {
      return launcher::acquireSingleInstanceLock(where, "Launcher") == launcher::InstanceLock::kAcquired ? 0 : 1;
    });
  };

  int report[2], go[2], output[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    char held =
        launcher::acquireSingleInstanceLock(folder, "Launcher") == launcher::InstanceLock::kAcquired ? '1' : '0';
    if (::write(report[1], &held, 1) != 1) ::_exit(126);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(126);
    ::dup2(output[1], 1);
    // "ready" is written once the new program runs, after the kernel has
    // closed the close-on-exec descriptors.
    ::execl("/bin/sh", "sh", "-c", "echo ready; exec sleep 60", nullptr);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(go[0]);
  ::close(output[1]);
  char held = 0;
  ASSERT_EQ(::read(report[0], &held, 1), 1);
  EXPECT_EQ(held, '1');
  EXPECT_EQ(takesLock(folder), 1) << "the lock is not held";
  EXPECT_EQ(takesLock(otherFolder), 0) << "another game folder's launcher waits for this one";

  char byte = 'g';
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  char ready[6] = {};
  ASSERT_EQ(::read(output[0], ready, 5), 5);
  EXPECT_STREQ(ready, "ready");
  EXPECT_EQ(takesLock(folder), 0) << "the started program holds the lock";

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {report[0], go[1], output[0]}) ::close(fd);
}
