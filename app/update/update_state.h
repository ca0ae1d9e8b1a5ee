// What the user interface's thread and the update's worker share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/update/failure_cause.h"
#include "app/update/held_file_watch.h"
#include "app/update/transfer_progress.h"

namespace launcher {

// Single words, each read and written whole by either thread, and the
// progress, which guards itself.
struct UpdateState {
  // 1 while the job runs; set by the worker at its start and cleared at its
  // end, before notifyFinished.
  std::atomic<int32_t> updateRunning{0};
  // Set with updateRunning and never cleared, so that a job that ends at once
  // is not waited for forever.
  std::atomic<bool> workerStarted{false};
  // Cleared by a cancel the user confirmed while the job was running.
  std::atomic<int32_t> startGameOnExit{1};
  // Called on the worker at the very end, after its last line; must not
  // wait for the UI thread.
  std::function<void()> notifyFinished;
  // Fed by the worker, read by the user interface.
  TransferProgress progress;
  // Why the game must not start (content that does not match the signed
  // manifest); written by the worker before it ends, read after it has.
  std::string contentProblem;
  // The update ran to its end with every file in place; written by the
  // worker before it ends, read after it has.
  bool updateSucceeded = false;
  // Why the update did not end well (kNone when it did), and the failure's
  // own text; written by the worker before it ends, read after it has.
  Cause failure = Cause::kNone;
  std::string failureDetail;
  // The log's view while the job runs (it passes every record on), so that
  // a file another program held to the end is named in the failure.
  HeldFileWatch heldFiles;
};

}  // namespace launcher
