// Signed content: the module's manifest, signed by the publisher, says what
// every file must hold. With the publisher's key built in, an update takes
// the manifest first (into ".morvenly/incoming/") and accepts it only with
// a good signature, before its expiry and at no lower release than the last
// accepted one (whose copy stays in ".morvenly/"). Then only what it lists
// is put in place, each received file is checked against it as it arrives,
// and no file is trusted until it is known to match.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/content/verified_files.h"
#include "rsync/engine/content_check.h"
#include "rsync/fs/local_folder.h"
#include "signing/manifest.h"
#include "signing/signature.h"

namespace launcher {

// Where the manifest session puts the module's manifest and signature.
const char* const kIncomingFolder = ".morvenly/incoming";

// name (the manifest's or the signature's) in kIncomingFolder.
std::string incomingPath(std::string_view name);

// The server's rules for the manifest session: the manifest and its
// signature, nothing else. Only a request (manifest_session.h holds it).
std::vector<std::string> manifestOnlyRules();

// Checks a manifest's text and its signature file's under key; the reason
// when they do not hold (an empty text is one that was not found).
std::optional<std::string> checkSigned(const std::string& text, const std::string& signatureText,
                                       const signing::PublicKey& key, signing::Manifest& manifest);

// Checks the manifest fetched into kIncomingFolder at time now (Unix
// seconds) and keeps a copy of it as the last accepted one. Raises
// "RSYNC_MANIFEST" with the reason when it cannot be accepted.
signing::Manifest acceptManifest(rsync::LocalFolder& game, const signing::PublicKey& key, int64_t now);

// The last accepted manifest, checked again; false when there is none that
// holds.
bool lastAcceptedManifest(rsync::LocalFolder& game, const signing::PublicKey& key, signing::Manifest& manifest);

// Whether the plain file entry names, stamped before this reads it, holds
// entry's size and SHA-256 and did not change while it was read.
bool fileHolds(rsync::LocalFolder& game, const signing::ManifestEntry& entry, const rsync::FileStamp& stamp);

// The files of a manifest that do not hold what it says.
struct ContentVerdict {
  std::vector<std::string> wrong;    // other data, or not a plain file
  std::vector<std::string> missing;  // not there at all
  bool holds() const { return wrong.empty() && missing.empty(); }
};

// Checks every file the manifest lists: one that record vouches for is not
// read, the others are hashed (and recorded when they match). Once the
// player has cancelled, the files not yet checked count as wrong.
ContentVerdict verifyFiles(rsync::LocalFolder& game, const signing::Manifest& manifest, VerifiedFiles& record);

// Checks what verifyFiles leaves out: each listed folder and link (with its
// target) is there, and each listed file that is a plain file gets the
// manifest's mode (less the umask) if it has another. What does not hold
// goes into verdict.
void checkOtherEntries(rsync::LocalFolder& game, const signing::Manifest& manifest, ContentVerdict& verdict);

// The verdict after an update that started from before: the files
// installed since were checked as they arrived, and are recorded with their
// stamp; the update changed no other file's data. Folders, links and modes
// are checked again (checkOtherEntries).
ContentVerdict afterUpdate(rsync::LocalFolder& game, const signing::Manifest& manifest, const ContentVerdict& before,
                           const std::unordered_set<std::string>& installed, VerifiedFiles& record);

// The player's words for a verdict that does not hold.
std::string describeVerdict(const ContentVerdict& verdict);

// Why the game in folder must not start under key, after an update that
// did not go through: its files against the last accepted manifest (with
// the record of verified files); empty when they all match. That manifest
// decides also after its expiry, which is then logged.
std::string installedContentProblem(const std::string& folder, const signing::PublicKey& key);

// What the client may take from a server under a manifest.
class ManifestCheck : public rsync::ContentCheck {
 public:
  // before: the verdict on the local files as the update starts, which
  // may still be in the making (mustFetch waits for it).
  ManifestCheck(const signing::Manifest& manifest, std::shared_future<ContentVerdict> before)
      : manifest_(manifest), before_(std::move(before)) {}
  bool allows(const rsync::FileEntry& entry) override;
  // A file gets the manifest's mode, never the server's.
  void correct(rsync::FileEntry& entry) override;
  bool mustFetch(const rsync::FileEntry& entry) override;
  std::unique_ptr<rsync::FileDataCheck> startFile(const rsync::FileEntry& entry) override;
  void installed(const rsync::FileEntry& entry) override { installed_.insert(entry.name); }

  // Files put in place with the data the manifest lists.
  const std::unordered_set<std::string>& installedFiles() const { return installed_; }

 private:
  const signing::Manifest& manifest_;
  std::shared_future<ContentVerdict> before_;
  std::optional<std::unordered_set<std::string>> wrong_;
  std::unordered_set<std::string> installed_;
};

}  // namespace launcher
