// The launcher program in the console (no display), against a real daemon.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "rsync/base/error_text.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/signed_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/throttled_proxy.h"

using testing_util::RsyncDaemon;
using testing_util::ScopedTempDir;

namespace {

const char* const kGameScript = "#!/bin/sh\necho started > jogo.mark\n";
const std::string kSettingsFile = ".morvenly/launcher.conf";

// One run of a launcher program from its place in the game folder (a copy
// of program there, unless program is that place), started from another
// folder: the launcher works on its own folder, not the current one.
class LauncherProcess {
 public:
  LauncherProcess(const std::string& gameFolder, const std::string& runtimeFolder,
                  const std::string& program = LAUNCHER_BINARY, const std::vector<std::string>& arguments = {}) {
    std::string out = runtimeFolder + "/stdout." + std::to_string(counter_);
    std::string err = runtimeFolder + "/stderr." + std::to_string(counter_++);
    stdoutPath_ = out;
    stderrPath_ = err;
    std::string placed = gameFolder + "/Launcher";
    // A running copy (a second launcher's test) cannot be written again.
    if (program != placed && !testing_util::exists(placed)) {
      testing_util::writeFile(placed, testing_util::readFile(program));
      testing_util::setExecutable(placed);
    }
    std::vector<std::string> words = {"Launcher"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(runtimeFolder.c_str()) != 0) ::_exit(126);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::setenv("LC_ALL", "C", 1);  // system error texts in English
      int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(placed.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~LauncherProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end in time.
  int wait(int seconds = 60) {
    for (int i = 0; i < seconds * 50; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  std::string out() const { return testing_util::readFile(stdoutPath_); }
  std::string err() const { return testing_util::readFile(stderrPath_); }
  // Waits until standard output holds text.
  bool waitForOutput(const std::string& text, int seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  static inline int counter_ = 0;
  pid_t pid_;
  std::string stdoutPath_, stderrPath_;
};

// The summary line with its time and byte count as placeholders.
std::string withPlaceholders(const std::string& out) {
  return std::regex_replace(out, std::regex(" em [0-9][^;\n]*; recebidos [^\n]* do servidor"),
                            " em T; recebidos R do servidor");
}

const std::string kNothingToDo = "Nenhum arquivo atualizado em T; recebidos R do servidor\n";

bool waitForFile(const std::string& path, int seconds = 10) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class LauncherConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_util::makeDirectories(game / ""); }
  void writeSettings(const std::string& text) {
    testing_util::makeDirectories(game / ".morvenly");
    testing_util::writeFile(game / kSettingsFile, text);
  }
  void useServerPort(int port) { writeSettings("port = " + std::to_string(port) + "\n"); }
  void addGameFiles() {
    testing_util::writeFile(game / "data.qar", "archive");
    testing_util::writeFile(game / "Jogo.exe", kGameScript);
    ::chmod((game / "Jogo.exe").c_str(), 0755);
  }
  ScopedTempDir game;
  ScopedTempDir runtime;
};

}  // namespace

TEST_F(LauncherConsoleTest, FirstRunUpdatesTheFolderAndStartsTheGame) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  testing_util::populateSampleModule(daemon.module());
  testing_util::writeFile(daemon.module() + "/data.qar", testing_util::randomBytes(100000, 4));
  testing_util::writeFile(daemon.module() + "/Jogo.exe", kGameScript);
  ::chmod((daemon.module() + "/Jogo.exe").c_str(), 0755);
  // A module that ships settings must not redirect or stop later runs.
  testing_util::writeFile(daemon.module() + "/launcher.conf", "port = 1\n");
  testing_util::makeDirectories(daemon.module() + "/.morvenly");
  testing_util::writeFile(daemon.module() + "/" + kSettingsFile, "port = banana\n");
  // Latin-1, not UTF-8: shown replaced, kept raw on the disk.
  testing_util::writeFile(daemon.module() + "/caf\xE9.txt", "latin");
  ASSERT_TRUE(daemon.start());
  writeSettings("port = " + std::to_string(daemon.port()) + "\npassword = lamp\n");
  std::string settings = testing_util::readFile(game / kSettingsFile);

  LauncherProcess launcher(game.path(), runtime.path());
  EXPECT_EQ(launcher.wait(), 0);
  std::string out = launcher.out();
  EXPECT_TRUE(out.starts_with("Conectando ao servidor de arquivos...\n")) << out;
  EXPECT_TRUE(out.ends_with("\nFim da atualização\n")) << out;
  EXPECT_NE(out.find("\nAtualizando data.qar\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nAtualizando caf\xEF\xBF\xBD.txt\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("falhou"), std::string::npos) << out;
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));
  EXPECT_TRUE(testing_util::readFile(game / "data.qar") == testing_util::readFile(daemon.module() + "/data.qar"));
  EXPECT_EQ(testing_util::readFile(game / "caf\xE9.txt"), "latin");
  EXPECT_EQ(testing_util::readFile(game / kSettingsFile), settings);

  // The log file has every record, progress counts too, with its time; the
  // player's lines have none of those counts.
  std::string log = testing_util::readFile(game / ".morvenly/launcher.log");
  EXPECT_NE(log.find(" 2 RSYNC_DOWNLOAD data.qar 100000/100000\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" 2 RSYNC_DOWNLOAD Fim da atualização\n"), std::string::npos) << log;
  EXPECT_EQ(out.find("100000/100000"), std::string::npos) << out;

  LauncherProcess again(game.path(), runtime.path());
  EXPECT_EQ(again.wait(), 0);
  EXPECT_EQ(withPlaceholders(again.out()),
            "Conectando ao servidor de arquivos...\n" + kNothingToDo + "Fim da atualização\n");
  // The first run's log moved up one place.
  EXPECT_EQ(testing_util::readFile(game / ".morvenly/launcher.1.log"), log);
  EXPECT_EQ(testing_util::readFile(game / ".morvenly/launcher.log").find("100000/100000"), std::string::npos);

  // A wrong password is refused by the server; no log holds either password.
  writeSettings("port = " + std::to_string(daemon.port()) + "\npassword = s3cr3t-Xyz\n");
  LauncherProcess refused(game.path(), runtime.path());
  EXPECT_EQ(refused.wait(), 0);
  EXPECT_NE(refused.out().find("auth failed"), std::string::npos) << refused.out();
  for (int age = 0; age < 3; ++age) {
    std::string text = testing_util::readFile(
        game / (".morvenly/launcher" + (age == 0 ? std::string() : "." + std::to_string(age)) + ".log"));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("lamp"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  }
}

// What the settings ask of today's daemon, and what the support log says
// was agreed; without negotiation nothing beyond the version is.
TEST_F(LauncherConsoleTest, TheSettingsChooseWhatIsNegotiatedAndTheLogSaysIt) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/data.qar", std::string(200000, 'q') + testing_util::randomBytes(1000, 9));
  testing_util::writeFile(daemon.module() + "/Jogo.exe", kGameScript);
  ::chmod((daemon.module() + "/Jogo.exe").c_str(), 0755);
  ASSERT_TRUE(daemon.start());
  struct Case {
    std::string settings;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"", {"Resumo do login: sha512", "Checksum da transferência: xxh128"}},
      {"compress = zstd\n", {"Checksum da transferência: xxh128", "Compressão: zstd"}},
      {"compress = zlib\nprotocol = 30\n", {"Compressão: zlibx"}},
      {"negotiate = no\ncompress = zstd\n", {}},
      {"protocol = 29\n", {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(game.path());
    writeSettings("port = " + std::to_string(daemon.port()) + "\n" + c.settings);
    LauncherProcess launcher(game.path(), runtime.path());
    EXPECT_EQ(launcher.wait(), 0) << c.settings << launcher.out();
    EXPECT_TRUE(testing_util::readFile(game / "data.qar") == testing_util::readFile(daemon.module() + "/data.qar"))
        << c.settings;
    std::string log = testing_util::readFile(game / ".morvenly/launcher.log");
    for (const std::string& line : c.logged)
      EXPECT_NE(log.find(" RSYNC_NEGOTIATED " + line + "\n"), std::string::npos) << log;
    if (c.logged.empty()) {
      EXPECT_EQ(log.find("RSYNC_NEGOTIATED"), std::string::npos) << log;
    }
    if (c.settings.find("compress") == std::string::npos) {
      EXPECT_EQ(log.find("Compressão"), std::string::npos) << log;
    }
    EXPECT_TRUE(waitForFile(game / "jogo.mark"));
  }
}

// An update that fails after a new launcher was put in place: the previous
// copy goes back and the game starts as usual.
TEST_F(LauncherConsoleTest, AnUpdateThatFailsAfterANewLauncherCamePutsThePreviousOneBack) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  std::string running = testing_util::readFile(LAUNCHER_BINARY);
  testing_util::writeFile(daemon.module() + "/Launcher", running + "newer");
  testing_util::setExecutable(daemon.module() + "/Launcher");
  // After the launcher in the list; cut off halfway.
  testing_util::writeFile(daemon.module() + "/big.pak", testing_util::randomBytes(24 << 20, 3));
  ASSERT_TRUE(daemon.start());
  testing_util::ThrottledProxy cut(daemon.port(), int64_t{1} << 40, 8 << 20);
  useServerPort(cut.port());
  testing_util::writeFile(game / "Launcher", running);
  testing_util::setExecutable(game / "Launcher");
  testing_util::writeFile(game / "data.qar", "archive");
  testing_util::writeFile(game / "Jogo.exe", kGameScript);
  testing_util::setExecutable(game / "Jogo.exe");

  LauncherProcess launcher(game.path(), runtime.path(), game / "Launcher");
  EXPECT_EQ(launcher.wait(), 0);
  EXPECT_TRUE(waitForFile(game / "jogo.mark")) << launcher.out();
  EXPECT_TRUE(testing_util::readFile(game / "Launcher") == running);
  EXPECT_EQ(testing_util::permissionBits(game / "Launcher") & 0100, 0100u);
  EXPECT_FALSE(testing_util::exists(game / ".morvenly/previous-launcher"));
}

TEST_F(LauncherConsoleTest, ANewLauncherFromTheModuleTakesOverRunsOnceAndStartsTheGame) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  std::string running = testing_util::readFile(LAUNCHER_BINARY);
  // Bytes after the program change nothing when it runs.
  std::string newer = running + "newer";
  testing_util::writeFile(daemon.module() + "/Launcher", newer);
  testing_util::setExecutable(daemon.module() + "/Launcher");
  testing_util::writeFile(daemon.module() + "/data.qar", "archive");
  testing_util::writeFile(daemon.module() + "/Jogo.exe", "#!/bin/sh\necho started >> jogo.mark\n");
  testing_util::setExecutable(daemon.module() + "/Jogo.exe");
  ASSERT_TRUE(daemon.start());
  useServerPort(daemon.port());
  testing_util::writeFile(game / "Launcher", running);
  testing_util::setExecutable(game / "Launcher");

  LauncherProcess launcher(game.path(), runtime.path(), game / "Launcher");
  EXPECT_EQ(launcher.wait(), 0);
  // The new copy ran in its place: it found nothing to do, removed the
  // previous copy and started the game, once.
  const std::string run = "Conectando ao servidor de arquivos...\n";
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));
  EXPECT_TRUE(launcher.waitForOutput("Fim da atualização\n" + run + "Nenhum arquivo atualizado")) << launcher.out();
  EXPECT_TRUE(withPlaceholders(launcher.out()).ends_with(run + kNothingToDo + "Fim da atualização\n"))
      << launcher.out();
  EXPECT_EQ(testing_util::readFile(game / "jogo.mark"), "started\n");
  EXPECT_TRUE(testing_util::readFile(game / "Launcher") == newer);
  EXPECT_FALSE(testing_util::exists(game / ".morvenly/previous-launcher"));

