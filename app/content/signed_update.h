// One server's update under the publisher's key. The server's signed
// manifest comes first, through a manifest session of its own, and must be
// accepted (signed_content.h); the local files are then checked on a second
// core while the server lists the module, and the module's download takes
// only what the manifest lists, checking each file as it arrives. At the
// end every listed entry must be known to match, or this server's content
// is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/content/signed_content.h"
#include "app/content/verified_files.h"
#include "rsync/engine/client_options.h"
#include "rsync/engine/content_check.h"
#include "rsync/fs/local_folder.h"
#include "rsync/wire/io.h"
#include "signing/manifest.h"
#include "signing/signature.h"

namespace launcher {

class SignedUpdate {
 public:
  // Opens folder for the update and for the check; a folder that cannot be
  // opened is a fatal "RSYNC_FOLDER". Without trustRecord (a repair), the
  // record of verified files is set aside: every file is hashed again.
  SignedUpdate(const std::string& folder, const signing::PublicKey& key, bool trustRecord = true);
  SignedUpdate(const SignedUpdate&) = delete;
  SignedUpdate& operator=(const SignedUpdate&) = delete;
  // Waits for the check of the local files, if it runs.
  ~SignedUpdate();

  // Fetches the manifest and its signature over transport (which stays the
  // caller's) with options, accepts them at time now (Unix seconds), then
  // starts checking the local files. Throws what the session throws, and
  // "RSYNC_MANIFEST" when the manifest cannot be accepted.
  void takeManifest(rsync::IO* transport, rsync::ClientOptions options, int64_t now);

  // The same from a source that is not a daemon: fetch writes the manifest
  // and its signature into kIncomingFolder of the folder it is given,
  // which it finds empty. Throws what fetch throws.
  using ManifestFetch = std::function<void(rsync::LocalFolder& game)>;
  void takeManifest(const ManifestFetch& fetch, int64_t now);

  // The accepted manifest; after takeManifest.
  const signing::Manifest& manifest() const { return *manifest_; }
  // The verdict on the local files as the update started; waits for it.
  const ContentVerdict& verdictBefore() { return before_.get(); }

  // What the module's download may take and must fetch; after takeManifest.
  rsync::ContentCheck& check() { return *check_; }

  // After a download that failed: the files hashed so far need not be
  // hashed again.
  void keepWhatWasHashed();

  // After a download that ended: checks what it installed and every other
  // listed entry, and keeps the record of verified files. When the content
  // holds, what the release dropped goes (clearReleasedFiles); else raises
  // "RSYNC_CONTENT" with the reason.
  void finish();

 private:
  // Accepts what is in kIncomingFolder and starts the check of the files.
  void accept(int64_t now);

  std::unique_ptr<rsync::LocalFolder> game_;
  // The check's own folder object, so that it can run beside the download.
  std::unique_ptr<rsync::LocalFolder> checkedFolder_;
  const signing::PublicKey key_;
  const bool trustRecord_;
  std::optional<signing::Manifest> manifest_;
  VerifiedFiles verified_;
  // The verdict on the local files, on its way; the destructor waits for it.
  std::shared_future<ContentVerdict> before_;
  std::optional<ManifestCheck> check_;
};

}  // namespace launcher
