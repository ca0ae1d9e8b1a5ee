// How a module's folder differs from its manifest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "signing/manifest.h"

namespace publisher {

// One line per difference between the entries the manifest lists and
// those found in the folder (both sorted by name, as scanModule gives
// them), in name order:
//   "missing: NAME"      listed, not in the folder
//   "not listed: NAME"   in the folder, not listed
//   "changed: NAME (WHAT)" where WHAT says what differs, as in
//     "a directory, listed as a file", "size 3, listed as 4",
//     "content", "mode 0600, listed as 0644" or
//     "link to b, listed as link to a" (several joined with "; ").
// Names as displayName shows them. Empty when the folder matches.
std::vector<std::string> compareWithManifest(const std::vector<signing::ManifestEntry>& listed,
                                             const std::vector<signing::ManifestEntry>& found);

// "NAME -> TARGET", both as displayName shows them, for each link of
// entries whose target leaves the module (signing::linkTargetLeavesModule),
// in entries' order. Launchers refuse a manifest that lists one.
std::vector<std::string> linksOutOfModule(const std::vector<signing::ManifestEntry>& entries);

// name with each control byte as %XX, so that one difference stays one
// line.
std::string displayName(std::string_view name);

}  // namespace publisher