  // From now on a plain run.
  LauncherProcess again(game.path(), runtime.path(), game / "Launcher");
  EXPECT_EQ(again.wait(), 0);
  EXPECT_EQ(withPlaceholders(again.out()), run + kNothingToDo + "Fim da atualização\n");
}

// Mirrors: one stopped, one full (its one place held by a client that has
// chosen the module), one healthy. Whichever the run starts at, the update
// comes from the healthy one and the log says so.
TEST_F(LauncherConsoleTest, AStoppedAndAFullMirrorArePassedOverForAHealthyOne) {
  REQUIRE_DAEMON();
  RsyncDaemon full, healthy;
  full.maxConnections = 1;
  for (RsyncDaemon* daemon : {&full, &healthy}) {
    testing_util::writeFile(daemon->module() + "/data.qar", "archive");
    testing_util::writeFile(daemon->module() + "/Jogo.exe", kGameScript);
    ::chmod((daemon->module() + "/Jogo.exe").c_str(), 0755);
    ASSERT_TRUE(daemon->start());
  }
  intptr_t holder = testing_util::holdDaemonPlace(full);
  ASSERT_NE(holder, -1);
  int stopped = RsyncDaemon::freePort();
  std::string hosts = "127.0.0.1:" + std::to_string(stopped) + ", 127.0.0.1:" + std::to_string(full.port()) +
                      ", 127.0.0.1:" + std::to_string(healthy.port());
  for (int run = 0; run < 3; ++run) {
    testing_util::removeFile(game / "data.qar");
    writeSettings("host = " + hosts + "\n");
    LauncherProcess launcher(game.path(), runtime.path());
    EXPECT_EQ(launcher.wait(), 0);
    std::string out = launcher.out();
    EXPECT_NE(out.find("\nServidor usado: 127.0.0.1:" + std::to_string(healthy.port()) + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(testing_util::readFile(game / "data.qar"), "archive");
  }
  testing_util::closeSocket(holder);
}

// A launcher built with the publisher's key starts the game from the
// signed module; from a copy that was tampered with it installs nothing it
// changed and says why the game does not start.
TEST_F(LauncherConsoleTest, WithThePublishersKeyOnlySignedContentStartsTheGame) {
  REQUIRE_DAEMON();
  for (bool tampered : {false, true}) {
    ScopedTempDir folder;
    RsyncDaemon daemon;
    testing_util::makeSignedModule(daemon.module(), tampered);
    ASSERT_TRUE(daemon.start());
    testing_util::makeDirectories(folder / ".morvenly");
    testing_util::writeFile(folder / kSettingsFile, "port = " + std::to_string(daemon.port()) + "\n");
    LauncherProcess launcher(folder.path(), runtime.path(), LAUNCHER_WITH_TEST_KEY);
    EXPECT_EQ(launcher.wait(), tampered ? 6 : 0);
    std::string out = launcher.out();
    if (!tampered) {
      EXPECT_TRUE(waitForFile(folder / "jogo.mark")) << out;
      EXPECT_EQ(testing_util::readFile(folder / "Jogo.exe"), testing_util::fixtureGameBytes());
      continue;
    }
    EXPECT_NE(out.find("Ignorado 'evil.dll': não consta do manifesto assinado"), std::string::npos) << out;
    std::string box = launcher.err();
    EXPECT_EQ(box,
              "Conteúdo não verificado: Os arquivos do jogo não puderam ser verificados (1 arquivo(s) do manifesto "
              "assinado ausentes ('Jogo.exe')). Tente novamente mais tarde; se continuar, use \"Verificar e "
              "reparar\".\n");
    EXPECT_FALSE(testing_util::exists(folder / "Jogo.exe"));
    EXPECT_FALSE(testing_util::exists(folder / "evil.dll"));
    EXPECT_FALSE(waitForFile(folder / "jogo.mark", 1));
  }
}

// Offline, a sound folder's game starts; a folder that lacks the game's
// files is told that the server could not be reached, not that a file is
// missing.
TEST_F(LauncherConsoleTest, UnreachableServerIsReportedAndTheGameStillStarts) {
  addGameFiles();
  int port = RsyncDaemon::freePort();
  useServerPort(port);
  const std::string unreachable =
      "Não foi possível contatar o servidor de atualização. Verifique sua conexão com a internet e tente novamente.";
  LauncherProcess launcher(game.path(), runtime.path());
  EXPECT_EQ(launcher.wait(), 0);
  // The client's record, with the system's code, then what it means.
  EXPECT_EQ(launcher.out(),
            "Conectando ao servidor de arquivos...\n"
            "Falha ao conectar com '127.0.0.1:" +
                std::to_string(port) + "': " + rsync::errorText(ECONNREFUSED) + "\n" + unreachable + "\n");
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));

  testing_util::removeFile(game / "data.qar");
  LauncherProcess fresh(game.path(), runtime.path());
  EXPECT_EQ(fresh.wait(), 4);
  EXPECT_EQ(fresh.err(), "Sem conexão com o servidor: " + unreachable + "\n");
}

// The log's first lines say which launcher ran where, against which
// servers, with which key, on which system; its last line is the outcome.
TEST_F(LauncherConsoleTest, TheLogStartsWithWhoAndWhereAndEndsWithTheOutcome) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/data.qar", "archive");
  testing_util::writeFile(daemon.module() + "/Jogo.exe", kGameScript);
  testing_util::setExecutable(daemon.module() + "/Jogo.exe");
  ASSERT_TRUE(daemon.start());
  const std::string folder = std::filesystem::canonical(game.path()).string();
  // Each line's text, without its time stamp, level and code.
  auto logLines = [&] {
    std::vector<std::string> lines;
    std::istringstream log(testing_util::readFile(game / ".morvenly/launcher.log"));
    for (std::string line; std::getline(log, line);) {
      std::smatch parts;
      EXPECT_TRUE(std::regex_match(line, parts, std::regex("[0-9-]+ [0-9:.]+ [0-9] [A-Z_]+ (.*)"))) << line;
      lines.push_back(parts[1]);
    }
    return lines;
  };
  const std::string unreachable =
      "Não foi possível contatar o servidor de atualização. Verifique sua conexão com a internet e tente novamente.";
  struct Case {
    int port;
    int exitCode;
    std::string last;
  };
  const Case cases[] = {
      {daemon.port(), 0, "Resultado: jogo iniciado (código de saída 0)"},
      {RsyncDaemon::freePort(), 4, "Resultado: o jogo não foi iniciado: " + unreachable + " (código de saída 4)"},
  };
  for (const Case& c : cases) {
    testing_util::removeFile(game / "data.qar");
    useServerPort(c.port);
    if (c.exitCode != 0) testing_util::removeFile(daemon.module() + "/data.qar");
    LauncherProcess launcher(game.path(), runtime.path());
    EXPECT_EQ(launcher.wait(), c.exitCode);
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_TRUE(lines[0].starts_with("Launcher 1.0.0 (kelmo, \"Launcher do Kelmo\", jogo Jogo.exe)")) << lines[0];
    EXPECT_EQ(lines[1], "Pasta do jogo: " + folder);
    EXPECT_EQ(lines[2], "Servidores: 127.0.0.1 (porta " + std::to_string(c.port) + "), módulo rs_kelmo, usuário user");
    EXPECT_EQ(lines[3], "Chave do publicador: nenhuma (o conteúdo não é verificado)");
    EXPECT_TRUE(lines[4].starts_with("Sistema: Linux ")) << lines[4];
    EXPECT_EQ(lines.back(), c.last);
    EXPECT_EQ(testing_util::readFile(game / ".morvenly/launcher.log").find("lamp"), std::string::npos);  // password
  }
}

