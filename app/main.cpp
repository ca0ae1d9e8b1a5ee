// The launcher: one instance, no running game, the window (or the console),
// the update on its own thread, then the game.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/log/launcher_log.h"
#include "app/log/log_file.h"
#include "app/system/game_process.h"
#include "app/system/identity.h"
#include "app/system/own_program.h"
#include "app/system/single_instance.h"
#include "app/system/user_locale.h"
#include "app/ui/user_interface.h"
#include "app/update/self_update.h"
#include "app/update/update_job.h"
#include "rsync/base/log.h"
#include "rsync/fs/file.h"
#include "rsync/fs/local_folder.h"
#include "signing/signature.h"

namespace {

// The publisher's key this program was built with, if any; nothing at run
// time can change it.
std::optional<signing::PublicKey> publisherKey() {
  std::string_view hex = launcher::builtInIdentity().publicKeyHex;
  if (hex.empty()) return std::nullopt;
  signing::PublicKey key;
  // A key that does not read accepts nothing.
  if (!signing::parsePublicKey(hex, key)) key.fill(0);
  return key;
}

void checkFilesAndStartGame(launcher::UserInterface& ui) {
  if (launcher::fileIsMissing(launcher::kGameData)) {
    ui.showError("Arquivo data.qar ausente",
                 "O arquivo data.qar não foi encontrado.\nAdicione o arquivo na pasta para que o jogo funcione "
                 "normalmente\nCaso não tenha o arquivo, baixe o jogo completo do site.");
    return;
  }
  if (launcher::fileIsMissing(launcher::kGameExecutable)) {
    ui.showError("Arquivo executável ausente",
                 "O arquivo executável do jogo não foi encontrado.\nCaso não tenha o arquivo, baixe o jogo completo "
                 "do site.");
    return;
  }
  if (!launcher::startGame()) {
    ui.showError("Erro ao iniciar", "Houve um erro ao iniciar o aplicativo do jogo.");
  }
}

// Runs the update on its own thread while ui shows it, every record going
// to the window (or console) and to the run's log file in folder.
void runUpdateShown(launcher::UserInterface& ui, const std::string& folder, launcher::SelfUpdate& self,
                    launcher::UpdateState& state) {
  launcher::LogFile logFile;
  launcher::LauncherLog log(ui, &logFile);
  rsync::setLogView(&log);
  ui.show(state);
  // The refused names left out are summed up as the worker's last lines.
  state.notifyFinished = [&log, notify = std::move(state.notifyFinished)] {
    log.finishRun();
    if (notify) notify();
  };
  // After show: a log file that cannot be opened says so in the window.
  if (!folder.empty()) logFile.open(folder);

  std::thread worker;
  try {
    worker = std::thread([&state, &self] {
      launcher::updateWorker(
          state,
          [&](const launcher::Settings& settings, const std::string& where, launcher::UpdateResult& result) {
            launcher::runUpdate(settings, where, self, state.progress, result);
          },
          publisherKey());
    });
  } catch (const std::system_error&) {
    // No update without a worker; the game checks still run.
  }
  if (worker.joinable()) {
    while (!state.workerStarted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ui.runUntilFinished();
    worker.join();
  }
  rsync::setLogView(nullptr);
  // The log goes with this call; nothing may reach it after.
  state.notifyFinished = nullptr;
  logFile.close();
}

// A new launcher came with the update: it runs once instead of the game,
// finds nothing to do and starts the game itself (true); or the previous
// copy goes back, and this one goes on.
bool startedNewLauncher(const std::string& folder, const launcher::SelfUpdate& self, const launcher::UpdateState& state,
                        bool cancelled) {
  if (!self.replaced) return false;
  std::unique_ptr<rsync::LocalFolder> local = rsync::openLocalFolder(folder);
  launcher::UpdateEnd end{state.updateSucceeded, !state.contentProblem.empty(), cancelled};
  auto start = [](const std::string& path) {
    launcher::releaseSingleInstanceLock();
    return launcher::startProgram(path);
  };
  return local && launcher::finishSelfUpdate(*local, self.program, end, start);
}

}  // namespace

int main(int argc, char** argv) {
  // Before GTK and the worker: neither may see the global locale change.
  launcher::installUserLocale();
  std::unique_ptr<launcher::UserInterface> ui = launcher::createWindowInterface(&argc, &argv);
  if (!ui) ui = launcher::createConsoleInterface();

  if (!launcher::acquireSingleInstanceLock()) {
    ui->showError("Launcher em execução", "Outra instância do Launcher já está em execução.");
    std::exit(1);
  }
  const std::string folder = rsync::currentDirectory();
  launcher::SelfUpdate self{launcher::ownNameIn(folder)};
  launcher::removePreviousLauncher(folder);
  launcher::killRunningGame();

  launcher::UpdateState state;
  runUpdateShown(*ui, folder, self, state);
  bool cancelled = state.startGameOnExit.load() == 0;
  if (startedNewLauncher(folder, self, state, cancelled)) return 0;
  if (cancelled) return 0;
  if (!state.contentProblem.empty()) {
    ui->showError("Conteúdo não verificado", "O jogo não foi iniciado: " + state.contentProblem + ".");
    return 0;
  }
  checkFilesAndStartGame(*ui);
  return 0;
}
