#include "app/update/update_job.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/content/http_update.h"
#include "app/content/signed_content.h"
#include "app/content/signed_update.h"
#include "app/system/proxy_choice.h"
#include "app/system/reserved_folder.h"
#include "app/update/progress_text.h"
#include "app/update/server_attempts.h"
#include "app/update/server_list.h"
#include "rsync/base/cancel.h"
#include "rsync/base/console_cancel.h"
#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/fs/file.h"
#include "rsync/fs/local_folder.h"
#include "rsync/wire/paced_io.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/tls_io.h"

namespace launcher {

namespace {

void logFailure(const std::string& reason) {
  RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_ERROR") << "Sincronização falhou: " << reason;
}

// The proxy of each host reached through one.
using ProxiesByHost = std::map<std::string, rsync::ProxySettings>;

// A transport to server with the settings' login: TLS when the server asks
// for it, paced when the settings say so.
struct Connection {
  Connection(const ServerAddress& server, const Settings& settings, const ProxiesByHost& proxies) {
    transport.host = server.address.empty() ? server.host : server.address;
    transport.port = server.port;
    transport.user = settings.user;
    transport.password = settings.password;
    transport.module = settings.module;
    // Chosen once for the run (proxiesByHost); the proxy resolves the name.
    if (auto chosen = proxies.find(server.host); chosen != proxies.end()) {
      transport.proxy = chosen->second;
      transport.host = server.host;
    }
    rsync::IO* top = &transport;
    if (server.tls) {
      // The certificate must name the host of the entry, not its address.
      tls.emplace(&transport, rsync::TlsSettings{server.host, settings.tlsCaPem});
      top = &*tls;
    }
    if (settings.bwLimitKiB > 0) {
      paced.emplace(top, int64_t{settings.bwLimitKiB} * 1024);
      top = &*paced;
    }
    io_ = top;
  }
  rsync::IO* io() { return io_; }
  void close() { io_->close(); }

  rsync::SocketIO transport;
  std::optional<rsync::TlsIO> tls;
  std::optional<rsync::PacedIO> paced;

