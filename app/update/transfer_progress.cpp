/*
 * Gathers the worker's counts under one mutex and turns copies of them into a fraction, a heading
 * and a speed. toFetch raises the totals, fileStarted and fileFinished bracket a file, and
 * snapshot adds the open file's bytes to those of finished ones. ProgressDisplay takes no lock and
 * keeps its own samples, so a speed appears only when successive snapshots go to the same object.
 */
#include "app/update/transfer_progress.h"

#include <algorithm>

#include "app/update/progress_text.h"
#include "rsync/base/saturating.h"

namespace launcher {

void TransferProgress::setStatus(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = text;
}

void TransferProgress::markComplete() {
  std::lock_guard<std::mutex> lock(mutex_);
  complete_ = true;
}

// Leaves status_ and complete_ as they are; only the counts and the current file are reset.
void TransferProgress::startOver() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.clear();
  filesTotal_ = 0;
  filesDone_ = 0;
  bytesTotal_ = 0;
  bytesFinished_ = 0;
  currentSize_ = 0;
  currentWritten_ = 0;
}

// Adds to the totals instead of replacing them, so a later announcement, such as a retry, extends
// the same run.
void TransferProgress::toFetch(int32_t files, int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  filesTotal_ += files;
  bytesTotal_ = rsync::saturatingAdd(bytesTotal_, bytes);
}

void TransferProgress::fileStarted(const std::string& name, int64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = name;
  // A negative size would make the upper bound of the clamp in snapshot() lower than its lower
  // bound, which is undefined.
  currentSize_ = std::max<int64_t>(size, 0);
  currentWritten_ = 0;
}

void TransferProgress::fileProgress(int64_t written) { currentWritten_.store(written, std::memory_order_relaxed); }

void TransferProgress::fileFinished(bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed file counts as done too: its retry was announced with its own
  // size, so the bar still ends at its total.
  ++filesDone_;
  // Adds the announced size, not the bytes written, to match what toFetch counted.
  bytesFinished_ = rsync::saturatingAdd(bytesFinished_, currentSize_);
  file_.clear();
  currentSize_ = 0;
  currentWritten_ = 0;
}

ProgressSnapshot TransferProgress::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ProgressSnapshot snapshot;
  snapshot.status = status_;
  snapshot.file = file_;
  snapshot.filesTotal = filesTotal_;
  snapshot.filesDone = filesDone_;
  snapshot.bytesTotal = bytesTotal_;
  snapshot.complete = complete_;
  // A file that grew on the server since the list counts as its listed size.
  int64_t current = std::clamp<int64_t>(currentWritten_.load(std::memory_order_relaxed), 0, currentSize_);
  snapshot.bytesDone = std::min(bytesTotal_, rsync::saturatingAdd(bytesFinished_, current));
  return snapshot;
}

ProgressView ProgressDisplay::update(const ProgressSnapshot& snapshot, Clock::time_point now) {
  ProgressView view;
  view.heading = snapshot.file.empty() ? snapshot.status : snapshot.file;
  if (snapshot.filesTotal == 0) {
    if (snapshot.complete) view.fraction = 1;  // nothing was missing
    return view;
  }

  // With only empty files to fetch, the files are counted instead: 1 of 4 gives 0.25.
  view.fraction = snapshot.bytesTotal > 0
                      ? static_cast<double>(snapshot.bytesDone) / static_cast<double>(snapshot.bytesTotal)
                      : static_cast<double>(snapshot.filesDone) / snapshot.filesTotal;
  // Counts that went back belong to another server's run.
  if (!samples_.empty() && snapshot.bytesDone < samples_.back().bytesDone) samples_.clear();
  // Added before trimming, so front() below always exists. With samples at 0, 1 and 6 s, the one
  // at 0 s is dropped and the speed covers 5 s.
  samples_.push_back({now, snapshot.bytesDone});
  while (samples_.size() > 2 && now - samples_[1].when >= kSpeedWindow) samples_.pop_front();
  double speed = 0;
  std::chrono::duration<double> span = now - samples_.front().when;
  if (span >= std::chrono::seconds(1)) {
    speed = static_cast<double>(snapshot.bytesDone - samples_.front().bytesDone) / span.count();
  }
  view.detail = progressDetail(snapshot.bytesDone, snapshot.bytesTotal, speed);
  return view;
}

}  // namespace launcher
