// The launcher's window under Xvfb, driven with xdotool.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "tests/support/loopback_listener.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/signed_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/throttled_proxy.h"

using testing_util::ScopedTempDir;

namespace {

bool toolsAvailable() {
  return ::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null") == 0;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

pid_t spawn(const std::vector<std::string>& words, const std::string& folder, const std::string& display,
            const std::string& runtime, const Environment& environment = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The desktop's settings and file associations are the test's own.
    ::setenv("XDG_DATA_HOME", (runtime + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (runtime + "/config").c_str(), 1);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("LC_ALL", "C", 1);
    // A GTK critical (such as a line GTK refuses to show) ends the launcher.
    ::setenv("G_DEBUG", "fatal-criticals", 1);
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

// Starts Xvfb on a display number it finds free itself (a number of our
// choosing may be another X server's); its pid, and the display in display,
// or -1 when it did not say one within a few seconds.
pid_t startXvfb(const std::string& runtime, std::string& display) {
  int told[2];
  if (::pipe(told) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::dup2(told[1], 3);
    if (told[0] != 3) ::close(told[0]);
    if (told[1] != 3) ::close(told[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
    ::_exit(127);
  }
  ::close(told[1]);
  std::string number;
  pollfd wait{told[0], POLLIN, 0};
  char c = 0;
  while (::poll(&wait, 1, 10000) == 1 && ::read(told[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(told[0]);
  if (c != '\n' || number.empty()) {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return -1;
  }
  display = ":" + number;
  return pid;
}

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
  XSendEvent(connection, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(connection);
  return true;
}

// Threads of pid that carry the given name (a thread takes its creator's).
int threadsNamed(pid_t pid, const std::string& name) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) return 0;
  int count = 0;
  while (dirent* item = ::readdir(folder)) {
    if (item->d_name[0] == '.') continue;
    if (testing_util::readFile(tasks + "/" + item->d_name + "/comm") == name + "\n") ++count;
  }
  ::closedir(folder);
  return count;
}

bool waitForFile(const std::string& path, int seconds = 10) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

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
      if (std::getenv("REQUIRE_RSYNC_DAEMON") != nullptr) FAIL() << "Xvfb, xdotool or ImageMagick missing";
      GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    }
    xvfb = startXvfb(runtime.path(), display);
    ASSERT_GT(xvfb, 0) << "Xvfb did not start";
    // Xvfb names its display once it takes connections.
    ASSERT_TRUE(displayReady());

    // The server takes the connection and never answers: the update waits.
    writeSettings(game.path(), "port = " + std::to_string(server.port()) + "\n");
    testing_util::writeFile(game / "data.qar", "x");
    testing_util::writeFile(game / "Jogo.exe", "#!/bin/sh\necho started > jogo.mark\n");
    ::chmod((game / "Jogo.exe").c_str(), 0755);
  }

  void TearDown() override {
    for (pid_t pid : {second, launcher}) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
    }
  }

  static void writeSettings(const std::string& folder, const std::string& text) {
    testing_util::makeDirectories(folder + "/.morvenly");
    testing_util::writeFile(folder + "/.morvenly/launcher.conf", text);
  }

  // Starts a copy of program placed in folder, from another folder (the
  // launcher works on its own), and waits for its window.
  void launch(const std::string& folder, const char* program = LAUNCHER_BINARY,
              const std::string& title = "Launcher do Kelmo", const Environment& environment = {}) {
    testing_util::writeFile(folder + "/Launcher", testing_util::readFile(program));
    testing_util::setExecutable(folder + "/Launcher");
    launcher = spawn({folder + "/Launcher"}, runtime.path(), display, runtime.path(), environment);
    window = xdotool("search --sync --name '" + title + "'");
    ASSERT_FALSE(window.empty());
  }

  // The whole screen into the build's test folder, kept as an artifact.
  bool screenshot(const std::string& file) {
    std::string shot = std::string(SCREENSHOT_FOLDER) + "/" + file;
    return ::system(("DISPLAY=" + display + " import -window root '" + shot + "'").c_str()) == 0;
  }

  bool displayReady() {
    return ::system(("DISPLAY=" + display + " xdotool getdisplaygeometry >/dev/null 2>&1").c_str()) == 0;
  }

  std::string xdotool(const std::string& arguments) {
    return capture("DISPLAY=" + display + " timeout 20 xdotool " + arguments + " 2>/dev/null");
  }

  // One of the values that "getwindowgeometry --shell" prints.
  int geometryValue(const std::string& windowId, const std::string& key) {
    std::string text = "\n" + xdotool("getwindowgeometry --shell " + windowId) + "\n";
    size_t at = text.find("\n" + key + "=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 2);
  }

  // Presses "Cancelar" and waits for the question.
  void pressCancel() {
    xdotool("windowfocus --sync " + window);
    xdotool("key alt+c");
    question = xdotool("search --sync --name 'Cancelar atualização'");
    ASSERT_FALSE(question.empty());
    EXPECT_EQ(xdotool("getwindowname " + question), "Cancelar atualização");
    xdotool("windowfocus --sync " + question);
  }

  // Waits until the launcher has said in its log why the game does not
  // start (just before the failure's view).
  bool waitForRefusal(const std::string& folder, int seconds = 10) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (testing_util::readFile(folder + "/.morvenly/launcher.log").find("Resultado: o jogo não foi iniciado") !=
          std::string::npos) {
        // And a moment for the window to show it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The launcher's window of another process than the first launcher, or "".
  std::string otherLauncherWindow(const std::string& title) {
    for (int i = 0; i < 500; ++i) {
      std::string found = xdotool("search --name '" + title + "'");
      for (size_t start = 0; start < found.size();) {
        size_t end = found.find('\n', start);
        if (end == std::string::npos) end = found.size();
        std::string candidate = found.substr(start, end - start);
        std::string pid = xdotool("getwindowpid " + candidate);
        if (!pid.empty() && std::stoi(pid) != launcher) return candidate;
        start = end + 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  // Waits until the question has gone away.
  bool questionClosed() {
    for (int i = 0; i < 250; ++i) {
      if (xdotool("search --name 'Cancelar atualização'").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ScopedTempDir runtime, game;
  std::string display, window, question;
  pid_t xvfb = -1, launcher = -1, second = -1;
  testing_util::LoopbackListener server;
};

}  // namespace

TEST_F(LauncherWindowTest, ShowsItsTitleSizeAndSitsInTheMiddleOfTheScreen) {
  ASSERT_NO_FATAL_FAILURE(launch(game.path()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(screenshot("launcher-window.png"));
  EXPECT_EQ(xdotool("getwindowname " + window), "Launcher do Kelmo");
  // The size the window asks for, centred on the 1024x768 screen.
  int width = geometryValue(window, "WIDTH"), height = geometryValue(window, "HEIGHT");
  EXPECT_EQ(width, 560);
  EXPECT_EQ(height, 340);
  EXPECT_EQ(geometryValue(window, "X"), (1024 - width) / 2);
  EXPECT_EQ(geometryValue(window, "Y"), (768 - height) / 2);

  // The player may make it larger (the log grows with it), not tiny.
  xdotool("windowsize --sync " + window + " 800 600");
  EXPECT_EQ(geometryValue(window, "WIDTH"), 800);
  EXPECT_EQ(geometryValue(window, "HEIGHT"), 600);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(screenshot("launcher-window-resized.png"));
  xdotool("windowsize " + window + " 100 50");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GE(geometryValue(window, "WIDTH"), 400);
  EXPECT_GE(geometryValue(window, "HEIGHT"), 260);
}

// A large file through a slow connection: the screenshot taken half-way
// shows the file, the bar, the amounts, the speed and the time left under a
// log without progress counts (kept as an artifact of the build).
TEST_F(LauncherWindowTest, ALargeDownloadShowsItsProgressAndEndsWithTheSummary) {
  REQUIRE_DAEMON();
  testing_util::RsyncDaemon daemon;
  const int64_t size = 24 * 1024 * 1024;
  testing_util::writeFile(daemon.module() + "/data.qar", testing_util::randomBytes(size, 12));
  testing_util::writeFile(daemon.module() + "/Jogo.exe", "#!/bin/sh\necho started > jogo.mark\n# 2\n");
  ::chmod((daemon.module() + "/Jogo.exe").c_str(), 0755);
  testing_util::makeDirectories(daemon.module() + "/mapas");
  for (int i = 0; i < 30; ++i) testing_util::writeFile(daemon.module() + "/mapas/m" + std::to_string(i), "m");
  ASSERT_TRUE(daemon.start());
  testing_util::ThrottledProxy proxy(daemon.port(), 6 * 1024 * 1024);
  writeSettings(game.path(), "port = " + std::to_string(proxy.port()) + "\n");

  ASSERT_NO_FATAL_FAILURE(launch(game.path()));
  // Half-way, and long enough for the speed to be known.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  int code = -1;
  ASSERT_FALSE(exited(launcher, 0, &code)) << "the download ended before it could be seen";
  ASSERT_TRUE(screenshot("launcher-window-progress.png"));

  ASSERT_TRUE(exited(launcher, 30, &code));
  launcher = -1;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));
  EXPECT_TRUE(testing_util::readFile(game / "data.qar") == testing_util::readFile(daemon.module() + "/data.qar"));
  std::string log = testing_util::readFile(game / ".morvenly/launcher.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(" 32 arquivo\\(s\\) atualizado\\(s\\) \\(24,0 MB\\) em [0-9,]+ s; "
                                                "recebidos 24,[0-9] MB do servidor\n[^\n]* Fim da atualização\n"
                                                "(?:[^\n]* RSYNC_OUTCOME [^\n]*\n)*$")))
      << log;
}

// The one server is full: the window counts down to the next round (the
// screenshot is kept), and a cancel ends the wait at once.
TEST_F(LauncherWindowTest, AFullServerIsWaitedForInTheWindowUntilACancel) {
  REQUIRE_DAEMON();
  testing_util::RsyncDaemon daemon;
  daemon.maxConnections = 1;
  testing_util::writeFile(daemon.module() + "/data.qar", "archive");
  ASSERT_TRUE(daemon.start());
  intptr_t holder = testing_util::holdDaemonPlace(daemon);
  ASSERT_NE(holder, -1);
  writeSettings(game.path(), "port = " + std::to_string(daemon.port()) + "\n");

  ASSERT_NO_FATAL_FAILURE(launch(game.path()));
  std::string log;
  for (int i = 0; i < 100 && log.find("Servidores ocupados") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = testing_util::readFile(game / ".morvenly/launcher.log");
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("Servidores ocupados; nova tentativa em [0-9]+ s \\(1 de 3\\)")))
      << log;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(screenshot("launcher-window-busy.png"));

  pressCancel();
  xdotool("key alt+s");
  ASSERT_TRUE(questionClosed());
  int code = -1;
  ASSERT_TRUE(exited(launcher, 10, &code));
  launcher = -1;
  EXPECT_EQ(code, 3);
  testing_util::closeSocket(holder);
}

TEST_F(LauncherWindowTest, CancelThenNoChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(launch(game.path()));
  pressCancel();
  xdotool("key Return");  // "Não" is the default
  ASSERT_TRUE(questionClosed());
  int code = 0;
  EXPECT_FALSE(exited(launcher, 2, &code));  // still updating
  EXPECT_FALSE(xdotool("search --name 'Launcher do Kelmo'").empty());
}

TEST_F(LauncherWindowTest, ClosingTheWindowAsksTheSameQuestionAndNeverCloses) {
  ASSERT_NO_FATAL_FAILURE(launch(game.path()));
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

// The launcher ends at once: the player asked for it.
TEST_F(LauncherWindowTest, CancelThenYesStopsTheUpdateAndNoGameStarts) {
  ASSERT_NO_FATAL_FAILURE(launch(game.path()));
  pressCancel();
  xdotool("key alt+s");
  ASSERT_TRUE(questionClosed());
  int code = -1;
  ASSERT_TRUE(exited(launcher, 10, &code));
  launcher = -1;
  EXPECT_EQ(code, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(::access((game / "jogo.mark").c_str(), F_OK), 0);
}

TEST_F(LauncherWindowTest, YesAfterTheUpdateEndedStillStartsTheGame) {
  ASSERT_NO_FATAL_FAILURE(launch(game.path()));
  pressCancel();
  int threads = threadsNamed(launcher, "Launcher");
  ASSERT_GE(threads, 2);  // the main thread and the job
  // The server goes away: the job fails and ends while the question is open.
  ::close(server.accept());
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = threadsNamed(launcher, "Launcher") < threads;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ended);
  ASSERT_FALSE(xdotool("search --name 'Cancelar atualização'").empty());
  xdotool("key alt+s");
  ASSERT_TRUE(questionClosed());
  int code = -1;
  ASSERT_TRUE(exited(launcher, 10, &code));
  launcher = -1;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));
}

TEST_F(LauncherWindowTest, SecondLauncherShowsTheRunningBoxWithItsWholeTitle) {
  ASSERT_NO_FATAL_FAILURE(launch(game.path()));
  second = spawn({game / "Launcher"}, runtime.path(), display, runtime.path());
  std::string box = xdotool("search --sync --name 'Launcher em'");
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(xdotool("getwindowname " + box), "Launcher em execução");
  xdotool("windowfocus --sync " + box);
  xdotool("key Return");
  int code = -1;
  ASSERT_TRUE(exited(second, 10, &code));
  second = -1;
  EXPECT_EQ(code, 7);
}

// A launcher built with the publisher's key, against a copy of the signed
// module that was tampered with: the window says why the game does not
// start (the screenshot is kept) and offers the repair, which a new
// launcher does.
TEST_F(LauncherWindowTest, ContentThatIsNotSignedKeepsTheGameFromStartingAndTheRepairStartsANewLauncher) {
  REQUIRE_DAEMON();
  testing_util::RsyncDaemon daemon;
  testing_util::makeSignedModule(daemon.module(), true);
  ASSERT_TRUE(daemon.start());
  writeSettings(game.path(), "port = " + std::to_string(daemon.port()) + "\n");
  ASSERT_NO_FATAL_FAILURE(launch(game.path(), LAUNCHER_WITH_TEST_KEY));
  ASSERT_TRUE(waitForRefusal(game.path())) << "the launcher ended before its failure's view";
  ASSERT_TRUE(screenshot("launcher-window-unsigned.png"));
  // In the window, not in a box of its own.
  EXPECT_TRUE(xdotool("search --name 'Conteúdo não verificado'").empty());
  int code = -1;
  EXPECT_FALSE(exited(launcher, 0, &code));
  xdotool("windowfocus --sync " + window);
  xdotool("key alt+v");
  ASSERT_TRUE(exited(launcher, 10, &code));
  launcher = -1;
  EXPECT_EQ(code, 6);
  std::string repairing = otherLauncherWindow("Launcher do Kelmo");
  ASSERT_FALSE(repairing.empty()) << "no new launcher";
  second = std::stoi(xdotool("getwindowpid " + repairing));
  std::string commandLine = testing_util::readFile("/proc/" + std::to_string(second) + "/cmdline");
  EXPECT_EQ(commandLine, game / "Launcher" + std::string("\0--repair\0", 10));
  // The game that was there stays as it was, and does not start.
  EXPECT_EQ(testing_util::readFile(game / "Jogo.exe"), "#!/bin/sh\necho started > jogo.mark\n");
  EXPECT_FALSE(testing_util::exists(game / "evil.dll"));
  EXPECT_FALSE(testing_util::exists(game / "jogo.mark"));
}

// No server answers on a fresh folder (the game's program is there, its
// archive is not): the window says so above the log (the screenshot is
// kept), "Abrir pasta do log" hands the launcher's folder to the desktop's
// file manager (here a script of the test), "Cancelar" has become "Fechar",
// and "Fechar" ends the launcher without the game.
TEST_F(LauncherWindowTest, AServerThatIsDownOnAFreshFolderIsExplainedInTheWindowUntilClosed) {
  ScopedTempDir fresh;
  writeSettings(fresh.path(), "port = " + std::to_string(testing_util::RsyncDaemon::freePort()) + "\n");
  testing_util::writeFile(fresh / "Jogo.exe", "#!/bin/sh\necho started > jogo.mark\n");
  ::chmod((fresh / "Jogo.exe").c_str(), 0755);
  const std::string opened = runtime / "opened";
  testing_util::writeFile(runtime / "files.sh", "#!/bin/sh\nprintf %s \"$1\" > '" + opened + "'\n");
  testing_util::setExecutable(runtime / "files.sh");
  testing_util::makeDirectories(runtime / "data/applications");
  testing_util::writeFile(runtime / "data/applications/files.desktop",
                          "[Desktop Entry]\nType=Application\nName=Arquivos\nExec=" + (runtime / "files.sh") +
                              " %u\nMimeType=inode/directory;\n");
  testing_util::makeDirectories(runtime / "config");
  testing_util::writeFile(runtime / "config/mimeapps.list", "[Default Applications]\ninode/directory=files.desktop\n");

  ASSERT_NO_FATAL_FAILURE(launch(fresh.path()));
  ASSERT_TRUE(waitForRefusal(fresh.path()));
  ASSERT_TRUE(screenshot("launcher-window-server-down.png"));
  EXPECT_NE(testing_util::readFile(fresh / ".morvenly/launcher.log")
                .find("Não foi possível contatar o servidor de atualização. Verifique sua conexão com a internet e "
                      "tente novamente."),
            std::string::npos);
  EXPECT_TRUE(xdotool("search --name 'Sem conexão'").empty());

  xdotool("windowfocus --sync " + window);
  xdotool("key alt+a");
  ASSERT_TRUE(waitForFile(opened));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string folder = testing_util::readFile(opened);
  if (folder.starts_with("file://")) folder.erase(0, 7);
  EXPECT_EQ(folder, fresh / ".morvenly");
  // "Cancelar" is gone: its key does nothing.
  xdotool("windowfocus --sync " + window);
  xdotool("key alt+c");
  int code = -1;
  EXPECT_FALSE(exited(launcher, 1, &code));
  xdotool("key alt+f");
  ASSERT_TRUE(exited(launcher, 10, &code));
  launcher = -1;
  EXPECT_EQ(code, 4);
  EXPECT_FALSE(testing_util::exists(fresh / "jogo.mark"));
}

// Another studio's launcher, under its own title, finds its game running in
// its folder: it asks; "Não" (the default) keeps the game and updates
// nothing, "Sim" ends it.
TEST_F(LauncherWindowTest, ARunningGameIsEndedOnlyWhenThePlayerSaysSo) {
  ASSERT_EQ(::system(("cp /bin/sleep '" + (game / "estrela.bin") + "'").c_str()), 0);
  pid_t running = spawn({game / "estrela.bin", "60"}, game.path(), display, runtime.path());
  for (const std::string answer : {"Return", "alt+s"}) {
    const bool keepsTheGame = answer == "Return";
    ASSERT_NO_FATAL_FAILURE(launch(game.path(), LAUNCHER_ESTRELA, "Estrela Cadente"));
    EXPECT_EQ(xdotool("getwindowname " + window), "Estrela Cadente");
    question = xdotool("search --sync --name 'Jogo aberto'");
    ASSERT_FALSE(question.empty());
    if (keepsTheGame) {
      ASSERT_TRUE(screenshot("launcher-window-game-open.png"));
    }
    xdotool("windowfocus --sync " + question);
    xdotool("key " + answer);
    int code = -1;
    if (keepsTheGame) {
      ASSERT_TRUE(exited(launcher, 10, &code));
      launcher = -1;
      EXPECT_EQ(code, 3);
      EXPECT_FALSE(exited(running, 1, &code)) << "the game was ended";
      EXPECT_NE(testing_util::readFile(game / ".morvenly/launcher.log").find("O jogo continua aberto"),
                std::string::npos);
    } else {
      EXPECT_TRUE(exited(running, 10, &code)) << "the game still runs";
      running = -1;
    }
  }
  if (running > 0) {
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
  }
}

// A line GTK cannot take (here a folder name in Latin-1, quoted by the
// settings failure) is shown with replacement characters; the failure's
// view follows (no data.qar: the settings stopped the update). With no file
// manager at all, "Abrir pasta do log" says where the folder is; Enter
// closes the window.
TEST_F(LauncherWindowTest, ALineThatIsNotUtf8IsShownAndTheFailureFollows) {
  std::string folder = game / "caf\xE9";
  writeSettings(folder, "port = 0\n");  // and no data.qar
  ASSERT_NO_FATAL_FAILURE(
      launch(folder, LAUNCHER_BINARY, "Launcher do Kelmo", {{"XDG_DATA_DIRS", runtime / "nothing"}}));
  ASSERT_TRUE(waitForRefusal(folder));
  xdotool("windowfocus --sync " + window);
  xdotool("key alt+a");
  std::string box = xdotool("search --sync --name 'Pasta do log'");
  ASSERT_FALSE(box.empty());
  xdotool("windowfocus --sync " + box);
  xdotool("key Return");
  int code = -1;
  EXPECT_FALSE(exited(launcher, 1, &code));
  xdotool("windowfocus --sync " + window);
  xdotool("key Return");
  ASSERT_TRUE(exited(launcher, 10, &code));
  launcher = -1;
  EXPECT_EQ(code, 1);
}