 private:
  rsync::IO* io_ = nullptr;
};

// What every attempt of one update shares.
struct UpdateRun {
  const Settings& settings;
  const std::string& folder;
  SelfUpdate& self;
  TransferProgress& progress;
  UpdateResult& result;
  const ProxiesByHost& proxies;
};

// What every session of the launcher sets.
rsync::ClientOptions sessionOptions(const Settings& settings) {
  rsync::ClientOptions options;
  options.reservedFolder = kReservedFolder;
  options.openingStallSeconds = settings.openingStallSeconds;
  options.protocolVersion = settings.protocolVersion;
  options.negotiate = settings.negotiate;
  options.compression = settings.compression;
  return options;
}

// Seconds since the epoch, for the manifest's expiry.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The server's signed manifest, through a session of its own.
void takeManifest(const ServerAddress& server, UpdateRun& run, SignedUpdate& signedUpdate) {
  Connection connection(server, run.settings, run.proxies);
  try {
    signedUpdate.takeManifest(connection.io(), sessionOptions(run.settings), unixNow());
  } catch (...) {
    run.result.bytesReceived += connection.transport.bytesReceived;
    throw;
  }
  run.result.bytesReceived += connection.transport.bytesReceived;
  connection.close();
}

// The module into the game folder, under check when there is one; adds to
// the result what the download did, also when it fails.
void download(const ServerAddress& server, UpdateRun& run, rsync::ContentCheck* check, bool& transferStarted) {
  Connection connection(server, run.settings, run.proxies);
  RunningProgramHook runningProgram(run.self);
  rsync::ClientOptions options = sessionOptions(run.settings);
  options.observer = &run.progress;
  options.contentCheck = check;
  // Without the key, a repair has the server check every file; with it,
  // the signed manifest does (SignedUpdate).
  options.checkEveryFile = run.settings.repair && check == nullptr;
  options.installHook = &runningProgram;
  options.statusHook = [&progress = run.progress](const std::string& text) { progress.setStatus(text); };
  rsync::Client client(connection.io(), std::move(options));
  auto record = [&] {
    const rsync::DownloadReport& report = client.report();
    run.result.filesUpdated += static_cast<int32_t>(report.updatedPaths.size());
    run.result.bytesUpdated += report.receivedBytes;
    run.result.bytesReceived += connection.transport.bytesReceived;
    transferStarted = report.fileListReceived;
  };
  try {
    client.download(run.folder);
  } catch (...) {
    record();
    throw;
  }
  record();
  run.result.filesNotUpdated = client.report().filesNotUpdated;
  run.result.localFailures = client.report().filesFailedLocally;
  connection.close();
}

// What a web server gives, under the publisher's key (the only way one is
// taken): as from a daemon, the signed manifest first, then what differs.
void updateFromWeb(const ServerAddress& server, UpdateRun& run, bool& transferStarted) {
  const signing::PublicKey& key = *run.settings.publisherKey;
  http::HttpSettings web;
  if (auto chosen = run.proxies.find(server.host); chosen != run.proxies.end()) web.proxy = chosen->second;
  web.extraCaPem = run.settings.tlsCaPem;
  web.bytesPerSecond = int64_t{run.settings.bwLimitKiB} * 1024;
  int32_t openingSeconds = 0;
  if (run.settings.openingStallSeconds > 0) {
    openingSeconds = static_cast<int32_t>(std::min<int64_t>(run.settings.openingStallSeconds, INT32_MAX));
    web.stallSeconds = openingSeconds;
  }
  SignedUpdate signedUpdate(run.folder, key, !run.settings.repair);
  WebUpdate update(
      server.url, [&web] { return http::openHttpClient(web); }, signedUpdate, key, openingSeconds);
  RunningProgramHook runningProgram(run.self);
  rsync::ClientOptions options = sessionOptions(run.settings);
  options.observer = &run.progress;
  options.installHook = &runningProgram;
  WebUpdateReport report;
  auto record = [&] {
    run.result.filesUpdated += report.filesUpdated;
    run.result.bytesUpdated += report.bytesUpdated;
    run.result.bytesReceived += update.bytesReceived();
    run.result.filesNotUpdated = report.filesNotUpdated;
    run.result.localFailures = report.localFailures;
  };
  try {
    update.takeManifest(unixNow());
    transferStarted = true;
    std::unique_ptr<rsync::LocalFolder> folder = rsync::openLocalFolder(run.folder);
    if (!folder) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_FOLDER", rsync::LOG_FATAL)
                        << "Não foi possível abrir a pasta '" << run.folder << "': " << rsync::lastErrorText());
    }
    update.download(*folder, options, report);
  } catch (...) {
    signedUpdate.keepWhatWasHashed();
    record();
    throw;
  }
  record();
  signedUpdate.finish();
  run.result.contentVerified = true;
}

// What one server gives: adds to the result what it did, also when it
// fails. With the publisher's key, the server's signed manifest decides
// what is taken, and no file is trusted until it is known to match it.
void updateFrom(const ServerAddress& server, UpdateRun& run, bool& transferStarted) {
  if (server.isWeb()) {
    updateFromWeb(server, run, transferStarted);
    return;
  }
  if (!run.settings.publisherKey) {
    download(server, run, nullptr, transferStarted);
    return;
  }
  SignedUpdate signedUpdate(run.folder, *run.settings.publisherKey, !run.settings.repair);
  takeManifest(server, run, signedUpdate);
  try {
    download(server, run, &signedUpdate.check(), transferStarted);
  } catch (...) {
    signedUpdate.keepWhatWasHashed();
    throw;
  }
  signedUpdate.finish();
  run.result.contentVerified = true;
}

// Shows the wait in the progress area, a second at a time, and ends it
// early on a cancel.
void waitForBusyServers(TransferProgress& progress, int32_t round, int32_t rounds, double seconds) {
  auto wholeSeconds = static_cast<int32_t>(std::ceil(seconds));
  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_SERVER")
      << "Servidores ocupados; nova tentativa em " << wholeSeconds << " s (" << round << " de " << rounds << ")";
  using Clock = std::chrono::steady_clock;
  Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    if (rsync::cancelRequested.load() != 0) rsync::raiseCancel();
    auto left = std::chrono::ceil<std::chrono::seconds>(end - now).count();
    progress.setStatus("Servidores ocupados; nova tentativa em " + std::to_string(left) + " s");
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), end - now));
  }
  progress.setStatus("Conectando ao servidor de arquivos...");
}

