// The manifest session: before the module itself, its signed manifest and
// signature alone are fetched into kIncomingFolder (signed_content.h).
// Whatever the server lists, and whatever an earlier session left there,
// only those two plain files within their size bounds are ever written.
#pragma once

#include "rsync/engine/client.h"
#include "rsync/engine/content_check.h"
#include "rsync/fs/local_folder.h"

namespace launcher {

// What the manifest session may take: the manifest and its signature as
// plain files within their size bounds, and nothing else.
class ManifestSessionCheck : public rsync::ContentCheck {
 public:
  bool allows(const rsync::FileEntry& entry) override;
  void correct(rsync::FileEntry& entry) override;
  bool mustFetch(const rsync::FileEntry&) override { return false; }
  // The signature is checked once both are in; here only the size counts.
  std::unique_ptr<rsync::FileDataCheck> startFile(const rsync::FileEntry& entry) override;
  void installed(const rsync::FileEntry&) override {}
};

// Empties kIncomingFolder of game (never following a link), creating it
// when missing; one that cannot be emptied is a fatal "RSYNC_FOLDER".
void emptyIncomingFolder(rsync::LocalFolder& game);

// One manifest session over a transport (which stays the caller's).
class ManifestSession {
 public:
  // options as for any session of the launcher; the session asks the
  // server for the two files alone and holds it to them.
  ManifestSession(rsync::IO* transport, rsync::ClientOptions options);
  // For a caller that sets the stream's limits or clock.
  rsync::Client& client() { return client_; }
  // Empties the incoming folder of game (never following a link), then
  // runs the session. Throws what the client throws; a folder that cannot
  // be emptied is a fatal "RSYNC_FOLDER".
  void fetch(rsync::LocalFolder& game);

 private:
  static rsync::ClientOptions withRules(rsync::ClientOptions options, ManifestSessionCheck& check);

  ManifestSessionCheck check_;
  rsync::Client client_;
};

}  // namespace launcher
