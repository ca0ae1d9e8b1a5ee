// The update on the worker thread: connects with the settings, makes the
// game folder a copy of the module, reports the outcome and tells the user
// interface that it has finished.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/update/self_update.h"
#include "app/update/server_list.h"
#include "app/update/settings.h"
#include "app/update/transfer_progress.h"
#include "app/update/update_state.h"

namespace launcher {

// What an update did, as far as it went.
struct UpdateResult {
  int32_t filesUpdated = 0;
  // Files it meant to fetch and did not put in place.
  int32_t filesNotUpdated = 0;
  // Those of them that failed on this computer's side (the disk, the
  // folder), not the server's.
  int32_t localFailures = 0;
  // The size of what was put in place.
  int64_t bytesUpdated = 0;
  // Everything the servers sent.
  int64_t bytesReceived = 0;
  // The server that finished the update (displayName).
  std::string server;
  // With the publisher's key: every file of the signed manifest is known to
  // match it.
  bool contentVerified = false;
  // With the publisher's key: why the game must not start; empty when it
  // may.
  std::string contentProblem;
};

// Makes folder a copy of the module named by settings, telling progress how
// it goes; fills result also when it throws. The servers are tried from the
// firstServer-th (modulo their number) on, as server_attempts.h says.
// Throws what ended the update. A new copy of self.program is put in place
// as self_update.h says.
void runUpdate(const Settings& settings, const std::string& folder, SelfUpdate& self, TransferProgress& progress,
               UpdateResult& result, uint32_t firstServer = randomStart());

using UpdateFunction = std::function<void(const Settings& settings, const std::string& folder, UpdateResult& result)>;

// The one line that says what an update did: "3 arquivo(s) atualizado(s)
// (1,5 GB) em 42 s; recebidos 3,4 MB do servidor - o delta economizou 99%".
std::string summaryLine(const UpdateResult& result, double seconds);

// Called with the settings in force, before the update begins: the run's
// log header.
using SettingsHook = std::function<void(const Settings& settings)>;

// The body of the worker thread, on the game folder. Reads the settings
// (the settings file over defaults, settingsFor the identity), tells
// onSettings, runs update and logs the outcome: a failure line unless the
// client's own fatal record has already said it, the files not updated, the
// summary line when the server was reached, then one last line: "Fim da
// atualização" after an update that ended with every file in place, else
// what happened, in the player's words (failure_cause.h), which
// state.failure and state.failureDetail keep. Any exception ends the
// update; nothing escapes. Takes the process-wide locale as it is
// (installUserLocale runs before). Sets state.updateSucceeded when update
// returns with every file in place.
void updateWorker(UpdateState& state, const std::string& folder, const UpdateFunction& update,
                  const Settings& defaults = Settings(), const SettingsHook& onSettings = nullptr);

}  // namespace launcher
