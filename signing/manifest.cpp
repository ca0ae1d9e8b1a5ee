/*
 * Converts the manifest and its detached signature line between text and values, refusing
 * malformed text on the way in. Reading goes line by line: three header lines in fixed order, then
 * entries, each split into fields, decoded, checked and compared with the one before. That
 * comparison leaves the entries strictly ascending, which the binary search by name depends on.
 * Writing sorts but validates nothing, so its result has to go through the reader to be checked.
 * The functions share no mutable state; a failing read returns false with a message in the
 * caller's error string.
 */
#include "signing/manifest.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "rsync/base/text.h"
#include "signing/hex.h"
#include "signing/utc_time.h"

namespace signing {

namespace {

// Used by both the reader and the writer: changing it makes manifests already written unreadable.
constexpr std::string_view kMagic = "morvenly-manifest";
constexpr std::string_view kSignatureScheme = "ecdsa-p256-sha256";

// The bytes of a name or link target written as themselves; the rest are
// "%XX". Read back in the writer's spelling only: a byte that needs no
// escape must not have one, and one that needs it must.
bool staysBare(unsigned char c) { return c >= 0x21 && c != 0x7F && c != '%'; }

// A decimal with no sign and no leading zero, at most max.
bool parseDecimal(std::string_view text, int64_t max, int64_t& value) {
  // "0" itself passes; "" and "007" do not.
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // Tests before multiplying, so value never overflows. With max 9223372036854775807 and value
    // 922337203685477580, a digit 7 gives the bound 922337203685477580 and passes; a digit 8 gives
    // 922337203685477579 and is refused.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Four octal digits cannot exceed 07777, so the length check is also the range check. "644" and
// "0644" both give 420 (6*64 + 4*8 + 4); writeManifest spells that "644".
bool parseMode(std::string_view text, uint32_t& mode) {
  if (text.empty() || text.size() > 4) return false;
  mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    mode = mode * 8 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

// Returns at least one field, even for an empty line, and keeps empty ones: "a  b" with two spaces
// gives "a", "" and "b". A doubled or trailing space therefore shows up as a wrong field count or
// an invalid field. The views point into line's text.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

// One entry line; the problem, for the message, when it is malformed.
bool parseEntry(std::string_view line, LinksOut linksOut, ManifestEntry& entry, const char*& problem) {
  std::vector<std::string_view> fields = splitFields(line);
  // An empty or longer first field becomes '\0', which matches no kind.
  char kind = fields[0].size() == 1 ? fields[0][0] : '\0';
  if (kind != 'f' && kind != 'd' && kind != 'l') {
    problem = "tipo de entrada inválido";
    return false;
  }
  entry.kind = static_cast<EntryKind>(kind);
  // Must come before the reads of fields[1] to fields[5] below, which have no bounds check of
  // their own.
  if (fields.size() != (kind == 'l' ? 6u : 5u)) {
    problem = fields.size() < (kind == 'l' ? 6u : 5u) ? "campos faltando" : "campos a mais";
    return false;
  }
  entry.size = 0;
  entry.sha256 = {};
  if (kind == 'f') {
    if (!parseDecimal(fields[1], std::numeric_limits<int64_t>::max(), entry.size)) {
      problem = "tamanho inválido";
      return false;
    }
    if (!parseLowerHex(fields[2], entry.sha256.data(), entry.sha256.size())) {
      problem = "resumo SHA-256 inválido";
      return false;
    }
  } else if (fields[1] != "-" || fields[2] != "-") {
    problem = "tamanho ou resumo onde deveria haver '-'";
    return false;
  }
  if (!parseMode(fields[3], entry.mode)) {
    problem = "modo inválido";
    return false;
  }
  // The name is checked after decoding, so a NUL or a ".." spelled with escapes cannot get past
  // the check on the raw text.
  if (!rsync::percentDecode(fields[4], entry.name, staysBare) || !isSafeEntryName(entry.name)) {
    problem = "nome inválido";
    return false;
  }
  entry.target.clear();
  if (kind == 'l' && (!rsync::percentDecode(fields[5], entry.target, staysBare) || entry.target.empty() ||
                      entry.target.size() > kMaxLinkTargetBytes)) {
    problem = "destino do link inválido";
    return false;
  }
  // Comes after the name check because the link's depth is counted from the slashes of a
  // well-formed name.
  if (kind == 'l' && linksOut == LinksOut::kRefuse && linkTargetLeavesModule(entry.name, entry.target)) {
    problem = "link aponta para fora da pasta do jogo";
    return false;
  }
  return true;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How a target component moves from its folder: -1 up, 0 nowhere, 1 down.
int componentStep(std::string_view component) {
  // "", "." and " " give 0; "..", "..." and ". ." give -1; "..a" gives 1 at its first letter.
  size_t dots = 0;
  for (char c : component) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return 1;
    }
  }
  return dots >= 2 ? -1 : 0;
}

// A header line "<key> <value>"; value is what follows the one space.
bool headerValue(std::string_view line, std::string_view key, std::string_view& value) {
  // The length test refuses an empty value and keeps line[key.size()] in range. A second space
  // stays in value, so "release  42" yields " 42", which parseDecimal refuses.
  if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  return true;
}

// Returns false so that a caller can report and leave in one statement; lineNumber counts from 1.
bool fail(std::string& error, size_t lineNumber, std::string_view problem) {
  error = "linha " + std::to_string(lineNumber) + " do manifesto: ";
  error += problem;
  return false;
}

}  // namespace

// Binary search in the byte order parseManifest enforces; on unsorted entries it can miss a name
// that is there. The pointer refers into entries and lasts only until that vector is changed or
// destroyed.
const ManifestEntry* Manifest::find(std::string_view name) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const ManifestEntry& entry, std::string_view key) { return entry.name < key; });
  return it != entries.end() && it->name == name ? &*it : nullptr;
}

