#include "app/sync_job.h"

#include <exception>
#include <new>

#include "rsync/base/console_cancel.h"
#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/fs/file.h"
#include "rsync/wire/socket_io.h"

namespace launcher {

namespace {

void logFailure(const std::string& reason) {
  RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_ERROR") << "Sincronização falhou: " << reason;
}

}  // namespace

int32_t runUpdate(const Settings& settings, const std::string& folder, SelfUpdate& self) {
  rsync::SocketIO transport;
  transport.host = settings.host;
  transport.port = settings.port;
  transport.user = settings.user;
  transport.password = settings.password;
  transport.module = settings.module;
  rsync::Client client(&transport);
  client.runningProgram = self.program;
  client.runningProgramAside = kPreviousLauncherName;
  try {
    client.download(folder);
  } catch (...) {
    self.replaced = client.runningProgramReplaced;
    throw;
  }
  self.replaced = client.runningProgramReplaced;
  transport.close();
  return client.filesNotUpdated;
}

void syncWorker(SyncState& state, const UpdateFunction& update) {
  state.syncRunning = 1;
  state.workerStarted = true;
  rsync::cancelOnConsoleInterrupt();
  std::string localFolder = rsync::currentDirectory();
  rsync::logThreshold = rsync::LOG_INFO;

  Settings settings = defaultSettings();
  std::string problem;  // why the update cannot run
  bool ready = false;
  if (localFolder.empty()) {
    problem = "Não foi possível obter a pasta atual: " + rsync::lastErrorText();
  } else {
    ready = loadSettings(localFolder, settings, problem);
  }

  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Conectando ao servidor de arquivos...";
  if (!ready) {
    logFailure(problem);
  } else {
    try {
      int32_t notUpdated = update(settings, localFolder);
      if (notUpdated > 0) {
        RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_ERROR") << notUpdated << " arquivo(s) não puderam ser atualizados";
      }
    } catch (const rsync::Exception&) {
      // Its fatal record has been shown: that line is the failure line.
    } catch (const std::bad_alloc&) {
      logFailure("memória insuficiente");
    } catch (const std::exception& e) {
      std::string what = e.what();
      logFailure(what.empty() ? "erro inesperado" : "erro inesperado (" + what + ")");
    } catch (...) {
      logFailure("erro inesperado");
    }
  }
  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Fim da atualização";
  state.syncRunning = 0;
  if (state.notifyFinished) state.notifyFinished();
}

}  // namespace launcher
