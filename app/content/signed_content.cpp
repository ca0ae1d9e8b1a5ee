/*
 * Decides whether a signed manifest may be used, and whether files on disk and files arriving from
 * a server match it. A manifest passes signature, expiry and release checks in that order before
 * it is stored in the accepted state. Its entries then drive two paths: verifyFiles and
 * checkOtherEntries sort local entries into a ContentVerdict, while ManifestCheck filters what a
 * server offers and hashes what it sends. afterUpdate joins both, taking the files installed since
 * out of the earlier verdict. The VerifiedFiles record passed between these steps spares a file
 * that was hashed before from being read again.
 */
#include "app/content/signed_content.h"

#include <chrono>
#include <string_view>

#include "app/content/accepted_state.h"
#include "app/system/reserved_folder.h"
#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/fs/file.h"
#include "rsync/fs/folder_files.h"
#include "rsync/list/local_index.h"
#include "signing/block_list.h"
#include "signing/sha256.h"
#include "signing/utc_time.h"

namespace launcher {

namespace {

// The whole file, when it is a plain file of at most limit bytes.
bool readWhole(rsync::LocalFolder& folder, const std::string& name, size_t limit, std::string& contents) {
  // The size is compared again after the read, so contents longer than limit count as a failure
  // whatever the read itself reported.
  return rsync::readWholeFile(folder, name, limit, contents) && contents.size() <= limit;
}

// Must not return: acceptManifest carries on after each call as if that check had passed.
[[noreturn]] void refuseManifest(const std::string& reason) {
  rsync::raiseFatal("RSYNC_MANIFEST", "Conteúdo recusado: " + reason);
}

class Sha256Check : public rsync::FileDataCheck {
 public:
  explicit Sha256Check(const signing::ManifestEntry& expected) : expected_(expected) {}
  void update(const uint8_t* data, size_t length) override {
    sha256_.update(data, length);
    size_ += static_cast<int64_t>(length);
  }
  // Meant as the last call on the object, after the final update, because it finishes the running
  // hash. Both the byte count and the digest must agree.
  bool matches() override {
    Sha256Digest got;
    sha256_.finish(got.data());
    return size_ == expected_.size && got == expected_.sha256;
  }

