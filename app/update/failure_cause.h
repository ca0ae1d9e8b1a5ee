// Why an update did not end well, as the player reads it: one cause per
// failure, its text in plain Portuguese with what to do next, and the
// launcher's exit code for it. The failure's own record (with the system's
// code) stays in the log beside it.
#pragma once

#include <string>

#include "rsync/base/exception.h"

namespace launcher {

enum class Cause {
  kNone,
  kCancelled,
  kServerUnreachable,  // refused, timed out, no route, name not found
  kConnectionLost,     // reached, then the connection broke or stalled
  kServerBusy,         // every server full
  kLoginRefused,
  kServerFailed,        // anything else a server said or did wrong
  kInsecureConnection,  // a TLS server's certificate was refused
  kProxyRefused,        // the HTTP proxy would not open the way
  kDiskFull,
  kFolderNotWritable,
  kFileInUse,  // another program kept a game file open through every try
  kBadSettings,
  kContentRefused,
  kGameFileMissing,  // the update is not to blame: the game lacks a file
  kUnexpected,
};

// The launcher's exit codes, also in the README.
enum ExitCode : int {
  kExitGameStarted = 0,
  kExitGameNotStarted = 1,  // a game file missing, or it would not start
  kExitBadCommandLine = 2,
  kExitCancelled = 3,
  kExitServerUnreachable = 4,  // no server could give the update
  kExitLocalFailure = 5,       // the disk, the game folder, the settings
  kExitContentRefused = 6,
  kExitAnotherInstance = 7,
};

// The cause of the failure that ended an update.
Cause causeOf(const rsync::Exception& failure);
// The cause of a failure that ended it with only a code and its text.
Cause causeOf(const std::string& code, const std::string& message);

// True for the causes on this computer's side (the disk, the folder, a
// file in use, the settings): the folder may be half-updated.
bool isLocal(Cause cause);
// True for the causes on the servers' or the network's side.
bool isServerSide(Cause cause);

// The box's caption, e.g. "Sem conexão".
std::string captionOf(Cause cause);
// What happened and what to do next. detail is the failure's own text,
// used where it says something the player can act on (the disk's path and
// the space missing, the content's reason, the settings' fault, the file in
// use and its program).
std::string playerText(Cause cause, const std::string& detail);
int exitCodeOf(Cause cause);

}  // namespace launcher
