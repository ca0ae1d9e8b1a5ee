// The system's text for an error, as failure messages append it.
#pragma once

#include <string>

namespace rsync {

// Text of the calling thread's last system error, without a trailing line
// break.
std::string lastErrorText();
std::string errorText(int error);

}  // namespace rsync
