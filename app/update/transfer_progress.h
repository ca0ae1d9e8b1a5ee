// The update's progress as the window and the console show it. The worker
// feeds a TransferProgress (as the download's observer, and with the
// client's status texts); the user interface's thread reads a snapshot of
// it a few times a second and turns it into what the player sees with a
// ProgressDisplay, which keeps the recent past to tell the speed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "rsync/engine/download_observer.h"

namespace launcher {

struct ProgressSnapshot {
  // What the update is doing before files arrive ("Indexando ...").
  std::string status;
  // The file being received; empty between files.
  std::string file;
  int32_t filesTotal = 0;
  int32_t filesDone = 0;
  // Known once the requests are decided; bytesDone never passes it.
  int64_t bytesTotal = 0;
  int64_t bytesDone = 0;
  // The update went through to its end (also when nothing was fetched).
  bool complete = false;
};

// Worker side: every call returns at once. Reader side: snapshot(), from
// any thread.
class TransferProgress : public rsync::DownloadObserver {
 public:
  void setStatus(const std::string& text);
  // The update went through to its end.
  void markComplete();
  // Another server takes over: the counts start again from what it has
  // left to do.
  void startOver();
  void toFetch(int32_t files, int64_t bytes) override;
  void fileStarted(const std::string& name, int64_t size) override;
  void fileProgress(int64_t written) override;
  void fileFinished(bool updated) override;

  ProgressSnapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::string status_;
  std::string file_;
  int32_t filesTotal_ = 0;
  int32_t filesDone_ = 0;
  int64_t bytesTotal_ = 0;
  int64_t bytesFinished_ = 0;  // of the files that are over
  int64_t currentSize_ = 0;
  bool complete_ = false;
  // Written on every token, so without the lock.
  std::atomic<int64_t> currentWritten_{0};
};

// What the player sees of a snapshot.
struct ProgressView {
  // 0 to 1; below 0 while the total is not known.
  double fraction = -1;
  // The file being received, else the status text.
  std::string heading;
  // "12,3 MB de 1,5 GB - 8,2 MB/s - cerca de 3 min", empty before the total
  // is known.
  std::string detail;
};

class ProgressDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  // The speed is measured over this much of the recent past, and shown once
  // a second of it has been seen.
  static constexpr std::chrono::seconds kSpeedWindow{5};

  ProgressView update(const ProgressSnapshot& snapshot, Clock::time_point now);

 private:
  struct Sample {
    Clock::time_point when;
    int64_t bytesDone;
  };
  std::deque<Sample> samples_;
};

}  // namespace launcher
