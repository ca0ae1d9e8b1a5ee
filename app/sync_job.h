// The update on the worker thread: connects with the settings, makes the
// game folder a copy of the module, reports the outcome and tells the user
// interface that it has finished.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/self_update.h"
#include "app/settings.h"
#include "app/sync_state.h"

namespace launcher {

// Makes folder a copy of the module named by settings; returns the files it
// meant to fetch and did not put in place. Throws what the client throws.
// A new copy of self.program is put in place as self_update.h says.
int32_t runUpdate(const Settings& settings, const std::string& folder, SelfUpdate& self);

using UpdateFunction = std::function<int32_t(const Settings& settings, const std::string& folder)>;

// The body of the worker thread, on the current folder. Reads the settings,
// runs update and logs the outcome: a failure line unless the client's own
// fatal record has already said it, the files not updated, then always
// "Fim da atualização". Any exception ends the update; nothing escapes.
// Takes the process-wide locale as it is (installUserLocale runs before).
void syncWorker(SyncState& state, const UpdateFunction& update);

}  // namespace launcher
