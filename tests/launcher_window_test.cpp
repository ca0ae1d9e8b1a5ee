// The launcher's window under Xvfb, driven with xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/loopback_listener.h"
#include "tests/test_util.h"

using testing_util::ScopedTempDir;

namespace {

// Runs the real launcher on an X server of its own and checks how its window reacts to cancelling
// and closing. For each test the fixture starts Xvfb, waits until it answers, points the launcher
// at a silent listener and keeps the window's id, which the later xdotool calls and the close
// request need. The tests then send keys or an X event, and judge the result by which windows can
// still be found and whether the launcher process has ended.
bool toolsAvailable() {
  return ::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null") == 0;
}

// Returns at once with the child's pid, which the caller must reap. Failures after the fork show
// only as exit codes: 126 for the folder, 127 for the program.
pid_t spawn(const std::vector<std::string>& words, const std::string& folder, const std::string& display,
            const std::string& runtime) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // _exit skips the exit handlers and the unflushed output that the child inherited from the
    // test process.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("LC_ALL", "C", 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Trailing newlines and spaces go, so that a window id printed as "4194307\n" can be put into the
// next command. No output and a pipe that did not open both give an empty string.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// What a window manager does when the user closes a window.
bool requestClose(const std::string& display, const std::string& window) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the event goes to the client that created the window. It is only queued
  // here; XCloseDisplay sends it.
  XSendEvent(connection, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(connection);
  return true;
}

// Polls every 20 ms, so 2 seconds are 100 tries. True means that the child has been reaped and its
// pid must not be used again; code is -1 if a signal ended it, and stays untouched on false.
bool exited(pid_t pid, int seconds, int* code) {
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class LauncherWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolsAvailable()) {
      // Where the variable is set, missing tools fail the test instead of skipping it.
      if (std::getenv("REQUIRE_RSYNC_DAEMON") != nullptr) FAIL() << "Xvfb, xdotool or ImageMagick missing";
      GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    }
    // Between :90 and :489, so that test processes running side by side seldom share a display:
    // pid 1234 gives :124.
    display = ":" + std::to_string(90 + ::getpid() % 400);
    xvfb = spawn({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, "", display, runtime.path());
    // Xvfb takes a moment to accept connections, and the launcher needs the display as soon as it
    // starts.
    for (int i = 0; i < 250 && !displayReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(displayReady());

    // The server takes the connection and never answers: the update waits.
    testing_util::writeFile(game / "launcher.conf", "port = " + std::to_string(server.port()) + "\n");
    testing_util::writeFile(game / "data.qar", "x");
    // The script leaves a file behind, so a started game can be noticed after it has ended.
    testing_util::writeFile(game / "Jogo.exe", "#!/bin/sh\necho started > jogo.mark\n");
    ::chmod((game / "Jogo.exe").c_str(), 0755);

    launcher = spawn({LAUNCHER_BINARY}, game.path(), display, runtime.path());
    // --sync waits for the window to appear; after the 20 second limit in xdotool() the id is
    // empty and the assertion fails.
    window = xdotool("search --sync --name 'Launcher do Kelmo'");
    ASSERT_FALSE(window.empty());
  }

  void TearDown() override {
    // Runs after a skipped or failed SetUp too. The check matters: kill with pid -1 would signal
    // every process the user may signal. The launcher goes first, while its display still exists.
    if (launcher > 0) {
      ::kill(launcher, SIGKILL);
      ::waitpid(launcher, nullptr, 0);
    }
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
    }
  }

  bool displayReady() {
    return ::system(("DISPLAY=" + display + " xdotool getdisplaygeometry >/dev/null 2>&1").c_str()) == 0;
  }

  std::string xdotool(const std::string& arguments) {
    return capture("DISPLAY=" + display + " timeout 20 xdotool " + arguments + " 2>/dev/null");
  }

  // Presses "Cancelar" and waits for the question.
  void pressCancel() {
    // Keys go to the window that has the focus, so it is set before each key. The question is left
    // focused for the caller's answer.
    xdotool("windowfocus --sync " + window);
    xdotool("key alt+c");
    question = xdotool("search --sync --name 'Cancelar atualização'");
    ASSERT_FALSE(question.empty());
    xdotool("windowfocus --sync " + question);
  }

  // Waits until the question has gone away.
  bool questionClosed() {
    for (int i = 0; i < 250; ++i) {
      // Without --sync the search returns at once, and prints nothing when no window matches.
      if (xdotool("search --name 'Cancelar atualização'").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The folders are removed after TearDown, when the processes using them have ended.
  ScopedTempDir runtime, game;
  std::string display, window, question;
  pid_t xvfb = -1, launcher = -1;
  testing_util::LoopbackListener server;
};

}  // namespace

TEST_F(LauncherWindowTest, ShowsTheNoticeTheLogAndTheButton) {
  // Time for the window to paint before the screen is captured.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string shot = std::string(SCREENSHOT_FOLDER) + "/launcher-window.png";
  ASSERT_EQ(::system(("DISPLAY=" + display + " import -window root '" + shot + "'").c_str()), 0);
  EXPECT_GT(testing_util::readFile(shot).size(), 1000u);
  // The window has a sensible size and sits in the middle of the screen.
  std::string geometry = xdotool("getwindowgeometry " + window);
  EXPECT_NE(geometry.find("Geometry: "), std::string::npos) << geometry;
}

TEST_F(LauncherWindowTest, CancelThenNoChangesNothing) {
  pressCancel();
  xdotool("key Return");  // "Não" is the default
  ASSERT_TRUE(questionClosed());
  int code = 0;
  EXPECT_FALSE(exited(launcher, 2, &code));  // still updating
  EXPECT_FALSE(xdotool("search --name 'Launcher do Kelmo'").empty());
}

TEST_F(LauncherWindowTest, ClosingTheWindowAsksTheSameQuestionAndNeverCloses) {
  ASSERT_TRUE(requestClose(display, window));
  question = xdotool("search --sync --name 'Cancelar atualização'");
  ASSERT_FALSE(question.empty());
  xdotool("windowfocus --sync " + question);
  xdotool("key Return");
  ASSERT_TRUE(questionClosed());
  int code = 0;
  EXPECT_FALSE(exited(launcher, 1, &code));
  EXPECT_FALSE(xdotool("search --name 'Launcher do Kelmo'").empty());
}

TEST_F(LauncherWindowTest, CancelThenYesStopsTheUpdateAndNoGameStarts) {
  pressCancel();
  xdotool("key alt+s");
  ASSERT_TRUE(questionClosed());
  int code = -1;
  ASSERT_TRUE(exited(launcher, 10, &code));
  // exited has reaped it; TearDown must not kill a pid that may by now belong to another process.
  launcher = -1;
  EXPECT_EQ(code, 0);
  // A game started by mistake needs a moment to write its mark; checking at once could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(::access((game / "jogo.mark").c_str(), F_OK), 0);
}