// A file damaged with its size and time kept looks current; "--repair"
// checks every file again (with the key against the signed manifest,
// without it through the server) and fetches it. The launcher's own
// files are not lines for the player.
TEST_F(LauncherConsoleTest, RepairFetchesAFileDamagedWithItsSizeAndTimeKept) {
  REQUIRE_DAEMON();
  for (bool signedModule : {false, true}) {
    SCOPED_TRACE(signedModule ? "with the key" : "without a key");
    ScopedTempDir folder;
    RsyncDaemon daemon;
    testing_util::makeSignedModule(daemon.module(), false);
    ASSERT_TRUE(daemon.start());
    testing_util::makeDirectories(folder / ".morvenly");
    testing_util::writeFile(folder / kSettingsFile, "port = " + std::to_string(daemon.port()) + "\n");
    const std::string program = signedModule ? LAUNCHER_WITH_TEST_KEY : LAUNCHER_BINARY;
    LauncherProcess first(folder.path(), runtime.path(), program);
    ASSERT_EQ(first.wait(), 0) << first.out();
    const std::string data = testing_util::readFile(folder / "data.qar");
    ASSERT_EQ(data, testing_util::fixtureDataBytes());

    std::string damaged = data;
    damaged[damaged.size() / 2] ^= 0x55;
    auto time = std::filesystem::last_write_time(folder / "data.qar");
    testing_util::writeFile(folder / "data.qar", damaged);
    std::filesystem::last_write_time(folder / "data.qar", time);
    if (!signedModule) {
      // Size and time agree with the server's list: nothing is fetched.
      LauncherProcess again(folder.path(), runtime.path(), program);
      EXPECT_EQ(again.wait(), 0);
      EXPECT_EQ(testing_util::readFile(folder / "data.qar"), damaged);
    }
    LauncherProcess repair(folder.path(), runtime.path(), program, {"--repair"});
    EXPECT_EQ(repair.wait(), 0) << repair.out() << repair.err();
    EXPECT_EQ(testing_util::readFile(folder / "data.qar"), data);
    EXPECT_EQ(testing_util::readFile(folder / "Jogo.exe"), testing_util::fixtureGameBytes());
    std::string out = repair.out();
    if (signedModule) {
      EXPECT_NE(out.find("\nAtualizando data.qar\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("morvenly-manifest"), std::string::npos) << out;
    } else {
      // Every file is checked through the server; only the damaged one is
      // written again.
      EXPECT_NE(out.find("\nVerificando data.qar\n"), std::string::npos) << out;
      EXPECT_NE(out.find("\n1 arquivo(s) atualizado(s) ("), std::string::npos) << out;
    }
    std::string log = testing_util::readFile(folder / ".morvenly/launcher.log");
    EXPECT_NE(log.find("Modo: verificar e reparar todos os arquivos\n"), std::string::npos) << log;
    if (signedModule) {
      EXPECT_NE(log.find("morvenly-manifest"), std::string::npos) << log;
    }
  }
}

// The game folder on a small disk (a tmpfs, when this runs as root) and an
// update larger than its free space: nothing is fetched, the player reads
// how much is missing and where, and the game does not start.
TEST_F(LauncherConsoleTest, AnUpdateLargerThanTheFreeSpaceFetchesNothingAndSaysWhatIsMissing) {
  REQUIRE_DAEMON();
  ScopedTempDir disk;
  // The launcher's own copy (some 20 MB unoptimized) goes there too.
  const auto launcherBytes = std::filesystem::file_size(LAUNCHER_BINARY);
  const std::string size = "size=" + std::to_string(launcherBytes + (12 << 20));
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs could be mounted here";
  }
  const std::string folder = disk / "jogo";
  RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/data.qar", testing_util::randomBytes(20 << 20, 3));
  testing_util::writeFile(daemon.module() + "/Jogo.exe", kGameScript);
  testing_util::setExecutable(daemon.module() + "/Jogo.exe");
  if (daemon.start()) {
    testing_util::makeDirectories(folder + "/.morvenly");
    testing_util::writeFile(folder + "/" + kSettingsFile, "port = " + std::to_string(daemon.port()) + "\n");
    LauncherProcess launcher(folder, runtime.path());
    EXPECT_EQ(launcher.wait(), 5);
    std::smatch missing;
    std::string err = launcher.err();
    EXPECT_TRUE(std::regex_match(err, missing,
                                 std::regex("Espaço insuficiente: Espaço insuficiente em " + folder +
                                            ": faltam ([0-9]+,[0-9]) MB\\. Libere espaço no disco e tente "
                                            "novamente\\.\n")))
        << err;
    EXPECT_FALSE(testing_util::exists(folder + "/data.qar"));
    EXPECT_FALSE(testing_util::exists(folder + "/Jogo.exe"));
    EXPECT_FALSE(waitForFile(folder + "/jogo.mark", 1));
    std::string log = testing_util::readFile(folder + "/.morvenly/launcher.log");
    EXPECT_NE(log.find("Resultado: o jogo não foi iniciado: Espaço insuficiente em "), std::string::npos) << log;
  } else {
    ADD_FAILURE() << "the daemon did not start";
  }
  ::umount2(disk.path().c_str(), MNT_DETACH);
}

TEST_F(LauncherConsoleTest, MessageBoxesShowTheirWholeCaptionAndText) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;  // an empty module: the update does nothing
  ASSERT_TRUE(daemon.start());
  useServerPort(daemon.port());
  struct Case {
    bool archive, game, executable;
    std::string err;
  };
  const Case cases[] = {
      {false, false, false,
       "Arquivo data.qar ausente: O arquivo data.qar não foi encontrado.\nAdicione o arquivo na pasta para que o jogo "
       "funcione normalmente\nCaso não tenha o arquivo, baixe o jogo completo do site.\n"},
      {true, false, false,
       "Arquivo executável ausente: O arquivo executável do jogo (Jogo.exe) não foi encontrado.\nCaso não tenha o "
       "arquivo, "
       "baixe o jogo completo do site.\n"},
      {true, true, false, "Erro ao iniciar: Houve um erro ao iniciar o aplicativo do jogo.\n"},
      {true, true, true, ""},
  };
  for (const Case& c : cases) {
    ::unlink((game / "data.qar").c_str());
    ::unlink((game / "Jogo.exe").c_str());
    if (c.archive) testing_util::writeFile(game / "data.qar", "x");
    if (c.game) testing_util::writeFile(game / "Jogo.exe", kGameScript);
    ::chmod((game / "Jogo.exe").c_str(), c.executable ? 0755 : 0644);
    LauncherProcess launcher(game.path(), runtime.path());
    EXPECT_EQ(launcher.wait(), c.err.empty() ? 0 : 1);
    EXPECT_EQ(launcher.err(), c.err);
  }
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));
}

