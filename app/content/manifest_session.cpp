/*
 * Runs a small rsync session that takes only the signed manifest and its signature into an emptied
 * folder. ManifestSession sets up the client with filter rules that ask for those two files, and
 * with ManifestSessionCheck, which holds the server to them whatever it lists. fetch empties the
 * folder first, then downloads into it. Nothing here verifies the signature.
 */
#include "app/content/manifest_session.h"

#include <string>

#include "app/content/signed_content.h"
#include "app/system/reserved_folder.h"
#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/fs/file.h"
#include "rsync/fs/remove_tree.h"
#include "signing/manifest.h"

namespace launcher {

bool ManifestSessionCheck::allows(const rsync::FileEntry& entry) {
  // Links, folders and negative sizes are turned away before the name counts.
  if (!entry.isRegular() || entry.size < 0) return false;
  if (entry.name == signing::kManifestFileName) return entry.size <= static_cast<int64_t>(signing::kMaxManifestBytes);
  if (entry.name == signing::kSignatureFileName)
    return entry.size <= static_cast<int64_t>(signing::kMaxSignatureFileBytes);
  return false;
}

void ManifestSessionCheck::correct(rsync::FileEntry& entry) {
  // 0x81A4 is octal 100644, a regular file with rw-r--r--, so the mode the server sent has no
  // effect.
  if (entry.isRegular()) entry.mode = 0x81A4;
}

std::unique_ptr<rsync::FileDataCheck> ManifestSessionCheck::startFile(const rsync::FileEntry&) {
  class AnyData : public rsync::FileDataCheck {
   public:
    void update(const uint8_t*, size_t) override {}
    bool matches() override { return true; }
  };
  return std::make_unique<AnyData>();
}

rsync::ClientOptions ManifestSession::withRules(rsync::ClientOptions options, ManifestSessionCheck& check) {
  options.filterRules = manifestOnlyRules();
  // The launcher's own files: in the log, not in the player's lines.
  options.announceFiles = false;
  options.contentCheck = &check;
  return options;
}

// check_ is declared before client_, so it exists when its address goes into the options and is
// destroyed after the client that uses it.
ManifestSession::ManifestSession(rsync::IO* transport, rsync::ClientOptions options)
    : client_(transport, withRules(std::move(options), check_)) {}

void emptyIncomingFolder(rsync::LocalFolder& game) {
  // The result is not looked at; whether kIncomingFolder can be emptied and created decides.
  game.createDirectory(kReservedFolder);
  // Nothing an earlier session left there (a hostile server's files, a
  // signature of another server's) may count for this one.
  if (!rsync::removeTree(game, kIncomingFolder) || !game.createDirectory(kIncomingFolder)) {
    std::string error = rsync::lastErrorText();
    rsync::raiseFatal(rsync::LogRecord("RSYNC_FOLDER", rsync::LOG_FATAL)
                      << "Não foi possível esvaziar a pasta '" << game.displayPath(kIncomingFolder) << "': " << error);
  }
}

void ManifestSession::fetch(rsync::LocalFolder& game) {
  emptyIncomingFolder(game);
  client_.download(rsync::joinPath(game.path(), kIncomingFolder));
}

}  // namespace launcher