bool isSafeEntryName(std::string_view name) {
  if (name.empty() || name.size() > kMaxEntryNameBytes || name[0] == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view component =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Also catches a doubled or trailing slash: "a//b" and "a/" both yield an empty component.
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool linkTargetLeavesModule(std::string_view linkName, std::string_view target) {
  if (!target.empty() && isSeparator(target[0])) return true;
  if (target.size() >= 2 && isAsciiLetter(target[0]) && target[1] == ':') return true;
  // Folders between the module's root and the link: "link/name" starts at 1, so "../x" goes to 0
  // and back to 1 and stays inside, while "../../x" needs a second step up at 0 and leaves.
  auto depth = static_cast<size_t>(std::count(linkName.begin(), linkName.end(), '/'));
  size_t start = 0;
  while (start < target.size()) {
    size_t end = start;
    while (end < target.size() && !isSeparator(target[end])) ++end;
    int step = componentStep(target.substr(start, end - start));
    if (step < 0) {
      // Returned at once, since a later component coming back down does not undo having left. It
      // also keeps the unsigned depth from wrapping below zero.
      if (depth == 0) return true;
      --depth;
    } else {
      depth += static_cast<size_t>(step);
    }
    start = end + 1;
  }
  return false;
}

bool parseManifest(std::string_view text, Manifest& out, std::string& error, LinksOut linksOut) {
  out = Manifest{};
  if (text.size() > kMaxManifestBytes) {
    error = "o manifesto é grande demais";
    return false;
  }
  if (text.empty()) {
    error = "o manifesto está vazio";
    return false;
  }
  // With a final "\n" guaranteed, the search for a line's end in the loop below always succeeds.
  if (text.back() != '\n') {
    error = "o manifesto não termina com fim de linha";
    return false;
  }
  auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // Room for the lines after the three headers: 10 lines reserve 7, and 2 lines reserve 0 rather
  // than wrapping. The cap keeps a text of nothing but newlines from reserving more than
  // kMaxManifestEntries.
  out.entries.reserve(std::min(lines, kMaxManifestEntries + 3) - std::min<size_t>(lines, 3));
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line.size() > kMaxManifestLineBytes) return fail(error, lineNumber, "linha longa demais");
    std::string_view value;
    int64_t number = 0;
    if (lineNumber == 1) {
      if (!headerValue(line, kMagic, value)) return fail(error, lineNumber, "não é um manifesto");
      // Compared as text, so "01" is refused too.
      if (value != "1") return fail(error, lineNumber, "versão do formato não suportada");
      out.formatVersion = kManifestFormatVersion;
    } else if (lineNumber == 2) {
      if (!headerValue(line, "release", value) || !parseDecimal(value, std::numeric_limits<int64_t>::max(), number) ||
          number < 1) {
        return fail(error, lineNumber, "número do lançamento inválido");
      }
      out.release = number;
    } else if (lineNumber == 3) {
      if (!headerValue(line, "expires", value) || !parseUtcTime(value, number)) {
        return fail(error, lineNumber, "data de validade inválida");
      }
      out.expiresAt = number;
    } else {
      // Checked before parsing, so the first entry over the limit ends the read.
      if (out.entries.size() == kMaxManifestEntries) return fail(error, lineNumber, "entradas demais");
      ManifestEntry entry;
      const char* problem = "";
      if (!parseEntry(line, linksOut, entry, problem)) return fail(error, lineNumber, problem);
      // Comparing with the previous entry alone is enough: strictly ascending names are both
      // sorted and unique. The comparison uses decoded names, as find does.
      if (!out.entries.empty() && entry.name <= out.entries.back().name) {
        return fail(error, lineNumber, entry.name == out.entries.back().name ? "nome repetido" : "fora de ordem");
      }
      out.entries.push_back(std::move(entry));
    }
  }
  if (lineNumber < 3) return fail(error, lineNumber + 1, "cabeçalho incompleto");
  return true;
}

