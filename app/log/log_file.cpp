#include "app/log/log_file.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "app/log/display_text.h"
#include "app/system/reserved_folder.h"

namespace launcher {

namespace {

// Large enough that a busy update writes a few times a second at most.
const size_t kBufferBytes = 64 * 1024;

// Room for the closing line, which is a bit over 100 bytes.
const int64_t kClosingRoom = 512;

// A write that fails logs a record itself; that record must not come back
// into the file on the same thread.
thread_local bool writingLog = false;

// "2026-12-13 23:15:31.123", local time.
std::string timeStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char text[40] = "";
  // localtime's buffer is shared; the caller holds the file's lock, and
  // nothing else in the program asks for local time.
  if (const std::tm* local = std::localtime(&seconds)) {
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
  }
  return text;
}

}  // namespace

std::string LogFile::nameOfRun(int age) {
  std::string base = std::string(kReservedFolder) + "/launcher";
  return age == 0 ? base + ".log" : base + "." + std::to_string(age) + ".log";
}

bool LogFile::open(const std::string& gameFolder) {
  std::lock_guard<std::mutex> lock(mutex_);
  writingLog = true;
  folder_ = rsync::openLocalFolder(gameFolder);
  bool opened = false;
  if (folder_) {
    folder_->createDirectory(kReservedFolder);
    folder_->remove(nameOfRun(kRunsKept - 1), false);
    for (int age = kRunsKept - 2; age >= 0; --age) folder_->replace(nameOfRun(age), nameOfRun(age + 1));
    // A fresh file, never one planted at the name (a hard link would be
    // written through).
    folder_->remove(nameOfRun(0), false);
    opened = folder_->createNewFile(nameOfRun(0), file_);
  }
  writingLog = false;
  lastFlush_ = std::chrono::steady_clock::now();
  if (opened) {
    stopFlushing_ = false;
    try {
      flusher_ = std::thread([this] { flushEverySecond(); });
    } catch (const std::system_error&) {
      // Without it, the records that come still flush the older ones.
    }
  }
  return opened;
}

void LogFile::flushEverySecond() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_.wait_for(lock, kFlushInterval, [this] { return stopFlushing_; })) {
    if (!buffer_.empty()) {
      flushLocked();
      lastFlush_ = std::chrono::steady_clock::now();
    }
  }
}

void LogFile::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_.isOpen()) flushLocked();
}

void LogFile::write(const rsync::LogLine& line) {
  if (writingLog) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.isOpen()) return;
  bool progress = line.kind == rsync::LogKind::kProgress, error = !progress && line.level >= rsync::LOG_ERROR;
  // Errors go in while they fit. Progress counts and the other records stop
  // at the first that does not, so the log does not go on with a few short
  // ones after a gap.
  bool* closed = error ? nullptr : progress ? &progressClosed_ : &othersClosed_;
  int64_t limit = progress ? kProgressBytes : error ? kMaxBytes - kClosingRoom : kMaxBytes - kErrorRoom;
  // The text written is never shorter than the record's: a full log costs
  // no formatting.
  size_t length = std::min(line.text.size(), kMaxRecordBytes);
  std::string text;
  if ((closed == nullptr || !*closed) && bytes_ + static_cast<int64_t>(length) <= limit) {
    text = timeStamp() + " " + std::to_string(line.level) + " " + line.code + " " +
           displayText(line.text.substr(0, length), LineBreaks::kAsSpaces) +
           (length < line.text.size() ? " [...]\n" : "\n");
  }
  if (text.empty() || bytes_ + static_cast<int64_t>(text.size()) > limit) {
    if (closed != nullptr) *closed = true;
    ++omitted_;
    return;
  }
  bytes_ += static_cast<int64_t>(text.size());
  buffer_ += text;
  auto now = std::chrono::steady_clock::now();
  if (buffer_.size() >= kBufferBytes || line.level >= rsync::LOG_ERROR || now - lastFlush_ >= kFlushInterval) {
    flushLocked();
    lastFlush_ = now;
  }
}

void LogFile::close() {
  if (flusher_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopFlushing_ = true;
    }
    closing_.notify_all();
    flusher_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.isOpen()) return;
  if (omitted_ > 0) {
    buffer_ += timeStamp() + " " + std::to_string(omitted_) + " registro(s) omitido(s): o limite de " +
               std::to_string(kMaxBytes / (1024 * 1024)) + " MB do registro foi atingido\n";
  }
  flushLocked();
  file_.close();
}

void LogFile::flushLocked() {
  writingLog = true;
  size_t done = 0;
  while (done < buffer_.size() && file_.isOpen()) {
    int32_t piece = static_cast<int32_t>(std::min<size_t>(buffer_.size() - done, 1 << 20));
    int32_t written = file_.write(buffer_.data() + done, piece);
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  buffer_.clear();
  writingLog = false;
}

}  // namespace launcher