TEST_F(LauncherConsoleTest, AnUpdateThatMissedFilesSaysHowManyBeforeItsEnd) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/data.qar", "archive");
  testing_util::writeFile(daemon.module() + "/Jogo.exe", kGameScript);
  ::chmod((daemon.module() + "/Jogo.exe").c_str(), 0755);
  // Listed without the owner's read bit: the client does not ask for it.
  testing_util::writeFile(daemon.module() + "/trancado.bin", "locked");
  ::chmod((daemon.module() + "/trancado.bin").c_str(), 0200);
  ASSERT_TRUE(daemon.start());
  useServerPort(daemon.port());

  LauncherProcess launcher(game.path(), runtime.path());
  EXPECT_EQ(launcher.wait(), 0);
  std::string out = launcher.out();
  // The summary counts the two files that came and their 42 bytes.
  EXPECT_TRUE(std::regex_search(out, std::regex("\n1 arquivo\\(s\\) não puderam ser atualizados\n"
                                                "2 arquivo\\(s\\) atualizado\\(s\\) \\(42 bytes\\) em [0-9,]+ s; "
                                                "recebidos [0-9]+ bytes do servidor\n"
                                                "O servidor de atualização não conseguiu enviar a atualização\\. "
                                                "Tente novamente mais tarde\\.\n$")))
      << out;
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));  // the game still starts
}

