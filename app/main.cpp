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
#include "app/system/reserved_folder.h"
#include "app/system/single_instance.h"
#include "app/system/system_description.h"
#include "app/system/user_locale.h"
#include "app/ui/command_line.h"
#include "app/ui/terminal.h"
#include "app/ui/user_interface.h"
#include "app/update/game_decision.h"
#include "app/update/log_header.h"
#include "app/update/self_update.h"
#include "app/update/update_job.h"
#include "rsync/base/log.h"
#include "rsync/fs/file.h"
#include "rsync/fs/local_folder.h"

namespace {

// The game's files are there and the game starts (kNone), or why not.
launcher::GameDecision startGameInFolder(const std::string& folder, const launcher::Identity& identity,
                                         launcher::Cause updateFailure) {
  const std::string& required = identity.requiredFile;
  if (!required.empty() && launcher::fileIsMissing(rsync::joinPath(folder, required))) {
    return launcher::missingFileDecision(
        updateFailure, "Arquivo " + required + " ausente",
        "O arquivo " + required + " não foi encontrado.\nAdicione o arquivo na pasta para que o jogo funcione " +
            "normalmente\nCaso não tenha o arquivo, baixe o jogo completo do site.");
  }
  const std::string game = rsync::joinPath(folder, identity.game);
  if (launcher::fileIsMissing(game)) {
    return launcher::missingFileDecision(updateFailure, "Arquivo executável ausente",
                                         "O arquivo executável do jogo (" + identity.game +
                                             ") não foi encontrado.\nCaso não tenha o arquivo, baixe o jogo " +
                                             "completo do site.");
  }
  if (!launcher::startGame(game)) {
    return launcher::GameDecision{false, launcher::Cause::kGameFileMissing, "Erro ao iniciar",
                                  "Houve um erro ao iniciar o aplicativo do jogo.", false};
  }
  RSYNC_LOG_KIND(rsync::LOG_INFO, "RSYNC_OUTCOME", rsync::LogKind::kNote) << "Jogo iniciado: " << game;
  launcher::GameDecision started;
  started.startGame = true;
  return started;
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
// to the window (or console) and to log. False, with nothing updated, when
// the player keeps the running game open.
bool runUpdateShown(launcher::UserInterface& ui, launcher::LauncherLog& log, const std::string& folder,
                    const launcher::Identity& identity, launcher::SelfUpdate& self, launcher::UpdateState& state,
                    bool repair) {
  // The refused names left out are summed up as the worker's last lines.
  state.notifyFinished = [&log, notify = std::move(state.notifyFinished)] {
    log.finishRun();
    if (notify) notify();
  };
  std::thread worker;
  bool closed = closeRunningGame(ui, rsync::joinPath(folder, identity.game));
  if (closed) {
    launcher::Settings defaults = launcher::settingsFor(identity);
    defaults.repair = repair;
    try {
      worker = std::thread([&state, &self, &identity, &folder, defaults] {
        launcher::updateWorker(
            state, folder,
            [&](const launcher::Settings& settings, const std::string& where, launcher::UpdateResult& result) {
              launcher::runUpdate(settings, where, self, state.progress, result);
            },
            defaults,
            [&](const launcher::Settings& settings) {
              for (const std::string& line :
                   launcher::logHeader(identity, settings, folder, launcher::systemDescription())) {
                RSYNC_LOG_KIND(rsync::LOG_INFO, "RSYNC_HEADER", rsync::LogKind::kNote) << line;
              }
            });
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
  // Nothing may reach the worker's callback after this.
  state.notifyFinished = nullptr;
  return closed;
}

// The log's last line: the outcome and the exit code.
void logOutcome(const std::string& outcome, int exitCode) {
  RSYNC_LOG_KIND(rsync::LOG_INFO, "RSYNC_OUTCOME", rsync::LogKind::kNote)
      << "Resultado: " << outcome << " (código de saída " << exitCode << ")";
}

// Nothing may reach the log after this. A new launcher (a self-update, the
// repair) starts its own log by moving this one aside, which Windows
// refuses while the file is open: it is closed before one starts.
void closeLog(launcher::LogFile& logFile) {
  rsync::setLogView(nullptr);
  logFile.close();
}

// The outcome, then the log closes. The exit code.
int endRun(launcher::LogFile& logFile, const std::string& outcome, int exitCode) {
  logOutcome(outcome, exitCode);
  closeLog(logFile);
  return exitCode;
}

// A new launcher came with the update: it runs once instead of the game,
// finds nothing to do and starts the game itself (true); or the previous
// copy goes back, and this one goes on.
bool startedNewLauncher(const std::string& folder, const launcher::SelfUpdate& self, const launcher::UpdateState& state,
                        bool cancelled, launcher::LogFile& logFile) {
  if (!self.replaced) return false;
  std::unique_ptr<rsync::LocalFolder> local = rsync::openLocalFolder(folder);
  launcher::UpdateEnd end{state.updateSucceeded, !state.contentProblem.empty(), cancelled};
  auto start = [&logFile](const std::string& path) {
    endRun(logFile, "o novo Launcher é iniciado em seu lugar", launcher::kExitGameStarted);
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

// The options that only say something; the exit code.
int answerCommandLine(launcher::Command command, const std::vector<std::string>& arguments,
                      const launcher::Identity& identity) {
  switch (command) {
    case launcher::Command::kUpdateAndPlay:
    case launcher::Command::kRepairAndPlay:
      break;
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
  return launcher::kExitBadCommandLine;
}

// The game does not start: the log says why, then the player reads it. A
// player who asks for the repair gets a new launcher that does it.
int refuseGame(launcher::UserInterface& ui, launcher::LogFile& logFile, const std::string& folder,
               const launcher::GameDecision& decision) {
  int code = launcher::exitCodeOf(decision.cause);
  // On disk before the player may open the log's folder.
  logOutcome("o jogo não foi iniciado: " + decision.text, code);
  logFile.flush();
  launcher::FailureChoice choice = ui.showFailure(
      decision.caption, decision.text, rsync::joinPath(folder, launcher::kReservedFolder), decision.offerRepair);
  if (choice == launcher::FailureChoice::kRepair) {
    RSYNC_LOG_KIND(rsync::LOG_INFO, "RSYNC_OUTCOME", rsync::LogKind::kNote)
        << "Verificar e reparar: o Launcher é iniciado novamente com --repair";
  }
  closeLog(logFile);
  if (choice == launcher::FailureChoice::kRepair) {
    launcher::releaseSingleInstanceLock();
    if (!launcher::startProgram(launcher::ownProgramPath(), "--repair")) {
      ui.showError("Verificar e reparar", "Não foi possível iniciar o Launcher novamente. Inicie-o outra vez.");
    }
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const launcher::Identity& identity = launcher::builtInIdentity();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  launcher::Command command = launcher::parseCommandLine(arguments);
  if (command != launcher::Command::kUpdateAndPlay && command != launcher::Command::kRepairAndPlay) {
    return answerCommandLine(command, arguments, identity);
  }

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
    return launcher::kExitLocalFailure;
  }
  launcher::InstanceLock lock = launcher::acquireSingleInstanceLock(folder, identity.instanceName);
  if (lock == launcher::InstanceLock::kReservedFolderIsLink) {
    const std::string reserved = launcher::kReservedFolder;
    ui->showError("Pasta " + reserved + " inválida",
                  "A pasta " + reserved + " dentro da pasta do jogo (" + folder +
                      ") é um link para outra pasta, e o Launcher só guarda seus arquivos numa pasta comum.\n" +
                      "Apague o link " + reserved + " ou troque-o por uma pasta comum e abra o Launcher novamente.");
    return launcher::kExitLocalFailure;
  }
  if (lock == launcher::InstanceLock::kHeldElsewhere) {
    ui->showError("Launcher em execução", "Outra instância do Launcher já está em execução.");
    return launcher::kExitAnotherInstance;
  }
  launcher::SelfUpdate self{launcher::ownNameIn(folder)};
  launcher::removePreviousLauncher(folder);

  launcher::UpdateState state;
  launcher::LogFile logFile;
  launcher::LauncherLog log(*ui, &logFile);
  state.heldFiles.forwardTo(&log);
  rsync::setLogView(&state.heldFiles);
  ui->show(state);
  // After show: a log file that cannot be opened says so in the window.
  logFile.open(folder);

  if (!runUpdateShown(*ui, log, folder, identity, self, state, command == launcher::Command::kRepairAndPlay)) {
    return endRun(logFile, "o jogo continua aberto; nada foi atualizado", launcher::kExitCancelled);
  }
  bool cancelledInWindow = state.startGameOnExit.load() == 0;
  if (startedNewLauncher(folder, self, state, cancelledInWindow, logFile)) return launcher::kExitGameStarted;
  launcher::GameDecision decision =
      launcher::decideAfterUpdate(state.failure, state.failureDetail, state.contentProblem, cancelledInWindow);
  if (decision.startGame) decision = startGameInFolder(folder, identity, state.failure);
  // The player asked for it, and the last line said so: no box to close.
  if (decision.cause == launcher::Cause::kCancelled) {
    return endRun(logFile, "atualização cancelada; o jogo não foi iniciado", launcher::kExitCancelled);
  }
  if (!decision.startGame) return refuseGame(*ui, logFile, folder, decision);
  return endRun(logFile, "jogo iniciado", launcher::kExitGameStarted);
}
