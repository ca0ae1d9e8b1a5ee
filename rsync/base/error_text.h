// The text for a system error, as failure messages append it after ": ".
// The errors a player meets (refused connections, a full disk, a file held
// by another program...) read in our own Portuguese words; the others in
// the system's words (on Windows in the user's language first). Either way
// the raw code follows, for support: "disco cheio (código 28)".
#pragma once

#include <string>

namespace rsync {

// Text of the calling thread's last system error (errno, GetLastError).
std::string lastErrorText();
// Text of a system error code: errno values on Linux, Win32 and Winsock
// codes on Windows. Never empty, without a line break.
std::string errorText(int error);
// Text of a failed name resolution's status: getaddrinfo's EAI_ codes on
// Linux (EAI_SYSTEM reads errno, so call this before anything else may
// change it), the Winsock codes GetAddrInfoW returns on Windows.
std::string resolverErrorText(int status);

}  // namespace rsync
