// sign: the manifest of a module's folder, its block list and their
// signatures, written into the folder.
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>

#include "commands.h"
#include "file_io.h"
#include "module_check.h"
#include "module_scan.h"
#include "publisher_keys.h"
#include "signing/block_list.h"
#include "signing/hex.h"
#include "signing/manifest.h"
#include "signing/signature.h"
#include "signing/utc_time.h"

namespace publisher {

namespace {

// Signs a module's folder: one scan yields both the manifest's entries and the block list, each
// becomes text, and the key signs each text. The work runs in a fixed order: arguments, key,
// comparison with the manifest already in the folder, scan, links, then each text parsed back and
// its signature verified. The four files are replaced only after the last of these checks, so a
// check that throws comes before any replacement. Doubts about the release number or a past expiry
// are only warnings on stderr; the other failures are exceptions.
constexpr int64_t kDefaultExpiryDays = 30;
// Far enough for any publication, near enough to stay a valid date.
constexpr int64_t kMaxExpiryDays = 36500;

// Reads a plain decimal number from 1 to max. Refusing a leading zero also refuses "0" itself,
// which lets signCommand use 0 for a release that was not given. On failure value may hold the
// digits read so far ("12x" leaves 12), so it counts only when this returns true.
bool parseCount(const std::string& text, int64_t max, int64_t& value) {
  if (text.empty() || text.size() > 19 || text[0] == '0') return false;
  value = 0;
  for (char c : text) {
    // Tested before the multiplication so that value never passes max or overflows. With max 36500
    // and value 3650, a next digit 1 is refused because 3650 > (36500 - 1) / 10 = 3649, while a 0
    // passes and gives 36500.
    if (c < '0' || c > '9' || value > (max - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Launchers that took a release refuse any lower one, and a player who has
// this one would not be offered the same number again.
void warnUnlessHigherThanBefore(const std::string& folder, int64_t release) {
  std::optional<std::string> text;
  try {
    text = readSmallFile(folder + "/" + std::string(signing::kManifestFileName), signing::kMaxManifestBytes);
  } catch (const std::runtime_error& error) {
    std::cerr << "launcher-publish: warning: the release before is unknown: " << error.what() << "\n";
    return;
  }
  // No manifest in the folder yet, so there is nothing to compare with and no warning.
  if (!text) return;
  signing::Manifest before;
  std::string problem;
  if (!signing::parseManifest(*text, before, problem)) {
    std::cerr << "launcher-publish: warning: the release before is unknown: the folder's manifest does not read ("
              << problem << ")\n";
    return;
  }
  // An equal number warns too: after release 7, signing 7 again warns and 8 does not.
  if (release <= before.release) {
    std::cerr << "launcher-publish: warning: release " << release << " is not higher than release " << before.release
              << " of the manifest already in " << folder
              << "; each publication needs a higher number (launchers refuse a lower one)\n";
  }
}

// A link out of the module would reach the player's own files once made
// in the game folder: signed only when the publisher insists.
void checkLinksOut(const std::vector<signing::ManifestEntry>& entries, bool allowLinksOut) {
  // Each link is printed before the throw below, so one run shows the publisher all that must
  // change.
  const std::vector<std::string> links = linksOutOfModule(entries);
  for (const std::string& link : links) {
    if (allowLinksOut) {
      std::cerr << "launcher-publish: warning: link leaves the module: " << link
                << "; signed (--allow-links-out), but launchers refuse a manifest that lists it\n";
    } else {
      std::cerr << "launcher-publish: link leaves the module: " << link << "\n";
    }
  }
  if (links.empty() || allowLinksOut) return;
  throw std::runtime_error("not signed: " + std::to_string(links.size()) +
                           (links.size() == 1 ? " link leaves" : " links leave") +
                           " the module (an absolute target, or one above the module's folder); launchers refuse "
                           "such links: make them relative inside the module, or give --allow-links-out");
}

}  // namespace

int signCommand(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  int64_t release = 0;
  int64_t expiryDays = kDefaultExpiryDays;
  // -1 stands for "no --expires-at". A time given there wins over --expires-days, whichever comes
  // first on the command line.
  int64_t expiresAt = -1;
  bool allowLinksOut = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--allow-links-out") {
      allowLinksOut = true;
    } else if (args[i] == "--release" || args[i] == "--expires-days") {
      if (i + 1 == args.size()) throw UsageError(args[i] + " needs a value");
      bool isRelease = args[i] == "--release";
      // Bound to the variable the option sets, so both options share one parse and differ only in
      // their ceiling and message.
      int64_t& value = isRelease ? release : expiryDays;
      if (!parseCount(args[i + 1], isRelease ? std::numeric_limits<int64_t>::max() : kMaxExpiryDays, value)) {
        throw UsageError(isRelease ? "--release takes a number from 1 to 2^63-1"
                                   : "--expires-days takes a number from 1 to " + std::to_string(kMaxExpiryDays));
      }
      ++i;
    } else if (args[i] == "--expires-at") {
      if (i + 1 == args.size() || !signing::parseUtcTime(args[i + 1], expiresAt)) {
        throw UsageError("--expires-at takes a time as YYYY-MM-DDTHH:MM:SSZ");
      }
      ++i;
    } else if (args[i].starts_with("--")) {
      throw UsageError("unknown option " + args[i]);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) throw UsageError("sign takes a module folder and a private key file");
  if (release == 0) throw UsageError("sign needs --release");
  const std::string& folder = positional[0];

  SigningKey key = SigningKey::load(positional[1]);
  // Read once, so the test for a past expiry and the computed expiry start from the same moment.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (expiresAt >= 0 && expiresAt <= now) {
    std::cerr << "launcher-publish: warning: the expiry " << signing::formatUtcTime(expiresAt)
              << " is already past; every launcher refuses this manifest\n";
  }
  // Must run before the manifest is replaced below, or the new release would be compared with
  // itself.
  warnUnlessHigherThanBefore(folder, release);

  signing::Manifest manifest;
  manifest.release = release;
  // Days become seconds: the default 30 days add 2592000. The product is 64-bit, which the largest
  // value, 36500 days or 3153600000 seconds, needs.
  manifest.expiresAt = expiresAt >= 0 ? expiresAt : now + expiryDays * 86400;
  signing::BlockList blocks;
  manifest.entries = scanModule(folder, blocks);
  if (manifest.entries.size() > signing::kMaxManifestEntries) {
    throw std::runtime_error(folder + ": more than " + std::to_string(signing::kMaxManifestEntries) + " entries");
  }
  checkLinksOut(manifest.entries, allowLinksOut);
  // These exact bytes are checked, signed and written. Building the text again after signing could
  // break the signature.
  std::string text = signing::writeManifest(manifest);

  // What the launcher will read: refuse to publish anything it would refuse.
  signing::Manifest check;
  std::string problem;
  // With --allow-links-out the parse must accept such links, or it would refuse what checkLinksOut
  // has just let through.
  if (!signing::parseManifest(text, check, problem,
                              allowLinksOut ? signing::LinksOut::kAccept : signing::LinksOut::kRefuse)) {
    throw std::runtime_error("the manifest would be refused by the launcher: " + problem);
  }
  std::string signature = key.sign(text);
  // Verified with the public half of the same key, so a bad signature stops here and not at the
  // players.
  if (!signing::verifySignature(key.publicKey(), text, signature)) {
    throw std::runtime_error("the signature made does not verify");
  }
  const std::string blocksText = signing::writeBlockList(blocks);
  signing::BlockList blocksCheck;
  if (!signing::parseBlockList(blocksText, blocksCheck, problem)) {
    throw std::runtime_error("the block list would be refused by the launcher: " + problem);
  }
  std::string blocksSignature = key.sign(blocksText);
  if (!signing::verifySignature(key.publicKey(), blocksText, blocksSignature)) {
    throw std::runtime_error("the signature of the block list does not verify");
  }
  // The block list before the manifest: a reader that finds the new
  // manifest finds the block list that goes with it.
  replaceFile(folder, signing::kBlockListFileName, blocksText);
  replaceFile(folder, signing::kBlockListSignatureFileName, signing::writeSignatureFile(blocksSignature));
  replaceFile(folder, signing::kManifestFileName, text);
  replaceFile(folder, signing::kSignatureFileName, signing::writeSignatureFile(signature));

  signing::PublicKey point = key.publicKey();
  std::cout << "Signed " << manifest.entries.size() << " entries of " << folder << " as release " << release
            << ", valid until " << signing::formatUtcTime(manifest.expiresAt) << "\n"
            << "Public key: " << signing::toHex(point.data(), point.size()) << "\n";
  return 0;
}

}  // namespace publisher
