// One launcher at a time for each game folder.
#pragma once

#include <string>

namespace launcher {

enum class InstanceLock {
  // Also when there is no place for a lock, so that the player is never
  // kept out.
  kAcquired,
  kHeldElsewhere,
  // The reserved folder is a link (a symbolic link; on Windows also a
  // junction): nothing was made, neither here nor where it leads.
  kReservedFolderIsLink,
};

// Both: first refuses a reserved folder that is a link, which the player
// must put right, since the settings and the log refuse it too.
// Linux: takes an exclusive flock on ".morvenly/launcher.lock" in folder
// (making the reserved folder when it is missing), so that launchers of
// other games, or other copies of this one, never wait for this one.
// Windows: creates the named mutex instanceName (the build's
// LAUNCHER_INSTANCE_NAME, which each studio can make its own).
// Held for the life of the process and not inherited by a program the
// launcher starts (the game).
InstanceLock acquireSingleInstanceLock(const std::string& folder, const std::string& instanceName);

// Lets go of the lock before the process ends, so that a launcher it starts
// (its own new copy) can take it.
void releaseSingleInstanceLock();

}  // namespace launcher
