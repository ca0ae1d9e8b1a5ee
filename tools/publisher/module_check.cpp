/*
 * Compares two lists of manifest entries by walking them side by side, as in a merge, and turns
 * what differs into lines of text. Each name yields at most one line, with all its differences
 * gathered in it. Both lists must be sorted by name in the order of std::string's operator<;
 * otherwise an entry present in both could be reported as missing and as not listed. Names and
 * link targets pass through displayName before they enter a line.
 */
#include "module_check.h"

#include <cstdio>

#include "rsync/base/text.h"

namespace publisher {

namespace {

std::string kindName(signing::EntryKind kind) {
  switch (kind) {
    case signing::EntryKind::kFile:
      return "a file";
    case signing::EntryKind::kDirectory:
      return "a directory";
    case signing::EntryKind::kLink:
      return "a symbolic link";
  }
  return "an entry";
}

std::string octal(uint32_t mode) {
  char text[8];
  // At least four digits with leading zeros: 420 becomes "0644". A value too long for the buffer
  // is cut, not written past its end.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// What differs between two entries of one name; empty when nothing does.
std::string differences(const signing::ManifestEntry& listed, const signing::ManifestEntry& found) {
  // Another kind: its size, hash or target say nothing more.
  if (listed.kind != found.kind) return kindName(found.kind) + ", listed as " + kindName(listed.kind);
  std::vector<std::string> parts;
  // Different sizes already mean different content, so the hash is compared only when the sizes
  // are equal and "content" never appears beside a size.
  if (listed.size != found.size) {
    parts.push_back("size " + std::to_string(found.size) + ", listed as " + std::to_string(listed.size));
  } else if (listed.sha256 != found.sha256) {
    parts.push_back("content");
  }
  if (listed.mode != found.mode) parts.push_back("mode " + octal(found.mode) + ", listed as " + octal(listed.mode));
  if (listed.target != found.target) {
    parts.push_back("link to " + displayName(found.target) + ", listed as link to " + displayName(listed.target));
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

std::vector<std::string> compareWithManifest(const std::vector<signing::ManifestEntry>& listed,
                                             const std::vector<signing::ManifestEntry>& found) {
  std::vector<std::string> lines;
  size_t l = 0, f = 0;
  while (l < listed.size() || f < found.size()) {
    // The smaller name is the one the other list lacks. With a, c listed and b, c found, a is
    // missing, b is not listed, and the two c are compared. The end of each list is tested before
    // its element is read, so that what remains of the longer list is still reported.
    if (f == found.size() || (l < listed.size() && listed[l].name < found[f].name)) {
      lines.push_back("missing: " + displayName(listed[l++].name));
    } else if (l == listed.size() || found[f].name < listed[l].name) {
      lines.push_back("not listed: " + displayName(found[f++].name));
    } else {
      std::string what = differences(listed[l], found[f]);
      if (!what.empty()) lines.push_back("changed: " + displayName(found[f].name) + " (" + what + ")");
      ++l;
      ++f;
    }
  }
  return lines;
}

std::vector<std::string> linksOutOfModule(const std::vector<signing::ManifestEntry>& entries) {
  std::vector<std::string> links;
  for (const signing::ManifestEntry& entry : entries) {
    if (entry.kind == signing::EntryKind::kLink && signing::linkTargetLeavesModule(entry.name, entry.target)) {
      links.push_back(displayName(entry.name) + " -> " + displayName(entry.target));
    }
  }
  return links;
}

std::string displayName(std::string_view name) {
  // Only control bytes: a '%' stays, the text is read, not decoded.
  return rsync::percentEncode(name, [](unsigned char c) { return c >= 0x20 && c != 0x7F; });
}

}  // namespace publisher