 private:
  // Held by reference, so the manifest that owns the entry has to outlive the check.
  const signing::ManifestEntry& expected_;
  signing::Sha256 sha256_;
  int64_t size_ = 0;
};

// The SHA-256 of a plain file; false when it cannot be read to its end.
bool hashFile(rsync::LocalFolder& folder, const std::string& name, Sha256Digest& sha256) {
  rsync::File file;
  if (!folder.openForReading(name, file, false)) return false;
  signing::Sha256 hash;
  std::vector<uint8_t> buffer(256 * 1024);
  while (int32_t n = file.read(buffer.data(), static_cast<int32_t>(buffer.size()))) {
    hash.update(buffer.data(), static_cast<size_t>(n));
  }
  // The loop ends on a read of 0, which alone does not tell the end of the file from an error;
  // only a file that is still open counts as read to its end.
  if (!file.isOpen()) return false;
  hash.finish(sha256.data());
  return true;
}

}  // namespace

// An empty optional means success, so callers negate the result to ask whether the manifest holds.
// On a failure manifest must not be used.
std::optional<std::string> checkSigned(const std::string& text, const std::string& signatureText,
                                       const signing::PublicKey& key, signing::Manifest& manifest) {
  std::string signature, error;
  if (text.empty() || signatureText.empty()) return "o manifesto assinado não foi encontrado";
  if (!signing::parseSignatureFile(signatureText, signature, error) ||
      !signing::verifySignature(key, text, signature)) {
    return "a assinatura do manifesto não confere";
  }
  // Parsing comes after the signature check, so the parser only sees text that was signed with
  // key.
  if (!signing::parseManifest(text, manifest, error)) return "manifesto inválido (" + error + ")";
  return std::nullopt;
}

// The tests run from cheap to costly: with a listed size of 1000 and a stamp of 999, the file is
// not even opened. The second stamp has to be taken after the hashing, or a write during the read
// would go unnoticed.
bool fileHolds(rsync::LocalFolder& game, const signing::ManifestEntry& entry, const rsync::FileStamp& stamp) {
  Sha256Digest sha256;
  rsync::FileStamp after;
  // A file that changed while it was read proves nothing.
  return stamp.size == entry.size && hashFile(game, entry.name, sha256) && sha256 == entry.sha256 &&
         game.stamp(entry.name, after) && after == stamp;
}

std::string incomingPath(std::string_view name) { return std::string(kIncomingFolder) + "/" + std::string(name); }

// rsync applies the first rule that matches, so both includes must stand before "- *". The leading
// slash ties them to the root of the transfer; a file of the same name in a subfolder is excluded.
std::vector<std::string> manifestOnlyRules() {
  return {"+ /" + std::string(signing::kManifestFileName), "+ /" + std::string(signing::kSignatureFileName), "- *"};
}

signing::Manifest acceptManifest(rsync::LocalFolder& game, const signing::PublicKey& key, int64_t now) {
  std::string text, signatureText;
  signing::Manifest manifest;
  if (!readWhole(game, incomingPath(signing::kManifestFileName), signing::kMaxManifestBytes, text) ||
      !readWhole(game, incomingPath(signing::kSignatureFileName), signing::kMaxSignatureFileBytes, signatureText)) {
    // If either file cannot be read, the text is emptied, so checkSigned reports a manifest that
    // was not found rather than a bad signature.
    text.clear();
  }
  if (auto problem = checkSigned(text, signatureText, key, manifest)) refuseManifest(*problem);
  // The expiry second itself is already too late: with expiresAt 1000, a manifest passes at 999
  // and is refused at 1000.
  if (manifest.expiresAt <= now) {
    refuseManifest("o manifesto expirou em " + signing::formatUtcTime(manifest.expiresAt));
  }
  // The highest release ever accepted holds even when the state kept with
  // it no longer verifies: then nothing older is taken.
  AcceptedState accepted = readAcceptedState(game);
  // Only a strictly lower release is refused: after release 7, 6 fails while 7 and 8 go on.
  if (manifest.release < accepted.highestRelease) {
    refuseManifest("o servidor oferece a versão " + std::to_string(manifest.release) + ", anterior à versão " +
                   std::to_string(accepted.highestRelease) + " já instalada");
  }
  // The usual run: the release already accepted, kept as it is.
  if (!accepted.fromLegacyFiles && accepted.manifestText == text && accepted.signatureText == signatureText) {
    // Returning before the write leaves the stored state untouched, including a replaced manifest
    // that still waits for its removal.
    return manifest;
  }
  // The files the accepted manifest drops go once an update under it has
  // gone through; until then the one it replaces stays beside it. One that
  // was waiting already stays: its files are still in place.
  AcceptedState next{manifest.release, signatureText, text, accepted.replacedSignatureText,
                     accepted.replacedManifestText};
  // Suppose release 5 was accepted, then 6, and the update to 6 failed: when 7 arrives, 5 is still
  // the replaced manifest and is kept. With none waiting, the manifest accepted until now takes
  // the place.
  if (next.replacedManifestText.empty()) {
    next.replacedSignatureText = accepted.signatureText;
    next.replacedManifestText = accepted.manifestText;
  }
  // A failed write is only logged; this update still runs under the new manifest.
  if (!writeAcceptedState(game, next)) {
    RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_MANIFEST")
        << "Não foi possível guardar o manifesto aceito em '" << game.displayPath(kAcceptedStatePath) << "'";
  }
  return manifest;
}

// Expiry is not looked at here; a caller that cares has to compare expiresAt itself.
bool lastAcceptedManifest(rsync::LocalFolder& game, const signing::PublicKey& key, signing::Manifest& manifest) {
  AcceptedState accepted = readAcceptedState(game);
  return !checkSigned(accepted.manifestText, accepted.signatureText, key, manifest);
}

ContentVerdict verifyFiles(rsync::LocalFolder& game, const signing::Manifest& manifest, VerifiedFiles& record) {
  ContentVerdict verdict;
  for (const signing::ManifestEntry& entry : manifest.entries) {
    // The launcher's own folder is never taken from a module.
    if (entry.kind != signing::EntryKind::kFile || rsync::isReservedName(entry.name, kReservedFolder)) continue;
    // After a cancel nothing more is read, and nothing unread is trusted.
    if (rsync::cancelRequested.load() != 0) {
      // The loop goes on instead of stopping, so that each remaining file lands in wrong. Leaving
      // early would let a half-finished check pass as a verdict that holds.
      verdict.wrong.push_back(entry.name);
      continue;
    }
    rsync::FileStamp stamp;
    // Without a stamp, inspect tells the two cases apart: something else under that name is wrong,
    // nothing at all is missing. The record drops the name either way.
    if (!game.stamp(entry.name, stamp)) {
      rsync::EntryInfo info;
      (game.inspect(entry.name, info) == rsync::Lookup::kFound ? verdict.wrong : verdict.missing).push_back(entry.name);
      record.forget(entry.name);
      continue;
    }
    if (record.vouchesFor(entry.name, stamp, entry.sha256)) continue;
    if (fileHolds(game, entry, stamp)) {
      // fileHolds has just seen the same stamp before and after the read, so the stamp recorded
      // here belongs to the data that was hashed.
      record.record(entry.name, stamp, entry.sha256);
    } else {
      record.forget(entry.name);
      verdict.wrong.push_back(entry.name);
    }
  }
  return verdict;
}

// Adds to verdict without clearing it, so that it can follow verifyFiles on the same object.
void checkOtherEntries(rsync::LocalFolder& game, const signing::Manifest& manifest, ContentVerdict& verdict) {
  for (const signing::ManifestEntry& entry : manifest.entries) {
    if (rsync::isReservedName(entry.name, kReservedFolder)) continue;
    rsync::EntryInfo info;
    bool found = game.inspect(entry.name, info) == rsync::Lookup::kFound;
    bool holds = false;
    switch (entry.kind) {
      case signing::EntryKind::kDirectory:
        holds = found && info.isDirectory();
        break;
      case signing::EntryKind::kLink: {
        std::string target;
        holds = found && info.isSymlink() && game.readLinkTarget(entry.name, target) && target == entry.target;
        break;
      }
      case signing::EntryKind::kFile:
        // The data is verifyFiles' business; a mode that cannot be set is
        // a file that does not hold.
        if (found && info.isRegular() && !game.applyMode(entry.name, 0x8000 | entry.mode)) {
          verdict.wrong.push_back(entry.name);
        }
        // Goes straight to the next entry. holds is still false for a file, so a break would
        // report each listed file below.
        continue;
    }
    if (!holds) (found ? verdict.wrong : verdict.missing).push_back(entry.name);
  }
}

// With a and b wrong before and only a installed since, b alone stays wrong. Nothing is hashed
// here.
ContentVerdict afterUpdate(rsync::LocalFolder& game, const signing::Manifest& manifest, const ContentVerdict& before,
                           const std::unordered_set<std::string>& installed, VerifiedFiles& record) {
  ContentVerdict after;
  for (const std::string& name : before.wrong) {
    if (!installed.contains(name)) after.wrong.push_back(name);
  }
  for (const std::string& name : before.missing) {
    if (!installed.contains(name)) after.missing.push_back(name);
  }
  // First, since a mode set changes the stamps recorded below.
  checkOtherEntries(game, manifest, after);
  for (const std::string& name : installed) {
    const signing::ManifestEntry* entry = manifest.find(name);
    rsync::FileStamp stamp;
    if (entry != nullptr && game.stamp(name, stamp)) {
      record.record(name, stamp, entry->sha256);
    } else {
      // An installed name that has no stamp or is not in the manifest keeps the verdict from
      // holding.
      after.missing.push_back(name);
    }
  }
  return after;
}

// Gives the count and the first name of each list. A verdict that holds yields an empty text,
// which installedContentProblem returns as "no problem".
std::string describeVerdict(const ContentVerdict& verdict) {
  std::string text;
  if (!verdict.wrong.empty()) {
    text = std::to_string(verdict.wrong.size()) + " arquivo(s) do jogo não conferem com o manifesto assinado ('" +
           verdict.wrong.front() + "')";
  }
  if (!verdict.missing.empty()) {
    text += (text.empty() ? "" : "; ") + std::to_string(verdict.missing.size()) +
            " arquivo(s) do manifesto assinado ausentes ('" + verdict.missing.front() + "')";
  }
  return text;
}

std::string installedContentProblem(const std::string& folder, const signing::PublicKey& key) {
  std::unique_ptr<rsync::LocalFolder> game = rsync::openLocalFolder(folder);
  signing::Manifest manifest;
  if (!game || !lastAcceptedManifest(*game, key, manifest)) {
    return "nenhum manifesto assinado foi aceito ainda, e o conteúdo do jogo não pôde ser verificado";
  }
  // Without a server the last accepted manifest still decides, also after
  // its expiry; the player is told.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  if (manifest.expiresAt <= now.count()) {
    RSYNC_LOG(rsync::LOG_INFO, "RSYNC_CONTENT")
        << "O conteúdo instalado é da versão " << manifest.release << ", cujo manifesto expirou em "
        << signing::formatUtcTime(manifest.expiresAt);
  }
  VerifiedFiles verified;
  verified.load(*game);
  ContentVerdict verdict = verifyFiles(*game, manifest, verified);
  checkOtherEntries(*game, manifest, verdict);
  // Saved whatever the verdict says, so that the files that did match keep their record even when
  // others fail.
  verified.save(*game);
  return describeVerdict(verdict);
}