// A server's names carry no escape sequence to the terminal, and a flood of
// refused names shows its first few and a count.
TEST_F(LauncherConsoleTest, NamesFromTheServerReachTheConsoleWithoutControlCharacters) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/data.qar", "archive");
  testing_util::writeFile(daemon.module() + "/Jogo.exe", kGameScript);
  ::chmod((daemon.module() + "/Jogo.exe").c_str(), 0755);
  // Valid UTF-8 with a C1 CSI: taken, and its name shown replaced.
  testing_util::writeFile(daemon.module() +
                              "/\xC2\x9B"
                              "31mverde.txt",
                          "c1");
  // ESC is no byte of a file name here: refused, one record each.
  for (int i = 0; i < 25; ++i) {
    testing_util::writeFile(daemon.module() + "/\x1B[2J\x1B]0;t\x07" + std::to_string(i), "");
  }
  ASSERT_TRUE(daemon.start());
  useServerPort(daemon.port());

  LauncherProcess launcher(game.path(), runtime.path());
  EXPECT_EQ(launcher.wait(), 0);
  std::string out = launcher.out();
  std::string log = testing_util::readFile(game / ".morvenly/launcher.log");
  for (const std::string& text : {out, log}) {
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << text;
    EXPECT_NE(text.find("Atualizando \xEF\xBF\xBD"
                        "31mverde.txt\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("... e mais 5 nomes recusados\n"), std::string::npos) << text;
  }
  EXPECT_EQ(testing_util::readFile(game / "\xC2\x9B"
                                          "31mverde.txt"),
            "c1");
  std::regex refused("\nIgnorado arquivo '\xEF\xBF\xBD\\[2J\xEF\xBF\xBD\\]0;t\xEF\xBF\xBD[0-9]+' pois");
  EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), refused), std::sregex_iterator()), 20) << out;
}

