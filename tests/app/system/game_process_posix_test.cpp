// Ending this folder's game on Linux: when endProcess returns, the process
// has exited (its files are no longer in use), even before anyone reaps it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app/system/game_process.h"

namespace {

// A child that holds much memory, which makes its exit take a moment, and
// says when it is ready.
pid_t startHeavyChild() {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    const size_t size = 128u << 20;
    char* memory = static_cast<char*>(std::malloc(size));
    if (memory != nullptr) std::memset(memory, 1, size);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte;
  if (child < 0 || ::read(ready[0], &byte, 1) != 1) child = -1;
  ::close(ready[0]);
  return child;
}

TEST(GameProcessPosixTest, EndingTheGameReturnsOnceItHasExited) {
  pid_t child = startHeavyChild();
  ASSERT_GT(child, 0);

  EXPECT_TRUE(launcher::endProcess(child));

  int status = 0;
  pid_t reaped = ::waitpid(child, &status, WNOHANG);
  EXPECT_EQ(reaped, child);
  if (reaped == 0) ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(GameProcessPosixTest, EndingAProcessThatIsGoneSaysItCouldNot) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  EXPECT_FALSE(launcher::endProcess(child));
}

}  // namespace
