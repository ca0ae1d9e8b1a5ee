// The launcher's log for support, in the game folder's reserved folder,
// which the update never touches: ".morvenly/launcher.log" for this run,
// "launcher.1.log" to "launcher.4.log" for the runs before it (newest
// first). Every record goes in, one line each, with its time stamp, level
// and code. A run's log never grows past kMaxBytes: the progress counts stop
// at kProgressBytes, the other records kErrorRoom before the end, errors at
// the room kept for the closing line, which says how many were left out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rsync/base/log.h"
#include "rsync/fs/file.h"
#include "rsync/fs/local_folder.h"

namespace launcher {

class LogFile {
 public:
  static constexpr int kRunsKept = 5;
  static constexpr int64_t kProgressBytes = 4 * 1024 * 1024;
  static constexpr int64_t kMaxBytes = 8 * 1024 * 1024;
  // Kept for errors alone at the end of a full log.
  static constexpr int64_t kErrorRoom = 256 * 1024;
  // A longer record keeps its beginning, ended with " [...]".
  static constexpr size_t kMaxRecordBytes = 64 * 1024;
  // Written out at least this often (by a thread of its own while the log
  // is open, so also when no record comes), so that a crash or a killed
  // run loses little. Errors are written out at once.
  static constexpr std::chrono::seconds kFlushInterval{1};

  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { close(); }

  // Moves the older logs one place up and starts this run's. False when the
  // folder cannot take it (its reason logged); the launcher then runs
  // without a log file.
  bool open(const std::string& gameFolder);
  // Any thread. The text's own line breaks become spaces, its control
  // characters U+FFFD (displayText).
  void write(const rsync::LogLine& line);
  // Any thread: writes out what waits now.
  void flush();
  // Writes out what waits; notes what was left out; closes.
  void close();

  // This run's log and the earlier ones, relative to the game folder.
  static std::string nameOfRun(int age);

 private:
  void flushLocked();
  void flushEverySecond();

  std::mutex mutex_;
  std::unique_ptr<rsync::LocalFolder> folder_;
  rsync::File file_;
  std::string buffer_;
  int64_t bytes_ = 0;
  int64_t omitted_ = 0;
  bool progressClosed_ = false;
  bool othersClosed_ = false;
  std::chrono::steady_clock::time_point lastFlush_;
  std::condition_variable closing_;
  bool stopFlushing_ = false;
  std::thread flusher_;
};

}  // namespace launcher