// Into a file, progress is a line of its own at most once a second, and the
// receiver's raw counts stay out.
TEST_F(LauncherConsoleTest, OnAPipeProgressComesAsOccasionalLines) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/data.qar", testing_util::randomBytes(12 * 1024 * 1024, 9));
  ASSERT_TRUE(daemon.start());
  testing_util::ThrottledProxy proxy(daemon.port(), 4 * 1024 * 1024);
  useServerPort(proxy.port());
  auto start = std::chrono::steady_clock::now();
  LauncherProcess launcher(game.path(), runtime.path());
  EXPECT_EQ(launcher.wait(), 1);  // the module has no game to start
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::string out = launcher.out();
  std::regex progress("\\[ *[0-9]+%\\] data\\.qar - [0-9,]+ MB de 12,0 MB( - [0-9,]+ MB/s - cerca de [0-9]+ s)?\n");
  auto count = std::distance(std::sregex_iterator(out.begin(), out.end(), progress), std::sregex_iterator());
  EXPECT_GE(count, 1) << out;
  EXPECT_LE(count, seconds + 1) << out;
  EXPECT_NE(out.find(" MB/s - cerca de "), std::string::npos) << out;
  EXPECT_EQ(out.find("/12582912"), std::string::npos) << out;
}

TEST_F(LauncherConsoleTest, BadSettingsFileStopsTheUpdateWithoutShowingValues) {
  addGameFiles();
  writeSettings("# test\npassword = s3cret\nport = banana\n");
  LauncherProcess launcher(game.path(), runtime.path());
  // Nothing was updated: the game starts from the folder as it was.
  EXPECT_EQ(launcher.wait(), 0);
  const std::string fault = "Erro em '" + (game / kSettingsFile) + "', linha 3: porta inválida";
  EXPECT_EQ(launcher.out(), "Conectando ao servidor de arquivos...\nSincronização falhou: " + fault +
                                "\nAs configurações do Launcher são inválidas: " + fault +
                                ". Corrija o arquivo de configurações ou baixe o Launcher novamente.\n");
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));
}

