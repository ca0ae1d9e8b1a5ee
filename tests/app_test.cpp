#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <locale>
#include <new>
#include <regex>
#include <stdexcept>
#include <tuple>

#include "app/display_text.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "app/sync_job.h"
#include "app/window_layout.h"
#include "tests/test_util.h"

using testing_util::ScopedTempDir;

namespace {

// Relative path: each test joins it to its own scratch folder, and the expected error messages are
// built from the same join.
const std::string kSettingsFile = ".morvenly/launcher.conf";

// Digit grouping with '.', as a Brazilian locale has, whatever is installed.
struct DotGrouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  // The string holds one byte of value 3, not the digit '3'. The last group size repeats, so
  // 1234567 is written 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

// Runs body in a child process; its exit code.
template <typename Body>
int inChild(Body body) {
  // The child leaves through _exit, so it runs none of the test program's destructors or exit
  // handlers; a normal exit could remove the parent's scratch folders or flush its buffered output
  // twice.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which neither of the callers' expected codes, 0 and 1,
  // can match.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(AppSettingsTest, DefaultsStandWithoutAFileAndTheFileOverridesThem) {
  ScopedTempDir dir;
  // A file at the folder's root is the module's, not the settings.
  testing_util::writeFile(dir / "launcher.conf", "port = 1\n");
  // The same object goes through both loads, so the second half shows file values replacing those
  // already there.
  launcher::Settings settings = launcher::defaultSettings();
  std::string error;
  EXPECT_TRUE(launcher::loadSettings(dir.path(), settings, error)) << error;
  // A missing settings file counts as success. The default port surviving also shows that the root
  // file, with its port 1, was not read.
  EXPECT_EQ(settings.port, 12001);
  EXPECT_EQ(settings.user, "user");
  EXPECT_EQ(settings.password, "lamp");
  EXPECT_EQ(settings.module, "rs_kelmo");

  testing_util::makeDirectories(dir / ".morvenly");
  // One text covers the syntax: comment and empty lines are skipped, a trailing comment is cut
  // off, spaces around key and value are optional, and a space inside a value is kept.
  testing_util::writeFile(dir / kSettingsFile,
                          "# comment\n\nhost = example.org  # trailing comment\n port=873\nuser = a\npassword = b c\n"
                          "module = m\n");
  EXPECT_TRUE(launcher::loadSettings(dir.path(), settings, error)) << error;
  EXPECT_EQ(settings.host, "example.org");
  EXPECT_EQ(settings.port, 873);
  EXPECT_EQ(settings.user, "a");
  EXPECT_EQ(settings.password, "b c");
  EXPECT_EQ(settings.module, "m");
}

TEST(AppSettingsTest, BadLinesNameTheFileAndLine) {
  ScopedTempDir dir;
  testing_util::makeDirectories(dir / ".morvenly");
  const std::pair<std::string, std::string> cases[] = {
      {"port = 0\n", "linha 1: porta inválida"},
      {"\nport = 70000\n", "linha 2: porta inválida"},
      {"color = blue\n", "linha 1: chave desconhecida 'color'"},
      {"just words\n", "linha 1: falta '=' entre a chave e o valor"},
      {"host =\n", "linha 1: valor vazio para 'host'"},
      {"# mirrors\nhost = a.example, b.example:x\n", "linha 2: o servidor 2 da lista é inválido"},
      {"bwlimit = -1\n", "linha 1: limite de banda inválido"},
      {"bwlimit = 10k\n", "linha 1: limite de banda inválido"},
  };
  for (const auto& [text, problem] : cases) {
    testing_util::writeFile(dir / kSettingsFile, text);
    launcher::Settings settings = launcher::defaultSettings();
    std::string error;
    EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error));
    EXPECT_EQ(error, "Erro em '" + (dir / kSettingsFile) + "', " + problem);
  }
}

TEST(AppSettingsTest, ALinkOrAFolderInPlaceOfTheFileIsNotRead) {
  ScopedTempDir dir, elsewhere;
  testing_util::makeDirectories(dir / ".morvenly");
  testing_util::writeFile(elsewhere / "other.conf", "host = evil.example\n");
  // The link leads to a well-formed settings file, so the load can fail only because the path is a
  // link, not because of what it would read.
  ASSERT_EQ(::symlink((elsewhere / "other.conf").c_str(), (dir / kSettingsFile).c_str()), 0);
  launcher::Settings settings = launcher::defaultSettings();
  std::string error;
  EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error));
  // rfind with position 0 asks whether the message starts with this text; the system's reason
  // after the colon is left open.
  EXPECT_EQ(error.rfind("Não foi possível ler '" + (dir / kSettingsFile) + "': ", 0), 0u) << error;
  EXPECT_EQ(settings.host, launcher::defaultSettings().host);
  ::unlink((dir / kSettingsFile).c_str());
  testing_util::makeDirectories(dir / kSettingsFile);
  EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error));
}