std::string writeManifest(const Manifest& manifest) {
  // Sorts pointers, so the entries are not copied and the caller's order stays as it was.
  std::vector<const ManifestEntry*> sorted;
  sorted.reserve(manifest.entries.size());
  for (const ManifestEntry& entry : manifest.entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const ManifestEntry* a, const ManifestEntry* b) { return a->name < b->name; });

  std::string text = std::string(kMagic) + " " + std::to_string(manifest.formatVersion) + "\n";
  text += "release " + std::to_string(manifest.release) + "\n";
  text += "expires " + formatUtcTime(manifest.expiresAt) + "\n";
  for (const ManifestEntry* entry : sorted) {
    // A mode up to kMaxEntryMode takes at most four digits and the NUL.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(entry->mode));
    text += static_cast<char>(entry->kind);
    // Size and hash are written for files alone; whatever a directory or link holds there is
    // dropped as "-".
    if (entry->kind == EntryKind::kFile) {
      text += " " + std::to_string(entry->size) + " " + toHex(entry->sha256.data(), entry->sha256.size());
    } else {
      text += " - -";
    }
    text += " ";
    text += mode;
    text += " " + rsync::percentEncode(entry->name, staysBare);
    if (entry->kind == EntryKind::kLink) text += " " + rsync::percentEncode(entry->target, staysBare);
    text += "\n";
  }
  return text;
}

bool parseSignatureFile(std::string_view text, std::string& signature, std::string& error) {
  std::string_view hex;
  // Decoded here first because parseLowerHex may write part of its output before failing;
  // signature changes only on success.
  uint8_t raw[kSignatureLength];
  // Only the last "\n" is removed, so any further line stays in hex and fails the exact-length
  // digit check.
  if (text.empty() || text.back() != '\n' || !headerValue(text.substr(0, text.size() - 1), kSignatureScheme, hex) ||
      !parseLowerHex(hex, raw, sizeof raw)) {
    error = "arquivo de assinatura do manifesto inválido";
    return false;
  }
  signature.assign(reinterpret_cast<const char*>(raw), sizeof raw);
  return true;
}

// Writes two digits for each byte given, whatever the length; parseSignatureFile reads the line
// back only if that was kSignatureLength bytes.
std::string writeSignatureFile(std::string_view signature) {
  return std::string(kSignatureScheme) + " " +
         toHex(reinterpret_cast<const uint8_t*>(signature.data()), signature.size()) + "\n";
}

}  // namespace signing
