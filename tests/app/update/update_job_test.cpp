// The update job on its worker thread, with a stand-in for the update.
#include <gtest/gtest.h>


#include <cstdlib>
#include <locale>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app/update/update_job.h"
#include "rsync/base/cancel.h"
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
  void TearDown() override { std::locale::global(std::locale::classic()); }

  // The job's lines; checks that it ended as a job must. cause, when
  // given, receives the failure the job kept.
  std::vector<std::string> run(const launcher::UpdateFunction& update, launcher::Cause* cause = nullptr) {
    testing_util::CapturedLog log;
    launcher::UpdateState state;
    int finished = 0;
    state.notifyFinished = [&] {
      EXPECT_EQ(state.updateRunning.load(), 0);
      ++finished;
    };
    launcher::updateWorker(state, game.path(), update);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(state.workerStarted.load());
    if (cause != nullptr) *cause = state.failure;
    // The summary's time varies from run to run.
    std::vector<std::string> lines;
    for (const std::string& line : log.lines) {
      lines.push_back(std::regex_replace(line, std::regex(" em [0-9]+,[0-9] s;"), " em T;"));
    }
    return lines;
  }

  ScopedTempDir game;
};

TEST_F(UpdateJobTest, OutcomesEndWithOneClearLineAndNothingEscapes) {
  using Lines = std::vector<std::string>;
  using launcher::Cause;
  const std::string start = "Conectando ao servidor de arquivos...";
  const std::string end = "Fim da atualização";
  const std::string none = "Nenhum arquivo atualizado em T; recebidos 695 bytes do servidor";
  const std::string serverFailed =
      "O servidor de atualização não conseguiu enviar a atualização. Tente novamente mais tarde.";
  const std::string unexpected = "Ocorreu um erro inesperado. Tente novamente; se continuar, envie o log ao suporte.";
  using Result = launcher::UpdateResult;
  auto made = [](int32_t files, int32_t notUpdated, int64_t bytes, int64_t received) {
    Result result;
    result.filesUpdated = files;
    result.filesNotUpdated = notUpdated;
    result.bytesUpdated = bytes;
    result.bytesReceived = received;
    return result;
  };
  struct Case {
    launcher::UpdateFunction update;
    Lines lines;
    Cause cause;
  };
  const Case cases[] = {
      // Nothing reached the server: nothing to sum up.
      {[](const launcher::Settings&, const std::string&, Result&) {}, {start, end}, Cause::kNone},
      {[](const launcher::Settings&, const std::string&, Result& result) { result.bytesReceived = 695; },
       {start, none, end},
       Cause::kNone},
      {[&](const launcher::Settings&, const std::string&, Result& result) {
         result = made(1, 0, 3 * 1024 * 1024, 150 * 1024);
       },
       {start, "1 arquivo(s) atualizado(s) (3,0 MB) em T; recebidos 150 KB do servidor - o delta economizou 95%", end},
       Cause::kNone},
      // Files missed: the last line says whose side failed.
      {[&](const launcher::Settings&, const std::string&, Result& result) { result = made(0, 2, 0, 695); },
       {start, "2 arquivo(s) não puderam ser atualizados", none, serverFailed},
       Cause::kServerFailed},
      {[&](const launcher::Settings&, const std::string&, Result& result) {
         result = made(0, 2, 0, 695);
         result.localFailures = 1;
       },
       {start, "2 arquivo(s) não puderam ser atualizados", none,
        "Não foi possível gravar na pasta do jogo. Verifique se a pasta não é somente leitura, feche programas que "
        "estejam usando os arquivos do jogo e tente novamente."},
       Cause::kFolderNotWritable},
      // The client's fatal record is the failure line; nothing repeats it.
      // What was done before it is told all the same.
      {[&](const launcher::Settings&, const std::string&, Result& result) {
         result = made(2, 0, 2048, 4096);
         rsync::raiseFatal("RSYNC_SOCKET", "Erro ao ler do socket: conexão reinicializada");
       },
       {start, "Erro ao ler do socket: conexão reinicializada",
        "2 arquivo(s) atualizado(s) (2,0 KB) em T; recebidos 4,0 KB do servidor",
        "A conexão com o servidor de atualização caiu. Verifique sua conexão com a internet e tente novamente; o que "
        "já foi baixado será aproveitado."},
       Cause::kConnectionLost},
      {[](const launcher::Settings&, const std::string&, Result&) { rsync::raiseCancel(); },
       {start, "A operação foi cancelada pelo usuário", "Atualização cancelada"},
       Cause::kCancelled},
      {[](const launcher::Settings&, const std::string&, Result& result) {
         result.bytesReceived = 695;
         throw std::bad_alloc();
       },
       {start, "Sincronização falhou: memória insuficiente", none, unexpected},
       Cause::kUnexpected},
      {[](const launcher::Settings&, const std::string&, Result&) { throw std::length_error("lista"); },
       {start, "Sincronização falhou: erro inesperado (lista)", unexpected},
       Cause::kUnexpected},
      {[](const launcher::Settings&, const std::string&, Result&) { throw 7; },
       {start, "Sincronização falhou: erro inesperado", unexpected},
       Cause::kUnexpected},
  };
  for (const Case& c : cases) {
    Cause cause = Cause::kNone;
    EXPECT_EQ(run(c.update, &cause), c.lines);
    EXPECT_EQ(cause, c.cause) << c.lines.back();
  }
}

// A file another program held through every retry is what the player must
// close: its record, not the folder's general failure, is the last line.
TEST_F(UpdateJobTest, AFileHeldToTheEndIsNamedInTheLastLine) {
  const std::string held =
      "O arquivo 'Jogo.exe' está em uso por outro programa (Steam). Feche esse programa e tente novamente.";
  struct Case {
    int32_t localFailures;
    launcher::Cause cause;
    std::string detail;
  };
  const Case cases[] = {
      {1, launcher::Cause::kFileInUse, held},
      // Held for a while, then taken: what failed was the server's.
      {0, launcher::Cause::kServerFailed, "1 arquivo(s) não puderam ser atualizados"},
  };
  for (const Case& c : cases) {
    testing_util::CapturedLog log;
    launcher::UpdateState state;
    state.heldFiles.forwardTo(&log);
    rsync::setLogView(&state.heldFiles);
    launcher::updateWorker(state, game.path(), [&](const launcher::Settings&, const std::string&,
                                                   launcher::UpdateResult& result) {
      RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_FILE_IN_USE") << held;
      result.filesNotUpdated = 1;
      result.localFailures = c.localFailures;
    });
    rsync::setLogView(&log);
    EXPECT_EQ(state.failure, c.cause);
    EXPECT_EQ(state.failureDetail, c.detail);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(), "Conectando ao servidor de arquivos...");
    if (c.localFailures > 0) {
      EXPECT_EQ(log.lines.back(), held);
    }
  }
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
                "As configurações do Launcher são inválidas: Erro em '" + (game / kSettingsFile) +
                    "', linha 1: porta inválida. Corrija o arquivo de configurações ou baixe o Launcher novamente."}));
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
