// The one exception type of the client library.
#pragma once

#include <cstdint>
#include <string>

namespace rsync {

// Raised by a fatal log record. message is the line as the sink built it:
// "\r\n" + text unless it was the first line ever shown.
struct Exception {
  const char* code;
  int32_t level;
  std::string message;
};

}  // namespace rsync