TEST(AppWindowLayoutTest, CentersAndKeepsTheWindowOnScreen) {
  int x = 0, y = 0;
  // Half the space left over on each axis: (1920 - 450) / 2 = 735 and (1080 - 240) / 2 = 420.
  launcher::centeredPosition(450, 240, 1920, 1080, x, y);
  EXPECT_EQ(x, 735);
  EXPECT_EQ(y, 420);
  // Odd sizes pin down the rounding: screen and window are halved separately, so x is 500 - 225 =
  // 275, while halving the difference, 549 / 2, would give 274.
  launcher::centeredPosition(451, 241, 1000, 800, x, y);
  EXPECT_EQ(x, 500 - 225);
  EXPECT_EQ(y, 400 - 120);
  // Larger than the screen: right and bottom edges meet the screen's.
  launcher::centeredPosition(800, 700, 640, 480, x, y);
  // 640 - 800 = -160 and 480 - 700 = -220. Plain centering would give -80 and -110 and push the
  // right and bottom edges off the screen.
  EXPECT_EQ(x, -160);
  EXPECT_EQ(y, -220);
}

TEST(AppDisplayTextTest, InvalidUtf8BecomesReplacementCharactersAndLineBreaksArePlain) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Bytes that can never form a character are replaced one by one, while a valid start that is cut
  // short gives a single replacement. A carriage return vanishes only right before a line feed.
  // The text with a NUL needs its explicit length, as construction from a plain literal would stop
  // at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"Atualizando ação/日本/😀", "Atualizando ação/日本/😀"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\nc", "a" + r + "b\nc"},
      {"caf\xE9.txt", "caf" + r + ".txt"},                // Latin-1
      {"\x80\xBF", r + r},                                 // lone continuation bytes
      {"\xC0\xAF\xC1\xBF", r + r + r + r},                 // overlong two-byte forms
      {"\xE0\x80\xAF", r + r + r},                         // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                         // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                 // above U+10FFFF
      {"\xF5\xFF", r + r},                                 // bytes never used
      {"\xE6\x97x", r + "x"},                              // cut short: one replacement
      {"\xF0\x9F\x98", r},                                 // cut short at the end
      {std::string("a\0b", 3), "a" + r + "b"},             // GTK refuses NUL too
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(launcher::displayText(raw), shown) << raw;
  }
}

// What a server sends (names, its messages) must not drive the terminal or
// fake a line of the window.
TEST(AppDisplayTextTest, ControlCharactersBecomeReplacementCharactersAndLineBreaksAreKeptOrSpaces) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::string kept = "Ignorado 'ação/日本/😀.txt' (ok)\nlinha dois";
  // On one line each break character becomes its own space, so "\r\n" leaves two; in the window it
  // is one line feed, and a lone "\r" is replaced. Some literals are split in two because a hex
  // escape swallows every hex digit after it: "\x07b" would be the single character 0x7B.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // text, shown in the window, shown on one line
      {"a\x1B[2J\x1B]0;title\x07" "b", "a" + r + "[2J" + r + "]0;title" + r + "b",
       "a" + r + "[2J" + r + "]0;title" + r + "b"},
      {"a\xC2\x9B" "31mb\xC2\x85", "a" + r + "31mb" + r, "a" + r + "31mb" + r},  // C1: CSI, NEL
      {"del\x7F", "del" + r, "del" + r},
      {"bell\x07", "bell" + r, "bell" + r},
      {"tab\there", "tab" + r + "here", "tab" + r + "here"},
      {"fake\r[100%] ok", "fake" + r + "[100%] ok", "fake [100%] ok"},
      {"a\r\nb\nc", "a\nb\nc", "a  b c"},
      {"\xC2\xA0\xC2\xBF\x7E", "\xC2\xA0\xC2\xBF~", "\xC2\xA0\xC2\xBF~"},  // just past the C1 range
      {kept, kept, "Ignorado 'ação/日本/😀.txt' (ok) linha dois"},
  };
  for (const auto& [raw, shown, oneLine] : cases) {
    EXPECT_EQ(launcher::displayText(raw), shown) << raw;
    EXPECT_EQ(launcher::displayText(raw, launcher::LineBreaks::kAsSpaces), oneLine) << raw;
  }
}

