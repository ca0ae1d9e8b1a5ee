// The console's interrupt as a request to stop the update.
#pragma once

namespace rsync {

// From now on Ctrl+C in the console (and Ctrl+Break on Win32) sets
// cancelRequested instead of ending the process. Calling it again is
// harmless.
void cancelOnConsoleInterrupt();

}  // namespace rsync
