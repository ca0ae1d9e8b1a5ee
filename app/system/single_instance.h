// One launcher at a time for each user.
#pragma once

namespace launcher {

// Linux: takes an exclusive flock on $XDG_RUNTIME_DIR/Launcher.lock (else
// /tmp/Launcher-<uid>.lock); Windows: creates the named mutex "Launcher".
// Held for the life of the process and not inherited by a program the
// launcher starts (the game). False only when another process holds the
// lock; true also when there is no place for a lock, so that the player is
// never kept out.
bool acquireSingleInstanceLock();

// Lets go of the lock before the process ends, so that a launcher it starts
// (its own new copy) can take it.
void releaseSingleInstanceLock();

}  // namespace launcher
