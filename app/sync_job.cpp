/*
 * Carries out one update on the calling thread and turns its end, good or bad, into log lines and
 * a status text. The worker settles folder and settings first, then calls the update function it
 * was given, which fills a result by reference. runUpdate does the transfer itself: it ties a
 * socket transport and the progress display to a client and copies the client's counts into that
 * result. The summary is built from the same counts.
 */
#include "app/sync_job.h"

#include <chrono>
#include <exception>
#include <new>

#include "app/progress_text.h"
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

void runUpdate(const Settings& settings, const std::string& folder, SelfUpdate& self, TransferProgress& progress,
               UpdateResult& result) {
  rsync::SocketIO transport;
  transport.host = settings.host;
  transport.port = settings.port;
  transport.user = settings.user;
  transport.password = settings.password;
  transport.module = settings.module;
  rsync::Client client(&transport);
  client.runningProgram = self.program;
  client.runningProgramAside = kPreviousLauncherName;
  client.observer = &progress;
  client.statusHook = [&progress](const std::string& text) { progress.setStatus(text); };
  int64_t total = 0, wire = 0, rebuiltBytes = 0, skipped = 0;
  client.totalSizeCounter = &total;
  client.wireBytesCounter = &wire;
  client.receivedBytesCounter = &rebuiltBytes;
  client.skippedBytesCounter = &skipped;
  // Runs after success and failure alike: what was put in place before an exception stays there,
  // so the caller needs self.replaced and the counts to match it.
  auto record = [&] {
    self.replaced = client.runningProgramReplaced;
    result.filesUpdated = static_cast<int32_t>(client.updatedPaths.size());
    result.bytesUpdated = rebuiltBytes;
    result.bytesReceived = transport.bytesReceived;
  };
  try {
    client.download(folder);
  } catch (...) {
    record();
    throw;
  }
  record();
  // Reached only when the download returned; after an exception the result keeps the value it came
  // with.
  result.filesNotUpdated = client.filesNotUpdated;
  transport.close();
}

std::string summaryLine(const UpdateResult& result, double seconds) {
  std::string received = "recebidos " + formatBytes(result.bytesReceived) + " do servidor";
  if (result.filesUpdated == 0) return "Nenhum arquivo atualizado em " + formatDuration(seconds) + "; " + received;
  std::string text = rsync::formatNumber(result.filesUpdated) + " arquivo(s) atualizado(s) (" +
                     formatBytes(result.bytesUpdated) + ") em " + formatDuration(seconds) + "; " + received;
  if (result.bytesUpdated > 0 && result.bytesReceived < result.bytesUpdated) {
    // Multiplying before dividing keeps the percentage in whole numbers: 1000 bytes updated with
    // 250 received gives 75, while 995 received gives 0 and adds no text.
    auto saved = static_cast<int>(100 * (result.bytesUpdated - result.bytesReceived) / result.bytesUpdated);
    if (saved > 0) text += " - o delta economizou " + std::to_string(saved) + "%";
  }
  return text;
}

void syncWorker(SyncState& state, const UpdateFunction& update) {
  // Set ahead of workerStarted, so that a thread waiting for that flag does not take the run for
  // one already over.
  state.syncRunning = 1;
  state.workerStarted = true;
  rsync::cancelOnConsoleInterrupt();
  std::string localFolder = rsync::currentDirectory();
  rsync::logThreshold = rsync::LOG_INFO;

  Settings settings = defaultSettings();
  std::string problem;  // why the update cannot run
  bool ready = false;
  if (localFolder.empty()) {
    // The system's error text is taken at once, before another call can replace it.
    problem = "Não foi possível obter a pasta atual: " + rsync::lastErrorText();
  } else {
    ready = loadSettings(localFolder, settings, problem);
  }

  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Conectando ao servidor de arquivos...";
  auto start = std::chrono::steady_clock::now();
  UpdateResult result;
  if (!ready) {
    logFailure(problem);
  } else {
    try {
      update(settings, localFolder, result);
      // Skipped when update throws, so the progress is marked complete only after a normal return,
      // even one that left some files out.
      state.progress.markComplete();
      if (result.filesNotUpdated > 0) {
        RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_ERROR")
            << result.filesNotUpdated << " arquivo(s) não puderam ser atualizados";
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
    // Said when the server was reached, also after a failure: what was done
    // stays done.
    std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    // Both counts are still zero when no server was reached, and then there is nothing to sum up.
    if (result.bytesReceived > 0 || result.filesUpdated > 0) {
      std::string summary = summaryLine(result, taken.count());
      state.progress.setStatus(summary);
      RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << summary;
    }
  }
  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Fim da atualização";
  // Cleared after the last log line and before the callback, so that whoever is notified finds the
  // run ended and its lines already logged. The callback may be empty.
  state.syncRunning = 0;
  if (state.notifyFinished) state.notifyFinished();
}

}  // namespace launcher