// A program the launcher starts (the game) must not inherit the lock, or the
// next launcher would take itself for a second instance.
TEST(AppSingleInstanceTest, LockIsHeldButNotInheritedByAProgramTheLauncherStarts) {
  ScopedTempDir runtime;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Later the pointer
  // is only compared with null, to tell an unset variable from an empty one.
  std::string savedValue = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

  // The report pipe brings back whether the lock was taken, go tells the holder to start the
  // program, and output carries that program's first words. All ends close on exec; only the copy
  // that dup2 puts on descriptor 1 stays open, since dup2 does not pass the flag on.
  int report[2], go[2], output[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    char held = launcher::acquireSingleInstanceLock() ? '1' : '0';
    if (::write(report[1], &held, 1) != 1) ::_exit(126);
    char byte = 0;
    // Blocks until the test has made its first check, so the lock is tried while the launcher
    // process itself still holds it.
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
  // Waits for the holder's answer before anyone else tries the lock. The parent has closed its own
  // write end, so a holder that dies early gives end of file here and not an endless wait.
  ASSERT_EQ(::read(report[0], &held, 1), 1);
  EXPECT_EQ(held, '1');
  // The body turns a refused lock into exit code 1, so 1 is the wanted answer here and 0 the
  // wanted one after the exec.
  EXPECT_EQ(inChild([] { return launcher::acquireSingleInstanceLock() ? 0 : 1; }), 1) << "the lock is not held";

  char byte = 'g';
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  char ready[6] = {};
  // Five bytes are read into six zeroed ones, which leaves the terminator that the string
  // comparison needs.
  ASSERT_EQ(::read(output[0], ready, 5), 5);
  EXPECT_STREQ(ready, "ready");
  // The holder's process is still alive, now running sleep, so a free lock means that the exec
  // released it and not that the process ended.
  EXPECT_EQ(inChild([] { return launcher::acquireSingleInstanceLock() ? 0 : 1; }), 0)
      << "the started program holds the lock";

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {report[0], go[1], output[0]}) ::close(fd);
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// The job in a game folder with a stand-in for the download.
class AppSyncJobTest : public ::testing::Test {
 protected:
  // Enters the scratch game folder, which the tests expect the job to use as its own. getcwd with
  // a null buffer allocates the result, so it is copied and then freed.
  void SetUp() override {
    char* current = ::getcwd(nullptr, 0);
    saved_ = current;
    std::free(current);
    ASSERT_EQ(::chdir(game.path().c_str()), 0);
  }
  // Runs before the fixture's members are destroyed, so the process has left the game folder by
  // the time that folder goes away. The locale goes back to the classic one whatever the test
  // installed.
  void TearDown() override {
    EXPECT_EQ(::chdir(saved_.c_str()), 0);
    std::locale::global(std::locale::classic());
  }

  // The job's lines; checks that it ended as a job must.
  std::vector<std::string> run(const launcher::UpdateFunction& update) {
    testing_util::CapturedLog log;
    launcher::SyncState state;
    int finished = 0;
    // By the time the job notifies, it must already have cleared syncRunning; the count then shows
    // that it notified exactly once, also when the update threw.
    state.notifyFinished = [&] {
      EXPECT_EQ(state.syncRunning.load(), 0);
      ++finished;
    };
    launcher::syncWorker(state, update);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(state.workerStarted.load());
    // The summary's time varies from run to run.
    std::vector<std::string> lines;
    for (const std::string& line : log.lines) {
      // Only a time with one decimal matches, so " em 0,4 s;" becomes " em T;" and the expected
      // lines can be fixed text.
      lines.push_back(std::regex_replace(line, std::regex(" em [0-9]+,[0-9] s;"), " em T;"));
    }
    return lines;
  }

  ScopedTempDir game;

 private:
  std::string saved_;
};

TEST_F(AppSyncJobTest, OutcomesEndWithOneClearLineAndNothingEscapes) {
  using Lines = std::vector<std::string>;
  const std::string start = "Conectando ao servidor de arquivos...";
  const std::string end = "Fim da atualização";
  const std::string none = "Nenhum arquivo atualizado em T; recebidos 695 bytes do servidor";
  using Result = launcher::UpdateResult;
  auto made = [](int32_t files, int32_t notUpdated, int64_t bytes, int64_t received) {
    Result result;
    result.filesUpdated = files;
    result.filesNotUpdated = notUpdated;
    result.bytesUpdated = bytes;
    result.bytesReceived = received;
    return result;
  };
  const std::pair<launcher::UpdateFunction, Lines> cases[] = {
      // Nothing reached the server: nothing to sum up.
      {[](const launcher::Settings&, const std::string&, Result&) {}, {start, end}},
      {[](const launcher::Settings&, const std::string&, Result& result) { result.bytesReceived = 695; },
       {start, none, end}},
      {[&](const launcher::Settings&, const std::string&, Result& result) {
         // 150 KB received for 3072 KB updated is about 4.9%, hence the 95% saved. The case
         // further down that receives more than it updates has no such ending.
         result = made(1, 0, 3 * 1024 * 1024, 150 * 1024);
       },
       {start, "1 arquivo(s) atualizado(s) (3,0 MB) em T; recebidos 150 KB do servidor - o delta economizou 95%",
        end}},
      {[&](const launcher::Settings&, const std::string&, Result& result) { result = made(0, 2, 0, 695); },
       {start, "2 arquivo(s) não puderam ser atualizados", none, end}},
      // The client's fatal record is the failure line; nothing repeats it.
      // What was done before it is told all the same.
      {[&](const launcher::Settings&, const std::string&, Result& result) {
         // The counts are set before the failure is raised, which is why the summary still follows
         // the error line.
         result = made(2, 0, 2048, 4096);
         rsync::raiseFatal("RSYNC_ERROR", "Erro ao ler do socket: Connection reset by peer");
       },
       {start, "Erro ao ler do socket: Connection reset by peer",
        "2 arquivo(s) atualizado(s) (2,0 KB) em T; recebidos 4,0 KB do servidor", end}},
      {[](const launcher::Settings&, const std::string&, Result&) {
         // Logs a fatal record and returns normally. With nothing received there is no summary,
         // only the record and the closing line.
         RSYNC_LOG(rsync::LOG_FATAL, "RSYNC_ERROR") << "A operação foi cancelada pelo usuário";
       },
       {start, "A operação foi cancelada pelo usuário", end}},
      {[](const launcher::Settings&, const std::string&, Result& result) {
         // With bytes already received, the summary appears even though the update ends in an
         // exception.
         result.bytesReceived = 695;
         throw std::bad_alloc();
       },
       {start, "Sincronização falhou: memória insuficiente", none, end}},
      {[](const launcher::Settings&, const std::string&, Result&) { throw std::length_error("lista"); },
       {start, "Sincronização falhou: erro inesperado (lista)", end}},
      {[](const launcher::Settings&, const std::string&, Result&) { throw 7; },
       {start, "Sincronização falhou: erro inesperado", end}},
  };
  for (const auto& [update, lines] : cases) EXPECT_EQ(run(update), lines);
}

TEST_F(AppSyncJobTest, SettingsComeFromTheReservedFolderAndABadLineStopsTheUpdate) {
  testing_util::makeDirectories(game / ".morvenly");
  testing_util::writeFile(game / kSettingsFile, "port = 873\n");
  testing_util::writeFile(game / "launcher.conf", "port = 1\n");  // the module's file
  int32_t port = 0;
  std::string folder;
  run([&](const launcher::Settings& settings, const std::string& where, launcher::UpdateResult&) {
    port = settings.port;
    folder = where;
  });
  EXPECT_EQ(port, 873);
  EXPECT_EQ(folder, game.path());

  testing_util::writeFile(game / kSettingsFile, "port = x\n");
  bool ran = false;
  // The settings are read after the first line is logged, and a bad one ends the job with its
  // closing line before the update function is called.
  EXPECT_EQ(run([&](const launcher::Settings&, const std::string&, launcher::UpdateResult&) { ran = true; }),
            (std::vector<std::string>{"Conectando ao servidor de arquivos...",
                                      "Sincronização falhou: Erro em '" + (game / kSettingsFile) +
                                          "', linha 1: porta inválida",
                                      "Fim da atualização"}));
  EXPECT_FALSE(ran);
}

// main installs the locale before the worker starts; the job formats its
// numbers with it and never replaces it from its own thread.
TEST_F(AppSyncJobTest, NumbersTakeTheLocaleInstalledBeforeTheJob) {
  // The locale owns the facet, whose reference count starts at 0, and deletes it with the last
  // locale that uses it.
  std::locale grouped(std::locale::classic(), new DotGrouping);
  std::locale::global(grouped);
  std::vector<std::string> lines =
      run([](const launcher::Settings&, const std::string&, launcher::UpdateResult& result) {
        result.filesNotUpdated = 1234567;
        result.filesUpdated = 2345678;
      });
  // Stops the test here if a line is missing, as the next checks index into the list. The four are
  // the start, the files not updated, the summary and the end.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "1.234.567 arquivo(s) não puderam ser atualizados");
  EXPECT_TRUE(lines[2].starts_with("2.345.678 arquivo(s) atualizado(s)")) << lines[2];
  EXPECT_TRUE(std::locale() == grouped);
}
