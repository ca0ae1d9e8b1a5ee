// The update job on its worker thread, with a stand-in for the update.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <locale>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app/update/update_job.h"
#include "tests/support/test_util.h"

using testing_util::ScopedTempDir;

namespace {

const std::string kSettingsFile = ".morvenly/launcher.conf";

// Digit grouping with '.', as a Brazilian locale has, whatever is installed.
struct DotGrouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

// The job in a game folder with a stand-in for the download.
class UpdateJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* current = ::getcwd(nullptr, 0);
    saved_ = current;
    std::free(current);
    ASSERT_EQ(::chdir(game.path().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(saved_.c_str()), 0);
    std::locale::global(std::locale::classic());
  }

  // The job's lines; checks that it ended as a job must.
  std::vector<std::string> run(const launcher::UpdateFunction& update) {
    testing_util::CapturedLog log;
    launcher::UpdateState state;
    int finished = 0;
    state.notifyFinished = [&] {
      EXPECT_EQ(state.updateRunning.load(), 0);
      ++finished;
    };
    launcher::updateWorker(state, update);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(state.workerStarted.load());
    // The summary's time varies from run to run.
    std::vector<std::string> lines;
    for (const std::string& line : log.lines) {
      lines.push_back(std::regex_replace(line, std::regex(" em [0-9]+,[0-9] s;"), " em T;"));
    }
    return lines;
  }

  ScopedTempDir game;

 private:
  std::string saved_;
};

TEST_F(UpdateJobTest, OutcomesEndWithOneClearLineAndNothingEscapes) {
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
         result = made(1, 0, 3 * 1024 * 1024, 150 * 1024);
       },
       {start, "1 arquivo(s) atualizado(s) (3,0 MB) em T; recebidos 150 KB do servidor - o delta economizou 95%", end}},
      {[&](const launcher::Settings&, const std::string&, Result& result) { result = made(0, 2, 0, 695); },
       {start, "2 arquivo(s) não puderam ser atualizados", none, end}},
      // The client's fatal record is the failure line; nothing repeats it.
      // What was done before it is told all the same.
      {[&](const launcher::Settings&, const std::string&, Result& result) {
         result = made(2, 0, 2048, 4096);
         rsync::raiseFatal("RSYNC_ERROR", "Erro ao ler do socket: Connection reset by peer");
       },
       {start, "Erro ao ler do socket: Connection reset by peer",
        "2 arquivo(s) atualizado(s) (2,0 KB) em T; recebidos 4,0 KB do servidor", end}},
      {[](const launcher::Settings&, const std::string&, Result&) {
         RSYNC_LOG(rsync::LOG_FATAL, "RSYNC_ERROR") << "A operação foi cancelada pelo usuário";
       },
       {start, "A operação foi cancelada pelo usuário", end}},
      {[](const launcher::Settings&, const std::string&, Result& result) {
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

TEST_F(UpdateJobTest, SettingsComeFromTheReservedFolderAndABadLineStopsTheUpdate) {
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
  EXPECT_EQ(run([&](const launcher::Settings&, const std::string&, launcher::UpdateResult&) { ran = true; }),
            (std::vector<std::string>{
                "Conectando ao servidor de arquivos...",
                "Sincronização falhou: Erro em '" + (game / kSettingsFile) + "', linha 1: porta inválida",
                "Fim da atualização"}));
  EXPECT_FALSE(ran);
}

// main installs the locale before the worker starts; the job formats its
// numbers with it and never replaces it from its own thread.
TEST_F(UpdateJobTest, NumbersTakeTheLocaleInstalledBeforeTheJob) {
  std::locale grouped(std::locale::classic(), new DotGrouping);
  std::locale::global(grouped);
  std::vector<std::string> lines =
      run([](const launcher::Settings&, const std::string&, launcher::UpdateResult& result) {
        result.filesNotUpdated = 1234567;
        result.filesUpdated = 2345678;
      });
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "1.234.567 arquivo(s) não puderam ser atualizados");
  EXPECT_TRUE(lines[2].starts_with("2.345.678 arquivo(s) atualizado(s)")) << lines[2];
  EXPECT_TRUE(std::locale() == grouped);
}
