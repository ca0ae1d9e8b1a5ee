// The update on the worker thread: connects with the settings, makes the
// game folder a copy of the module, reports the outcome and tells the user
// interface that it has finished.
#pragma once

#include <atomic>
#include <functional>

namespace launcher {

// Shared between the user interface's thread and the worker; single words.
struct SyncState {
  std::atomic<int32_t> syncRunning{0};
  // Set with syncRunning and never cleared, so that a job that ends at once
  // is not waited for forever.
  std::atomic<bool> workerStarted{false};
  std::atomic<int32_t> startGameOnExit{1};
  // Called on the worker at the very end; must not wait for the UI thread.
  std::function<void()> notifyFinished;
};

// The body of the worker thread. Never throws.
void syncWorker(SyncState& state);

// SIGINT sets the cancel flag (the console's Ctrl+C).
void installCtrlCHandler();

// The user's default locale for numbers, or the classic one when the
// environment names a locale that is not installed.
void installUserLocale();

}  // namespace launcher