TEST_F(LauncherConsoleTest, SecondLauncherExitsWithItsCodeAndCtrlCCancelsTheFirst) {
  addGameFiles();
  testing_util::LoopbackListener server;  // takes the connection, never answers
  useServerPort(server.port());
  LauncherProcess first(game.path(), runtime.path());
  ASSERT_TRUE(first.waitForOutput("Conectando ao servidor de arquivos..."));

  LauncherProcess second(game.path(), runtime.path());
  EXPECT_EQ(second.wait(), 7);
  EXPECT_EQ(second.err(), "Launcher em execução: Outra instância do Launcher já está em execução.\n");

  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(first.out(),
            "Conectando ao servidor de arquivos...\n"
            "A operação foi cancelada pelo usuário\n"
            "Atualização cancelada\n");
  EXPECT_TRUE(waitForFile(game / "jogo.mark"));  // the console's cancel still starts the game
}

// A reserved folder that is a link (a local user's doing) stops the run at
// once, as a local failure: nothing is written, neither in the game folder
// nor where the link leads.
TEST_F(LauncherConsoleTest, AReservedFolderThatIsALinkStopsTheRunAndWritesNothing) {
  ScopedTempDir elsewhere;
  addGameFiles();
  testing_util::writeFile(game / "Launcher", testing_util::readFile(LAUNCHER_BINARY));
  testing_util::setExecutable(game / "Launcher");
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (game / ".morvenly").c_str()), 0);
  const std::string before = testing_util::describeTree(game.path());

  LauncherProcess launcher(game.path(), runtime.path());
  EXPECT_EQ(launcher.wait(), 5);
  EXPECT_EQ(launcher.out(), "");
  EXPECT_EQ(launcher.err(), "Pasta .morvenly inválida: A pasta .morvenly dentro da pasta do jogo (" +
                                std::filesystem::canonical(game.path()).string() +
                                ") é um link para outra pasta, e o Launcher só guarda seus arquivos numa pasta "
                                "comum.\nApague o link .morvenly ou troque-o por uma pasta comum e abra o Launcher "
                                "novamente.\n");
  EXPECT_EQ(testing_util::describeTree(elsewhere.path()), "");
  EXPECT_EQ(testing_util::describeTree(game.path()), before);
}