// Without the publisher's key nothing from a web server could be checked:
// such entries are left out, and a list of nothing else is a bad setting.
std::vector<ServerAddress> withoutWebServers(const std::vector<ServerAddress>& servers) {
  std::vector<ServerAddress> daemons;
  for (const ServerAddress& server : servers) {
    if (!server.isWeb()) {
      daemons.push_back(server);
      continue;
    }
    RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_SERVERS")
        << "Servidor '" << server.url << "' ignorado: servidores web exigem um launcher com a chave do publicador";
  }
  if (daemons.empty()) {
    rsync::raiseFatal("RSYNC_SERVERS",
                      "Lista de servidores inválida: servidores web exigem um launcher com a chave do publicador");
  }
  return daemons;
}

// The hosts reached through a proxy and their proxies, each proxy named once in the log; a
// proxy address that does not read (from the environment or the system)
// stops the update, as a bad settings file does.
ProxiesByHost proxiesByHost(const Settings& settings, const std::vector<ServerAddress>& servers) {
  ProxiesByHost proxied;
  std::set<std::string> named;
  for (const ServerAddress& server : servers) {
    rsync::ProxySettings proxy;
    std::string problem;
    if (!chooseProxy(settings.proxy, server.host, proxy, problem)) {
      rsync::raiseFatal("RSYNC_SERVERS", "Proxy inválido: " + problem);
    }
    if (!proxy.enabled()) continue;
    proxied[server.host] = proxy;
    std::string name = proxy.host + ":" + std::to_string(proxy.port);
    if (named.insert(name).second) RSYNC_LOG(rsync::LOG_INFO, "RSYNC_PROXY") << "Conexões pelo proxy '" << name << "'";
  }
  return proxied;
}

}  // namespace

void runUpdate(const Settings& settings, const std::string& folder, SelfUpdate& self, TransferProgress& progress,
               UpdateResult& result, uint32_t firstServer) {
  if (!settings.publisherKey) {
    rsync::LogRecord("RSYNC_CONTENT", rsync::LOG_INFO, rsync::LogKind::kNote)
        << "O conteúdo não é verificado: este launcher não traz a chave do publicador";
  }
  std::vector<ServerAddress> servers;
  std::string error;
  if (!parseServerList(settings.host, settings.port, servers, error)) {
    rsync::raiseFatal("RSYNC_SERVERS", "Lista de servidores inválida: " + error);
  }
  if (!settings.publisherKey) servers = withoutWebServers(servers);
  // Through a proxy the name goes to the proxy: this computer may have no
  // name service of its own beyond it.
  ProxiesByHost proxied = proxiesByHost(settings, servers);
  servers = byAddress(servers, [&proxied](const std::string& host) {
    if (proxied.contains(host)) return std::vector<std::string>();
    std::ostringstream ignored;  // the connection attempt says it again
    return rsync::resolveAddresses(host, ignored);
  });
  std::vector<ServerAddress> order = inTryOrder(servers, firstServer);
  UpdateRun run{settings, folder, self, progress, result, proxied};
  bool firstAttempt = true;
  auto attempt = [&](const ServerAddress& server, bool& transferStarted) {
    // The next server's own totals: the bar shows what is left.
    if (!firstAttempt) progress.startOver();
    firstAttempt = false;
    updateFrom(server, run, transferStarted);
  };
  auto wait = [&progress](int32_t round, int32_t rounds, double seconds) {
    waitForBusyServers(progress, round, rounds, seconds);
  };
  size_t used = 0;
  try {
    used = tryServers(order, attempt, settings.busyWaits, wait);
  } catch (...) {
    // The game may still start from what was verified before.
    if (settings.publisherKey) result.contentProblem = installedContentProblem(folder, *settings.publisherKey);
    throw;
  }
  result.server = displayName(order[used]);
  if (order.size() > 1) {
    RSYNC_LOG(rsync::LOG_INFO, "RSYNC_SERVER") << "Servidor usado: " << result.server;
  }
}

