// Log records and the process-wide sink.
//
// A record is built by one statement and emitted when that statement ends:
//
//   RSYNC_LOG(LOG_INFO, "RSYNC_DOWNLOAD") << "Atualizando " << name;
//
// The macro tests the threshold before anything is formatted. A LOG_FATAL
// record raises rsync::Exception after it has been shown; use
// raiseFatal(LogRecord(...) << ...) where the caller must not go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "rsync/base/exception.h"

namespace rsync {

enum LogLevel : int32_t { LOG_DEBUG = 0, LOG_INFO = 2, LOG_ERROR = 4, LOG_FATAL = 5 };

// Records below this level are not built at all.
extern std::atomic<int32_t> logThreshold;
// False until the sink has shown its first line.
extern bool logFirstLine;

// Decimal, through a string stream that takes the process-wide locale, so
// numbers carry the user's digit grouping; booleans print as 1 or 0.
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, char>) std::string formatNumber(T value) {
  std::ostringstream out;
  if constexpr (sizeof(T) < sizeof(int)) {
    out << static_cast<int>(value);
  } else {
    out << value;
  }
  return out.str();
}

// What a record is for the views that show it.
enum class LogKind {
  kMessage,
  // A running count of a file's bytes ("name written/size"): a log file
  // keeps it, a window shows progress its own way instead of as a line.
  kProgress,
  // A note for whoever reads a log file later; not a line for the player.
  kNote,
  // A name the server listed that is refused ("Ignorado '...'"): a line for
  // the player, but a server can send one per name it lists, so a view may
  // show the first few and count the rest.
  kRefusedName,
};

// One emitted record as a view gets it; text is the message without the
// line separator in front.
struct LogLine {
  const char* code;
  int32_t level;
  LogKind kind;
  const std::string& text;
};

// Where the sink's lines go: the window's log box, the console, a log file,
// a test. append is called on the emitting thread, once per record.
class LogView {
 public:
  virtual ~LogView() = default;
  virtual void append(const LogLine& line) = 0;
};

// The view stays the caller's; null drops the lines.
void setLogView(LogView* view);

class LogRecord {
 public:
  LogRecord(const char* code, int32_t level, LogKind kind = LogKind::kMessage)
      : code_(code), level_(level), kind_(kind) {}
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;
  // Emits the record; a fatal one raises from here.
  ~LogRecord() noexcept(false);

  LogRecord& operator<<(const char* text) {
    message_ += text;
    return *this;
  }
  LogRecord& operator<<(const std::string& text) {
    message_ += text;
    return *this;
  }
  LogRecord& operator<<(std::string_view text) {
    message_ += text;
    return *this;
  }
  LogRecord& operator<<(char c) {
    message_ += c;
    return *this;
  }
  // Numbers and booleans go through a string stream that takes the
  // process-wide locale, so they carry the user's digit grouping.
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, char>) LogRecord& operator<<(T value) {
    message_ += formatNumber(value);
    return *this;
  }

  const char* code() const { return code_; }
  int32_t level() const { return level_; }
  const std::string& message() const { return message_; }

  // Shows the record now (the destructor then does nothing more).
  void emit();
  // Marks the record as handled without showing it.
  void discard() { emitted_ = true; }

 private:
  const char* code_;
  int32_t level_;
  LogKind kind_;
  std::string message_;
  bool emitted_ = false;
};

// Takes a streamed record in the macro below and gives void, the type of the
// other branch; "&" binds looser than "<<", so it takes the whole statement.
struct LogRecordEnd {
  void operator&(const LogRecord&) const {}
};

// Emits a fatal record built by the caller and raises. Never returns, also
// when the threshold would suppress the record.
[[noreturn]] void raiseFatal(LogRecord& record);
[[noreturn]] inline void raiseFatal(LogRecord&& record) { raiseFatal(record); }
[[noreturn]] void raiseFatal(const char* code, const std::string& message);

}  // namespace rsync

// One expression rather than an if/else, so that it nests under an unbraced
// if (with or without an else of its own) as a plain statement would. The
// record is built and streamed only when its level passes the threshold.
#define RSYNC_LOG(level, code) RSYNC_LOG_KIND(level, code, ::rsync::LogKind::kMessage)

// The same for a record of another kind.
#define RSYNC_LOG_KIND(level, code, kind)                           \
  (::rsync::logThreshold.load(std::memory_order_relaxed) > (level)) \
      ? (void)0                                                     \
      : ::rsync::LogRecordEnd() & ::rsync::LogRecord((code), (level), (kind))
