/*
 * Delivers a log record at most once, to the view and, above LOG_ERROR, as an exception.
 */
#include "rsync/log.h"

#include <cerrno>
#include <cstring>

namespace rsync {

std::atomic<int32_t> logThreshold{LOG_INFO};
std::atomic<int32_t> cancelRequested{0};
bool logFirstLine = false;

namespace {
LogView* logView = nullptr;
}

void setLogView(LogView* view) { logView = view; }

void LogRecord::emit() {
  if (emitted_) return;
  emitted_ = true;
  std::string line;
  // Every line but the first carries a leading "\r\n"; the view gets the line without it, the
  // exception with it.
  if (logFirstLine) {
    line = "\r\n";
  } else {
    logFirstLine = true;
  }
  line += message_;
  message_.clear();
  message_.shrink_to_fit();
  if (logView != nullptr) logView->appendLine(line.substr(line.starts_with("\r\n") ? 2 : 0));
  if (level_ > LOG_ERROR) throw Exception{code_, level_, std::move(line)};
}

// noexcept(false) because emit may throw; a destructor is noexcept by default, and the exception
// would end the program.
LogRecord::~LogRecord() noexcept(false) { emit(); }

void raiseFatal(LogRecord& record) {
  // emit throws by itself for a level above LOG_ERROR, so the lines below matter when the
  // threshold hides the record; either way the caller does not get control back.
  if (logThreshold.load() <= record.level()) record.emit();
  record.discard();
  throw Exception{record.code(), record.level(), record.message()};
}

void raiseFatal(const char* code, const std::string& message) {
  LogRecord record(code, LOG_FATAL);
  record << message;
  raiseFatal(record);
}

std::string errorText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string lastErrorText() { return errorText(errno); }

}  // namespace rsync
