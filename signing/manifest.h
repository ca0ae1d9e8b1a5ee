// The signed manifest of a module: every entry of the module's folder with
// its kind, size, SHA-256 and permission bits, and the release it belongs
// to. The publisher writes it as "morvenly-manifest.txt" at the module's
// root, its detached signature beside it as "morvenly-manifest.sig".
//
// The text is UTF-8, each line ending in "\n" (the last one too; a CR is
// refused wherever it appears), fields separated by exactly one space:
//
//   morvenly-manifest 1
//   release 42
//   expires 2027-01-13T00:00:00Z
//   d - - 755 data
//   f 1234 <64 lowercase hex of the SHA-256> 644 data/x.pak
//   l - - 777 link/name target/of%20link
//
// Entry fields: kind (f file, d directory, l symbolic link), size (decimal
// for f, "-" otherwise), SHA-256 (f only), mode (octal, at most 07777),
// the name relative to the module's root and, for l only, the link's
// target, which stays inside the module (linkTargetLeavesModule). Numbers
// have no sign and no leading zero (a mode may have up to four octal
// digits, leading zeros included). Names and targets are percent-encoded:
// bytes below 0x21, 0x7F and '%' as "%XX" with uppercase hex, every other
// byte as is; any other escape is refused, so a manifest has one spelling.
// Entries are sorted by name in byte order, each name once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signing/sha256.h"
#include "signing/signature.h"

namespace signing {

inline constexpr std::string_view kManifestFileName = "morvenly-manifest.txt";
inline constexpr std::string_view kSignatureFileName = "morvenly-manifest.sig";

constexpr int kManifestFormatVersion = 1;
// Bounds on what the launcher accepts (and the publisher writes).
constexpr size_t kMaxManifestBytes = 64 * 1024 * 1024;
constexpr size_t kMaxManifestEntries = 1'000'000;
constexpr size_t kMaxManifestLineBytes = 10'000;  // without its "\n"
constexpr size_t kMaxEntryNameBytes = 4096;       // decoded
constexpr size_t kMaxLinkTargetBytes = 4096;      // decoded
constexpr uint32_t kMaxEntryMode = 07777;
// The signature file is one short line; more is not one.
constexpr size_t kMaxSignatureFileBytes = 1024;

enum class EntryKind : char { kFile = 'f', kDirectory = 'd', kLink = 'l' };

struct ManifestEntry {
  EntryKind kind = EntryKind::kFile;
  int64_t size = 0;                             // files only, else 0
  std::array<uint8_t, kSha256Length> sha256{};  // files only, else zeros
  uint32_t mode = 0;                            // permission bits, <= kMaxEntryMode
  std::string name;                             // relative, '/' between components
  std::string target;                           // links only, else empty

  bool operator==(const ManifestEntry&) const = default;
};

struct Manifest {
  int formatVersion = kManifestFormatVersion;
  int64_t release = 0;                 // 1 .. 2^63-1, grows with each publication
  int64_t expiresAt = 0;               // Unix seconds, UTC
  std::vector<ManifestEntry> entries;  // sorted by name, as parsed

  // The entry of that name, or nullptr; entries must be sorted.
  const ManifestEntry* find(std::string_view name) const;
};

// Whether name may be an entry's name: not empty, at most
// kMaxEntryNameBytes, relative, no empty, "." or ".." component, no
// backslash and no NUL. The module's root itself is not an entry.
bool isSafeEntryName(std::string_view name);

// Whether a link named linkName (an entry name, as isSafeEntryName takes
// it) with this target reaches outside the module's folder, read as the
// least forgiving of both systems would: the target is absolute (starts
// with '/' or a backslash, or with a drive letter and ':', "C:x" too), or
// its components, split at '/' and at backslashes and resolved lexically
// from linkName's folder, go above the module's root at any point (even to
// come back). "." and empty components stay; a component of dots and
// spaces alone with two dots or more (Windows drops trailing dots and
// spaces) goes up one folder. Other links on the way are not followed. An
// empty target does not leave (the manifest refuses it as malformed).
bool linkTargetLeavesModule(std::string_view linkName, std::string_view target);

// Whether parseManifest accepts a link whose target leaves the module.
// Launchers never do; the publisher's tool reads such a manifest to report
// on it.
enum class LinksOut { kRefuse, kAccept };

// Reads a whole manifest file. On a malformed one: false, out unspecified,
// and error says where and what in Portuguese, for the player
// ("linha 7 do manifesto: nome inválido"; a link whose target leaves the
// module, unless linksOut accepts it: "linha 7 do manifesto: link aponta
// para fora da pasta do jogo"). Beyond the bounds above it stops without
// reading the rest. Never raises on any input.
bool parseManifest(std::string_view text, Manifest& out, std::string& error, LinksOut linksOut = LinksOut::kRefuse);

// The manifest's text, entries sorted by name whatever their order in
// manifest. The caller gives what parseManifest would accept (safe unique
// names, bounds, a release and a time that fit); the publisher parses the
// result again before it signs it.
std::string writeManifest(const Manifest& manifest);

// The signature file: one line "ecdsa-p256-sha256 <128 lowercase hex of
// r||s>\n". On success signature holds the kSignatureLength raw bytes; on
// anything else false and error in Portuguese.
bool parseSignatureFile(std::string_view text, std::string& signature, std::string& error);
// signature: kSignatureLength raw bytes.
std::string writeSignatureFile(std::string_view signature);

}  // namespace signing
