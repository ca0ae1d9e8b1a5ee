#include <cerrno>
#include <cstring>

#include "rsync/base/error_text.h"

namespace rsync {

std::string errorText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string lastErrorText() { return errorText(errno); }

}  // namespace rsync