bool ManifestCheck::allows(const rsync::FileEntry& entry) {
  std::string_view name = entry.name;
  // A folder offered as "data/" is looked up as "data".
  if (entry.isDirectory() && name.ends_with('/')) name.remove_suffix(1);
  // The publisher's own files, never the game's.
  if (name == signing::kManifestFileName || name == signing::kSignatureFileName ||
      name == signing::kBlockListFileName || name == signing::kBlockListSignatureFileName) {
    return false;
  }
  const signing::ManifestEntry* listed = manifest_.find(name);
  const char* problem = nullptr;
  if (listed == nullptr) {
    problem = "não consta do manifesto assinado";
  } else if (entry.isDirectory() ? listed->kind != signing::EntryKind::kDirectory
             : entry.isSymlink()
                 ? listed->kind != signing::EntryKind::kLink || entry.linkTarget.value_or("") != listed->target
                 : listed->kind != signing::EntryKind::kFile || !entry.isRegular() || entry.size != listed->size) {
    // A file listed with 100 bytes but offered with 120 is refused on its size alone. One with the
    // right size passes here, and its data is judged by the check from startFile. A link without a
    // target is compared as if its target were empty.
    problem = "difere do manifesto assinado";
  }
  if (problem == nullptr) return true;
  RSYNC_LOG_KIND(rsync::LOG_ERROR, "RSYNC_CONTENT", rsync::LogKind::kRefusedName)
      << "Ignorado '" << std::string(name) << "': " << problem;
  return false;
}

