// Files a release no longer ships. What the manifest before listed and the
// new one does not leaves the game folder while it still holds the
// publisher's data, so that an old plugin or library is not loaded after the
// publisher dropped it; whatever the player made or changed stays.
#pragma once

#include <string>
#include <vector>

#include "app/content/verified_files.h"
#include "rsync/fs/local_folder.h"
#include "signing/manifest.h"
#include "signing/signature.h"

namespace launcher {

// What removeReleasedFiles did with the entries it looked at; an entry
// already gone is in neither list.
struct ReleasedFiles {
  std::vector<std::string> removed;  // in the order removed; a folder's name ends with '/'
  std::vector<std::string> kept;
  bool finished = true;  // false when a cancel stopped it midway
};

// Removes from game the entries of before that now does not list (names
// compared as the folder compares them; a folder above a listed name counts
// as listed): first each file that still has before's size and SHA-256
// (record may vouch for it; it forgets the removed ones) and each link with
// before's target, then the folders before lists that are left empty,
// deepest first. Everything else stays: a file changed or put in the place
// of another kind, a folder that holds anything, an entry of the reserved
// folder, the running launcher's own name (keep, at the folder's root) and
// whatever cannot be removed. One line each in the log: "RSYNC_REMOVED",
// else "RSYNC_KEPT" (at LOG_ERROR when the removal failed). Stops at a
// cancel, with finished false.
ReleasedFiles removeReleasedFiles(rsync::LocalFolder& game, const signing::Manifest& before,
                                  const signing::Manifest& now, VerifiedFiles& record, const std::string& keep);

// After an update whose content holds under now, the last accepted manifest:
// removes what the manifest it replaced (AcceptedState::replacedManifestText,
// checked again under key) dropped, then the state forgets that manifest.
// After a cancel it stays, so that the next update does the rest.
void clearReleasedFiles(rsync::LocalFolder& game, const signing::PublicKey& key, const signing::Manifest& now,
                        VerifiedFiles& record, const std::string& keep);

}  // namespace launcher
