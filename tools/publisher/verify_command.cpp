// verify: a signed module's folder checked as a launcher would check it,
// before it is published, with its block list when it has one.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>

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

// A signature that ends this soon leaves too little time to sign again and
// let the mirrors copy it.
constexpr int64_t kExpiryWarningDays = 7;

// The key the launchers of this build carry (LAUNCHER_PUBLIC_KEY), empty
// when it has none.
constexpr std::string_view kBuiltInKey = PUBLISHER_BUILT_IN_KEY;

// The report: what was found, each problem counted (links out among them).
struct Report {
  int problems = 0;
  int linksOut = 0;

  void note(const std::string& line) { std::cout << line << "\n"; }
  void problem(const std::string& line) {
    ++problems;
    note(line);
  }
};

// The key to verify with and how to name it; nullopt when there is none.
std::optional<signing::PublicKey> chooseKey(const std::vector<std::string>& args, std::string& source) {
  signing::PublicKey key;
  if (args.size() == 2) {
    source = "the key in " + args[1];
    return readPublicKeyFile(args[1]);
  }
  source = "the key built into launcher-publish";
  if (!kBuiltInKey.empty() && signing::parsePublicKey(kBuiltInKey, key)) return key;
  return std::nullopt;
}

// Whether the signature file sigName holds key's signature of signedText;
// what says "signature" for the manifest's, "block list signature" for the
// block list's.
void checkSignature(const std::string& folder, const std::vector<std::string>& args, std::string_view sigName,
                    const std::string& signedText, const std::string& what, Report& report) {
  const bool manifest = sigName == signing::kSignatureFileName;
  const std::string path = folder + "/" + std::string(sigName);
  std::optional<std::string> file = readSmallFile(path, signing::kMaxSignatureFileBytes);
  if (!file) {
    report.problem("missing: " + std::string(sigName) + " (sign the folder)");
    return;
  }
  std::string source;
  std::optional<signing::PublicKey> key = chooseKey(args, source);
  if (!key) {
    // Said once, for the manifest.
    if (manifest) {
      report.problem(
          "signature: not checked: give the public key file (this launcher-publish was built without "
          "LAUNCHER_PUBLIC_KEY)");
    }
    return;
  }
  std::string signature, error;
  if (!signing::parseSignatureFile(*file, signature, error)) {
    report.problem(what + ": " + std::string(sigName) + " does not read: " + error);
  } else if (!signing::verifySignature(*key, signedText, signature)) {
    report.problem(what + ": does not verify with " + source + "; launchers built with that key refuse this " +
                   (manifest ? "manifest" : "block list"));
  } else {
    report.note(what + ": good, with " + source);
  }
}

// The block list against the manifest and the indexes of the files found
// (built, from the scan).
void checkBlockList(const std::string& folder, const std::vector<std::string>& args, const signing::Manifest& manifest,
                    const signing::BlockList& built, Report& report) {
  std::optional<std::string> text =
      readSmallFile(folder + "/" + std::string(signing::kBlockListFileName), signing::kMaxBlockListBytes);
  if (!text) {
    // Modules signed before block lists existed still serve the daemons.
    report.note("warning: no block list (" + std::string(signing::kBlockListFileName) +
                "): sign the folder again before serving it over HTTP");
    return;
  }
  checkSignature(folder, args, signing::kBlockListSignatureFileName, *text, "block list signature", report);
  signing::BlockList listed;
  std::string error;
  if (!signing::parseBlockList(*text, listed, error)) {
    report.problem("block list: refused by the launcher: " + error);
    return;
  }
  const int before = report.problems;
  std::set<std::array<uint8_t, signing::kSha256Length>> contents;
  for (const signing::ManifestEntry& entry : manifest.entries) {
    if (entry.kind != signing::EntryKind::kFile || !contents.insert(entry.sha256).second) continue;
    const signing::BlockListEntry* line = listed.find(entry.sha256);
    const signing::BlockListEntry* found = built.find(entry.sha256);
    if (line == nullptr) {
      report.problem("block list: no index for " + displayName(entry.name));
    } else if (found != nullptr && !(*found == *line)) {
      // A file whose content differs is reported above; this one has the
      // listed content and another index.
      report.problem("block list: the index listed for " + displayName(entry.name) + " does not match the file");
    }
  }
  for (const signing::BlockListEntry& line : listed.entries) {
    if (contents.count(line.fileSha256) == 0) {
      report.problem("block list: lists " + signing::toHex(line.fileSha256.data(), line.fileSha256.size()) +
                     ", the content of no file of the manifest");
    }
  }
  if (report.problems == before) report.note("block list: " + std::to_string(listed.entries.size()) + " indexes");
}