void ManifestCheck::correct(rsync::FileEntry& entry) {
  const signing::ManifestEntry* listed = manifest_.find(entry.name);
  if (listed != nullptr && listed->kind == signing::EntryKind::kFile && entry.isRegular()) {
    entry.mode = 0x8000 | listed->mode;
  }
}

// The first call blocks until the verdict on the local files is ready, then copies its wrong names
// into a set that later calls reuse. An exception thrown while that verdict was made comes out
// here.
bool ManifestCheck::mustFetch(const rsync::FileEntry& entry) {
  if (!wrong_) {
    const ContentVerdict& before = before_.get();
    wrong_.emplace(before.wrong.begin(), before.wrong.end());
  }
  return wrong_->contains(entry.name);
}

std::unique_ptr<rsync::FileDataCheck> ManifestCheck::startFile(const rsync::FileEntry& entry) {
  // allows() lets only listed files through; anything else matches nothing.
  static const signing::ManifestEntry kNothing = [] {
    signing::ManifestEntry nothing;
    // Sha256Check counts up from 0, so its size can never equal -1 and even an empty file fails to
    // match. The entry is static because the check keeps a reference to it.
    nothing.size = -1;
    return nothing;
  }();
  const signing::ManifestEntry* listed = manifest_.find(entry.name);
  return std::make_unique<Sha256Check>(listed != nullptr ? *listed : kNothing);
}

}  // namespace launcher
