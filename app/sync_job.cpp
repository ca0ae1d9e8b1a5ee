#include "app/sync_job.h"

#include <signal.h>

#include <locale>
#include <stdexcept>

#include "app/settings.h"
#include "rsync/base/error_text.h"
#include "rsync/base/cancel.h"
#include "rsync/engine/client.h"
#include "rsync/fs/file.h"
#include "rsync/fs/file_util.h"
#include "rsync/base/log.h"
#include "rsync/wire/socket_io.h"

namespace launcher {

namespace {

void onSigint(int) { rsync::cancelRequested.store(1); }

// Everything that can fail with the client's exception.
void runUpdate(const Settings& settings, const std::string& localFolder, const std::string& workPath) {
  rsync::SocketIO transport;
  transport.host = settings.host;
  transport.port = settings.port;
  transport.user = settings.user;
  transport.password = settings.password;
  transport.module = settings.module;
  rsync::Client client(&transport);
  client.download(localFolder, workPath);
  transport.close();
}

}  // namespace

void installCtrlCHandler() {
  struct sigaction action {};
  action.sa_handler = onSigint;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

void installUserLocale() {
  try {
    std::locale::global(std::locale(""));
  } catch (const std::runtime_error&) {
    std::locale::global(std::locale::classic());
  }
}

void syncWorker(SyncState& state) {
  state.syncRunning = 1;
  state.workerStarted = true;
  installUserLocale();
  installCtrlCHandler();
  rsync::initUmask();
  std::string localFolder = rsync::currentDirectory();
  std::string workPath = rsync::joinPath(localFolder, "sync.part");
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
    RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_ERROR") << "Sincronização falhou: " << problem;
  } else {
    try {
      runUpdate(settings, localFolder, workPath);
    } catch (const rsync::Exception& e) {
      RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_ERROR") << "Sincronização falhou: " << e.message;
    }
  }
  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Fim da atualização";
  state.syncRunning = 0;
  if (state.notifyFinished) state.notifyFinished();
}

}  // namespace launcher
