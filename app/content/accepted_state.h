// The last manifest the launcher accepted, kept so that no server can take
// the game back to an older release. One file, ".morvenly/accepted-state",
// written whole (writeWholeFile), so that a crash or a full disk at any
// moment leaves either the old state or the new one:
//
//   morvenly-accepted-state 1\n
//   highest <release>\n
//   signature <length in bytes>\n<the signature file's text>
//   manifest <length in bytes>\n<the manifest's text>
//   replaced-signature <length in bytes>\n<its signature file's text>
//   replaced-manifest <length in bytes>\n<the text of the manifest it replaced>
//
// The replaced manifest's two blocks are there only while an update under
// the accepted manifest has not yet gone through: the files the replaced
// one lists and the accepted one drops are then still to be removed
// (released_files.h). Earlier launchers read the first blocks and pass
// over the rest.
//
// "highest" is the highest release ever accepted. It is not signed: it can
// only make the check stricter, and it still counts when the texts are
// damaged and do not verify, so that such a state fails closed.
//
// Earlier launchers kept the texts in two files
// (".morvenly/accepted-manifest.txt" and ".sig"); they are read when the
// state file is missing, so that a player who updates keeps the protection,
// and removed once the state file is written.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/fs/local_folder.h"

namespace launcher {

extern const char* const kAcceptedStatePath;

struct AcceptedState {
  // Also the release written in manifestText, whether it verifies or not (a
  // crash between the earlier launchers' two renames left a newer manifest
  // beside an older signature).
  int64_t highestRelease = 0;
  std::string signatureText;
  std::string manifestText;
  // The manifest the accepted one replaced, until an update under the
  // accepted one goes through; empty otherwise.
  std::string replacedSignatureText;
  std::string replacedManifestText;
  // Read from the earlier launchers' two files.
  bool fromLegacyFiles = false;
};

// The state of game, as read; the parts that cannot be read are left empty
// (0 for highestRelease). Nothing is logged.
AcceptedState readAcceptedState(rsync::LocalFolder& game);

// Writes state whole and flushed; then the legacy files go. False when it
// could not be written (the old state stays).
bool writeAcceptedState(rsync::LocalFolder& game, const AcceptedState& state);

}  // namespace launcher