void checkExpiry(const signing::Manifest& manifest, Report& report) {
  const int64_t left = manifest.expiresAt - static_cast<int64_t>(std::time(nullptr));
  const std::string at = signing::formatUtcTime(manifest.expiresAt);
  if (left <= 0) {
    report.problem("expired: the signature ended at " + at +
                   "; launchers refuse it and new players cannot start: sign again");
  } else if (left < kExpiryWarningDays * 86400) {
    const int64_t days = left / 86400;
    const std::string when = days == 0 ? "less than a day" : std::to_string(days) + (days == 1 ? " day" : " days");
    report.note("warning: the signature ends in " + when + " (" + at +
                "); sign again before then, or new players cannot start");
  }
}

}  // namespace

int verifyCommand(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.starts_with("--")) throw UsageError("unknown option " + arg);
  }
  if (args.empty() || args.size() > 2) throw UsageError("verify takes a module folder and, maybe, a public key file");
  const std::string& folder = args[0];
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) throw std::runtime_error(folder + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) throw std::runtime_error(folder + ": not a folder");
  Report report;

  std::optional<std::string> text =
      readSmallFile(folder + "/" + std::string(signing::kManifestFileName), signing::kMaxManifestBytes);
  signing::Manifest manifest;
  std::string error;
  if (!text) {
    report.problem("missing: " + std::string(signing::kManifestFileName) + " (sign the folder)");
  } else {
    checkSignature(folder, args, signing::kSignatureFileName, *text, "signature", report);
    // Read with its links out, so that each one is named and the folder
    // still compared.
    if (!signing::parseManifest(*text, manifest, error, signing::LinksOut::kAccept)) {
      report.problem("manifest: refused by the launcher: " + error);
    } else {
      report.note("release " + std::to_string(manifest.release) + ", " + std::to_string(manifest.entries.size()) +
                  " entries, valid until " + signing::formatUtcTime(manifest.expiresAt));
      checkExpiry(manifest, report);
      for (const std::string& link : linksOutOfModule(manifest.entries)) {
        ++report.linksOut;
        report.problem("link leaves the module: " + link + "; launchers refuse a manifest that lists it");
      }
    }
  }

  // The folder against the manifest, when there is one to compare with.
  if (!text || !error.empty()) {
    std::cout << "NOT VERIFIED: " << folder << " has no manifest that a launcher reads\n";
    return 1;
  }
  std::vector<ScanProblem> unlistable;
  signing::BlockList built;
  std::vector<signing::ManifestEntry> found = scanModule(folder, unlistable, built);
  for (const ScanProblem& problem : unlistable) {
    report.problem("cannot be listed: " + displayName(problem.name) + " (" + problem.reason + ")");
  }
  for (const std::string& line : compareWithManifest(manifest.entries, found)) report.problem(line);
  checkBlockList(folder, args, manifest, built, report);

  if (report.problems > 0 && report.problems == report.linksOut) {
    std::cout << "NOT VERIFIED: " << folder << " matches its signed manifest, but " << report.linksOut
              << (report.linksOut == 1 ? " link leaves" : " links leave")
              << " the module and launchers refuse it; do not publish it\n";
    return 1;
  }
  if (report.problems > 0) {
    std::cout << "NOT VERIFIED: " << report.problems << (report.problems == 1 ? " problem" : " problems") << " in "
              << folder << "; do not publish it\n";
    return 1;
  }
  std::cout << "verified: " << folder << " matches its signed manifest\n";
  return 0;
}

}  // namespace publisher
