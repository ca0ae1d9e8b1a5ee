// The launcher: its options, then in its own folder: one instance, the
// window (or the console), no running game, the update on its own thread,
// then the game.
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/log/launcher_log.h"
#include "app/log/log_file.h"
#include "app/system/game_process.h"
#include "app/system/identity.h"
#ifndef _WIN32
#include "app/system/menu_entry.h"
#endif
#include "app/system/own_program.h"
#include "app/system/single_instance.h"
#include "app/system/user_locale.h"
#include "app/ui/command_line.h"
#include "app/ui/terminal.h"
#include "app/ui/user_interface.h"
#include "app/update/self_update.h"
#include "app/update/update_job.h"
#include "rsync/base/log.h"
#include "rsync/fs/file.h"
#include "rsync/fs/local_folder.h"

namespace {

void checkFilesAndStartGame(launcher::UserInterface& ui, const std::string& folder,
                            const launcher::Identity& identity) {
  const std::string& required = identity.requiredFile;
  if (!required.empty() && launcher::fileIsMissing(rsync::joinPath(folder, required))) {
    ui.showError("Arquivo " + required + " ausente",
                 "O arquivo " + required +
                     " não foi encontrado.\nAdicione o arquivo na pasta para que o jogo funcione " +
                     "normalmente\nCaso não tenha o arquivo, baixe o jogo completo do site.");
    return;
  }
  const std::string game = rsync::joinPath(folder, identity.game);
  if (launcher::fileIsMissing(game)) {
    ui.showError("Arquivo executável ausente", "O arquivo executável do jogo (" + identity.game +
                                                   ") não foi encontrado.\nCaso não tenha o arquivo, baixe o jogo " +
                                                   "completo do site.");
    return;
  }
  if (!launcher::startGame(game)) {
    ui.showError("Erro ao iniciar", "Houve um erro ao iniciar o aplicativo do jogo.");
  }
}

// This folder's game, if it runs, is ended only when the player agrees;
// false when they keep it open (nothing is updated then).
bool closeRunningGame(launcher::UserInterface& ui, const std::string& gamePath) {
  std::vector<int64_t> running = launcher::findGameProcesses(gamePath);
  if (running.empty()) return true;
  if (!ui.confirm("Jogo aberto", "O jogo está aberto. Fechar o jogo e atualizar?")) {
    RSYNC_LOG(rsync::LOG_INFO, "RSYNC_GAME") << "O jogo continua aberto (" << gamePath << "); nada foi atualizado";
    return false;
  }
  for (int64_t process : running) {
    if (launcher::endProcess(process)) {
      RSYNC_LOG(rsync::LOG_INFO, "RSYNC_GAME")
          << "Jogo aberto fechado: " << gamePath << " (processo " << process << ")";
    } else {
      RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_GAME")
          << "Não foi possível fechar o jogo aberto: " << gamePath << " (processo " << process << ")";
    }
  }
  return true;
}

// Runs the update on its own thread while ui shows it, every record going
// to the window (or console) and to the run's log file in folder. False,
// with nothing updated, when the player keeps the running game open.
bool runUpdateShown(launcher::UserInterface& ui, const std::string& folder, const launcher::Identity& identity,
                    launcher::SelfUpdate& self, launcher::UpdateState& state) {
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
  logFile.open(folder);

  std::thread worker;
  bool closed = closeRunningGame(ui, rsync::joinPath(folder, identity.game));
  if (closed) {
    try {
      worker = std::thread([&state, &self, defaults = launcher::settingsFor(identity)] {
        launcher::updateWorker(
            state,
            [&](const launcher::Settings& settings, const std::string& where, launcher::UpdateResult& result) {
              launcher::runUpdate(settings, where, self, state.progress, result);
            },
            defaults);
      });
    } catch (const std::system_error&) {
      // No update without a worker; the game checks still run.
    }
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
  return closed;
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

// Linux: the game's entry in the desktop's menu, for this copy of the
// launcher (the Windows installer makes its shortcuts). The exit code.
int changeMenuEntry([[maybe_unused]] launcher::Command command, [[maybe_unused]] const launcher::Identity& identity) {
#ifdef _WIN32
  return 2;
#else
  std::string error;
  bool adding = command == launcher::Command::kAddToMenu;
  bool done = adding ? launcher::addToMenu(launcher::menuEntryForThisProgram(identity), error)
                     : launcher::removeFromMenu(identity.id, error);
  if (!done) {
    launcher::writeToConsole(error + "\n", true);
    return 1;
  }
  launcher::writeToConsole(adding ? identity.title + " foi adicionado ao menu de aplicativos.\n"
                                  : identity.title + " foi removido do menu de aplicativos.\n",
                           false);
  return 0;
#endif
}

// The options that only say something; the exit code, or -1 to play.
int answerCommandLine(int argc, char** argv, const launcher::Identity& identity) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  launcher::Command command = launcher::parseCommandLine(arguments);
  switch (command) {
    case launcher::Command::kUpdateAndPlay:
      return -1;
    case launcher::Command::kHelp:
      launcher::writeToConsole(launcher::usageText(identity), false);
      return 0;
    case launcher::Command::kVersion:
      launcher::writeToConsole(launcher::versionText(identity), false);
      return 0;
    case launcher::Command::kAddToMenu:
    case launcher::Command::kRemoveFromMenu:
      return changeMenuEntry(command, identity);
    case launcher::Command::kUnknown:
      break;
  }
  launcher::writeToConsole("Opção desconhecida: " + (arguments.empty() ? std::string() : arguments[0]) + "\n\n" +
                               launcher::usageText(identity),
                           true);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const launcher::Identity& identity = launcher::builtInIdentity();
  int answered = answerCommandLine(argc, argv, identity);
  if (answered >= 0) return answered;

  // Before GTK and the worker: neither may see the global locale change.
  launcher::installUserLocale();
  std::unique_ptr<launcher::UserInterface> ui = launcher::createWindowInterface(&argc, &argv, identity.title);
  if (!ui) ui = launcher::createConsoleInterface();

  // The game folder is where the launcher lives, whatever folder it was
  // started from (a shortcut, a terminal elsewhere).
  const std::string folder = launcher::ownProgramFolder();
  if (folder.empty() || !launcher::enterFolder(folder)) {
    ui->showError("Pasta do jogo", "Não foi possível abrir a pasta onde o Launcher está" +
                                       (folder.empty() ? std::string() : " (" + folder + ")") +
                                       ".\nMova o Launcher para a pasta do jogo e tente novamente.");
    return 1;
  }
  if (!launcher::acquireSingleInstanceLock(folder, identity.instanceName)) {
    ui->showError("Launcher em execução", "Outra instância do Launcher já está em execução.");
    return 1;
  }
  launcher::SelfUpdate self{launcher::ownNameIn(folder)};
  launcher::removePreviousLauncher(folder);

  launcher::UpdateState state;
  if (!runUpdateShown(*ui, folder, identity, self, state)) return 0;
  bool cancelled = state.startGameOnExit.load() == 0;
  if (startedNewLauncher(folder, self, state, cancelled)) return 0;
  if (cancelled) return 0;
  if (!state.contentProblem.empty()) {
    ui->showError("Conteúdo não verificado", "O jogo não foi iniciado: " + state.contentProblem + ".");
    return 0;
  }
  checkFilesAndStartGame(*ui, folder, identity);
  return 0;
}
