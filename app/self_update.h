// The launcher brings itself up to date: publishers ship it inside the
// module. A running program cannot be overwritten on Windows but may be
// renamed, so the update moves the running copy into the reserved folder
// and puts the new one in its place; when the update has ended, the new
// copy is started once instead of the game (it finds nothing to do and
// starts the game), and it removes the previous copy when it starts.
#pragma once

#include <string>

namespace launcher {

// Where the running copy goes; the module never touches the reserved folder.
extern const char* const kPreviousLauncherName;

struct SelfUpdate {
  // The launcher as a name of the game folder ("Launcher.exe"), "" when it
  // runs from elsewhere (then it is never replaced).
  std::string program;
  // Set by the update when a new copy is in place.
  bool replaced = false;
};

// The launcher's own file name when it sits directly in folder, else "".
std::string ownNameIn(const std::string& folder);

// At start: the copy that an earlier update moved aside goes, since this
// launcher has run. What cannot be removed now (the old copy still ending)
// goes at a later start.
void removePreviousLauncher(const std::string& folder);

// After an update that replaced the launcher: starts the new copy. When it
// cannot be started, the previous copy goes back in place and the result is
// false (the caller then starts the game as usual), so that the player is
// never left without a launcher that runs.
bool startNewLauncher(const std::string& folder, const std::string& program);

}  // namespace launcher
