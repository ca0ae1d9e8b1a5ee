/*
 * Turns finished log records into lines for one shared view, and fatal ones into exceptions.
 * emit() runs from the destructor or by a direct call, adds the separator, shows the line under
 * one lock and throws when the level is above LOG_ERROR; raiseFatal() throws even when the
 * threshold hides the record.
 */
#include "rsync/base/log.h"

#include <mutex>

namespace rsync {

std::atomic<int32_t> logThreshold{LOG_INFO};
bool logFirstLine = false;

namespace {
LogView* logView = nullptr;
// Records may come from helper threads (the web client's fetches): one
// line at a time reaches the view.
std::recursive_mutex emitting;
}  // namespace

void setLogView(LogView* view) { logView = view; }

void LogRecord::emit() {
  if (emitted_) return;
  // Set first, so that after a throw from here the destructor has nothing left to emit during
  // unwinding.
  emitted_ = true;
  std::string line;
  {
    std::lock_guard<std::recursive_mutex> lock(emitting);
    if (logFirstLine) {
      line = "\r\n";
    } else {
      logFirstLine = true;
    }
    line += message_;
    message_.clear();
    message_.shrink_to_fit();
    if (logView != nullptr) {
      std::string text = line.substr(line.starts_with("\r\n") ? 2 : 0);
      logView->append(LogLine{code_, level_, kind_, text});
    }
  }
  if (level_ > LOG_ERROR) throw Exception{code_, level_, std::move(line)};
}

LogRecord::~LogRecord() noexcept(false) { emit(); }

void raiseFatal(LogRecord& record) {
  if (logThreshold.load() <= record.level()) record.emit();
  record.discard();
  throw Exception{record.code(), record.level(), record.message()};
}

void raiseFatal(const char* code, const std::string& message) {
  LogRecord record(code, LOG_FATAL);
  record << message;
  raiseFatal(record);
}

}  // namespace rsync