// Starts a copy of sleep at path; its pid once it runs that file.
pid_t startSleepingAs(const std::string& path) {
  EXPECT_EQ(::system(("cp /bin/sleep '" + path + "'").c_str()), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(path.c_str(), "sleeping", "60", nullptr);
    ::_exit(127);
  }
  const std::filesystem::path exe = "/proc/" + std::to_string(pid) + "/exe", program = std::filesystem::canonical(path);
  for (int i = 0; i < 250; ++i) {
    std::error_code notYet;
    if (std::filesystem::read_symlink(exe, notYet) == program) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pid;
}

// Whether pid ended by SIGKILL within a few seconds (false: still running).
bool endedByKill(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 150; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Only this folder's game is ended, and the console and the log say so; a
// program of the same name in another folder (another copy, another game)
// keeps running.
TEST_F(LauncherConsoleTest, OnlyThisFoldersRunningGameIsEndedAndTheEndIsLogged) {
  ScopedTempDir elsewhere;
  pid_t ours = startSleepingAs(game / "Jogo.exe");
  pid_t theirs = startSleepingAs(elsewhere / "Jogo.exe");
  useServerPort(RsyncDaemon::freePort());
  LauncherProcess launcher(game.path(), runtime.path());
  EXPECT_EQ(launcher.wait(), 4);  // no server, and no data.qar to start the game with
  EXPECT_TRUE(endedByKill(ours));
  EXPECT_FALSE(endedByKill(theirs)) << "another folder's game was ended";
  const std::string said = "Jogo aberto fechado: " + std::filesystem::canonical(game.path()).string() +
                           "/Jogo.exe (processo " + std::to_string(ours) + ")\n";
  EXPECT_NE(launcher.out().find(said), std::string::npos) << launcher.out();
  EXPECT_NE(testing_util::readFile(game / ".morvenly/launcher.log").find(said), std::string::npos);
  ::kill(theirs, SIGKILL);
  ::waitpid(theirs, nullptr, 0);
}

// The options answer and touch nothing: no lock, no log, no update.
TEST_F(LauncherConsoleTest, OptionsAnswerWithoutTouchingTheFolder) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out, err;  // what the output starts with
  };
  const Case cases[] = {
      {{"--help"}, 0, "Uso: Launcher [opção]\n", ""},
      {{"--version"}, 0, "Launcher do Kelmo (Launcher ", ""},
      {{"--sync-everything"}, 2, "", "Opção desconhecida: --sync-everything\n\nUso: Launcher"},
      {{"--help", "--version"}, 2, "", "Opção desconhecida: --help\n"},
  };
  for (const Case& c : cases) {
    LauncherProcess launcher(game.path(), runtime.path(), LAUNCHER_BINARY, c.arguments);
    EXPECT_EQ(launcher.wait(), c.exitCode) << c.arguments[0];
    EXPECT_TRUE(launcher.out().starts_with(c.out)) << launcher.out();
    EXPECT_TRUE(launcher.err().starts_with(c.err)) << launcher.err();
    EXPECT_EQ(c.out.empty(), launcher.out().empty()) << launcher.out();
    EXPECT_FALSE(testing_util::exists(game / ".morvenly")) << c.arguments[0];
  }
}

// The desktop menu's entry starts this copy in its own folder, and goes
// away again; neither touches the game folder.
TEST_F(LauncherConsoleTest, TheMenuEntryStartsThisCopyAndGoesAwayAgain) {
  ScopedTempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const std::string folder = std::filesystem::canonical(game.path()).string();
  const std::string entry = data / "applications/kelmo.desktop";
  LauncherProcess add(game.path(), runtime.path(), LAUNCHER_BINARY, {"--add-to-menu"});
  EXPECT_EQ(add.wait(), 0) << add.err();
  EXPECT_EQ(add.out(), "Launcher do Kelmo foi adicionado ao menu de aplicativos.\n");
  std::string text = testing_util::readFile(entry);
  EXPECT_NE(text.find("\nExec=\"" + folder + "/Launcher\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPath=" + folder + "\n"), std::string::npos) << text;
  EXPECT_TRUE(testing_util::exists(data / "icons/hicolor/256x256/apps/kelmo.png"));

  LauncherProcess remove(game.path(), runtime.path(), LAUNCHER_BINARY, {"--remove-from-menu"});
  EXPECT_EQ(remove.wait(), 0) << remove.err();
  EXPECT_FALSE(testing_util::exists(entry));
  EXPECT_FALSE(testing_util::exists(game / ".morvenly"));
  ::unsetenv("XDG_DATA_HOME");
}

// Another studio's build: its module, login, game program and required
// file, from a real daemon that serves them.
TEST_F(LauncherConsoleTest, ALauncherBuiltWithAnotherIdentityUpdatesAndStartsThatGame) {
  REQUIRE_DAEMON();
  RsyncDaemon daemon;
  daemon.login = {"estrela", "studio", "s3nha-estrela"};
  testing_util::writeFile(daemon.module() + "/estrela.dat", "dados");
  testing_util::writeFile(daemon.module() + "/estrela.bin", kGameScript);
  testing_util::setExecutable(daemon.module() + "/estrela.bin");
  ASSERT_TRUE(daemon.start());
  useServerPort(daemon.port());
  ScopedTempDir elsewhere;
  pid_t sameName = startSleepingAs(elsewhere / "estrela.bin");

  LauncherProcess launcher(game.path(), runtime.path(), LAUNCHER_ESTRELA);
  EXPECT_EQ(launcher.wait(), 0);
  EXPECT_TRUE(waitForFile(game / "jogo.mark")) << launcher.out() << launcher.err();
  EXPECT_EQ(testing_util::readFile(game / "estrela.dat"), "dados");
  EXPECT_FALSE(endedByKill(sameName));
  ::kill(sameName, SIGKILL);
  ::waitpid(sameName, nullptr, 0);

  // Its messages name its own files.
  testing_util::removeFile(game / "estrela.dat");
  testing_util::removeFile(daemon.module() + "/estrela.dat");
  LauncherProcess without(game.path(), runtime.path(), LAUNCHER_ESTRELA);
  EXPECT_EQ(without.wait(), 1);
  EXPECT_NE(without.err().find("Arquivo estrela.dat ausente: O arquivo estrela.dat não foi encontrado."),
            std::string::npos)
      << without.err();
}