std::string summaryLine(const UpdateResult& result, double seconds) {
  std::string received = "recebidos " + formatBytes(result.bytesReceived) + " do servidor";
  if (result.filesUpdated == 0) return "Nenhum arquivo atualizado em " + formatDuration(seconds) + "; " + received;
  std::string text = rsync::formatNumber(result.filesUpdated) + " arquivo(s) atualizado(s) (" +
                     formatBytes(result.bytesUpdated) + ") em " + formatDuration(seconds) + "; " + received;
  if (result.bytesUpdated > 0 && result.bytesReceived < result.bytesUpdated) {
    auto saved = static_cast<int>(100 * (result.bytesUpdated - result.bytesReceived) / result.bytesUpdated);
    if (saved > 0) text += " - o delta economizou " + std::to_string(saved) + "%";
  }
  return text;
}

namespace {

// Runs update and keeps in state what went wrong, in the player's terms;
// nothing escapes. The summary line when the server was reached.
void runAndJudge(UpdateState& state, const std::string& folder, const Settings& settings,
                 const UpdateFunction& update) {
  auto start = std::chrono::steady_clock::now();
  UpdateResult result;
  // A failure no record has said yet.
  auto unexpected = [&state](const std::string& detail) {
    logFailure(detail);
    state.failure = Cause::kUnexpected;
    state.failureDetail = detail;
  };
  try {
    update(settings, folder, result);
    state.updateSucceeded = result.filesNotUpdated == 0;
    state.progress.markComplete();
    if (result.filesNotUpdated > 0) {
      std::string notUpdated = rsync::formatNumber(result.filesNotUpdated) + " arquivo(s) não puderam ser atualizados";
      RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_ERROR") << notUpdated;
      state.failure = result.localFailures > 0 ? Cause::kFolderNotWritable : Cause::kServerFailed;
      state.failureDetail = notUpdated;
      if (std::string held = state.heldFiles.lastHeldFile(); result.localFailures > 0 && !held.empty()) {
        state.failure = Cause::kFileInUse;
        state.failureDetail = held;
      }
    }
  } catch (const rsync::Exception& failure) {
    // Its fatal record has been shown: that line is the failure line.
    state.failure = causeOf(failure);
    state.failureDetail = failure.message;
  } catch (const std::bad_alloc&) {
    unexpected("memória insuficiente");
  } catch (const std::exception& e) {
    std::string what = e.what();
    unexpected(what.empty() ? "erro inesperado" : "erro inesperado (" + what + ")");
  } catch (...) {
    unexpected("erro inesperado");
  }
  // Said when the server was reached, also after a failure: what was done
  // stays done.
  state.contentProblem = result.contentProblem;
  std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  if (result.bytesReceived > 0 || result.filesUpdated > 0) {
    std::string summary = summaryLine(result, taken.count());
    state.progress.setStatus(summary);
    RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << summary;
  }
}

// The run's last line: the end, or what happened in the player's words.
void sayOutcome(UpdateState& state) {
  if (state.failure == Cause::kNone) {
    RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Fim da atualização";
    return;
  }
  std::string said = playerText(state.failure, state.failureDetail);
  // Short under the bar; the whole text is the log's last line.
  state.progress.setStatus(captionOf(state.failure));
  RSYNC_LOG(state.failure == Cause::kCancelled ? rsync::LOG_INFO : rsync::LOG_ERROR, "RSYNC_OUTCOME") << said;
}

}  // namespace

void updateWorker(UpdateState& state, const std::string& folder, const UpdateFunction& update, const Settings& defaults,
                  const SettingsHook& onSettings) {
  state.updateRunning = 1;
  state.workerStarted = true;
  rsync::cancelOnConsoleInterrupt();
  rsync::logThreshold = rsync::LOG_INFO;

  Settings settings = defaults;
  std::string problem;  // why the update cannot run
  bool ready = loadSettings(folder, settings, problem);
  if (!ready) state.failure = Cause::kBadSettings;
  if (onSettings) onSettings(settings);

  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Conectando ao servidor de arquivos...";
  if (ready) {
    runAndJudge(state, folder, settings, update);
  } else {
    logFailure(problem);
    state.failureDetail = problem;
    if (settings.publisherKey) state.contentProblem = installedContentProblem(folder, *settings.publisherKey);
  }
  sayOutcome(state);
  state.updateRunning = 0;
  if (state.notifyFinished) state.notifyFinished();
}

}  // namespace launcher
