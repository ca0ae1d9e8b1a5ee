/*
 * Turns the text of a block list into entries, finds one by its file digest, and writes entries
 * back as text. Parsing checks the size and final newline of the whole text, then takes it line by
 * line and stops at the first bad one. It accepts only strictly ascending digests, the order that
 * the binary search in find relies on. Writing sorts and removes duplicates itself, so its input
 * may come in any order.
 */
#include "signing/block_list.h"

#include <algorithm>
#include <limits>

#include "signing/hex.h"
#include "signing/manifest.h"

namespace signing {

namespace {

constexpr std::string_view kHeader = "morvenly-blocks 1";
// Two digests, a size of at most 19 digits and the spaces between.
constexpr size_t kMaxLineBytes = 2 * 2 * kSha256Length + 2 + 19;

// Strict order: equal digests are not less, so the parser's one test against the previous entry
// catches repeats as well as disorder.
bool lessByFile(const BlockListEntry& a, const BlockListEntry& b) { return a.fileSha256 < b.fileSha256; }

bool fail(std::string& error, size_t lineNumber, std::string_view problem) {
  error = "linha " + std::to_string(lineNumber) + " da lista de blocos: ";
  error += problem;
  return false;
}

// A decimal with no sign and no leading zero, at least the header of an
// index.
bool parseIndexSize(std::string_view text, int64_t& value) {
  if (text.empty() || text[0] == '0') return false;
  const int64_t max = std::numeric_limits<int64_t>::max();
  value = 0;
  for (char c : text) {
    // Tests before multiplying, so value never overflows: at 922337203685477580 a next digit 7
    // gives exactly the int64_t maximum, while 8 is refused.
    if (c < '0' || c > '9' || value > (max - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  return value >= kMinBlockIndexBytes;
}

bool parseEntry(std::string_view line, BlockListEntry& entry, const char*& problem) {
  const size_t hexLength = 2 * kSha256Length;
  // With 64-digit digests the spaces sit at offsets 64 and 129 and the size starts at 130, so 131
  // bytes is the shortest line. This length test must come first, as it keeps the indexing and
  // substr calls in range.
  if (line.size() < 2 * hexLength + 3 || line[hexLength] != ' ' || line[2 * hexLength + 1] != ' ') {
    problem = "campos inválidos";
    return false;
  }
  if (!parseLowerHex(line.substr(0, hexLength), entry.fileSha256.data(), kSha256Length)) {
    problem = "resumo SHA-256 do arquivo inválido";
    return false;
  }
  if (!parseLowerHex(line.substr(hexLength + 1, hexLength), entry.indexSha256.data(), kSha256Length)) {
    problem = "resumo SHA-256 do índice inválido";
    return false;
  }
  if (!parseIndexSize(line.substr(2 * hexLength + 2), entry.indexSize)) {
    problem = "tamanho do índice inválido";
    return false;
  }
  return true;
}

}  // namespace

const BlockListEntry* BlockList::find(const std::array<uint8_t, kSha256Length>& fileSha256) const {
  // lower_bound gives the first entry not below the key, which may be a larger digest or the end,
  // hence both tests below.
  auto it = std::lower_bound(entries.begin(), entries.end(), fileSha256,
                             [](const BlockListEntry& entry, const auto& key) { return entry.fileSha256 < key; });
  return it != entries.end() && it->fileSha256 == fileSha256 ? &*it : nullptr;
}

bool parseBlockList(std::string_view text, BlockList& out, std::string& error) {
  // Earlier contents are dropped even on failure; after a bad line, out keeps the entries accepted
  // before it.
  out = BlockList{};
  if (text.size() > kMaxBlockListBytes) {
    error = "a lista de blocos é grande demais";
    return false;
  }
  if (text.empty()) {
    error = "a lista de blocos está vazia";
    return false;
  }
  if (text.back() != '\n') {
    error = "a lista de blocos não termina com fim de linha";
    return false;
  }
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    // Always finds a newline, since the text was checked to end with one.
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (lineNumber == 1) {
      if (line != kHeader) {
        return fail(
            error, lineNumber,
            line.starts_with("morvenly-blocks ") ? "versão do formato não suportada" : "não é uma lista de blocos");
      }
      // A header with nothing after it ends the loop here and succeeds with no entries.
      continue;
    }
    if (line.size() > kMaxLineBytes) return fail(error, lineNumber, "linha longa demais");
    if (out.entries.size() == kMaxManifestEntries) return fail(error, lineNumber, "entradas demais");
    BlockListEntry entry;
    const char* problem = "";
    if (!parseEntry(line, entry, problem)) return fail(error, lineNumber, problem);
    if (!out.entries.empty() && !lessByFile(out.entries.back(), entry)) {
      return fail(error, lineNumber,
                  entry.fileSha256 == out.entries.back().fileSha256 ? "conteúdo repetido" : "fora de ordem");
    }
    out.entries.push_back(entry);
  }
  return true;
}

std::string writeBlockList(const BlockList& list) {
  std::vector<const BlockListEntry*> sorted;
  sorted.reserve(list.entries.size());
  for (const BlockListEntry& entry : list.entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const BlockListEntry* a, const BlockListEntry* b) { return a->fileSha256 < b->fileSha256; });
  // unique drops only neighbouring repeats, so the sort has to come first.
  sorted.erase(
      std::unique(sorted.begin(), sorted.end(),
                  [](const BlockListEntry* a, const BlockListEntry* b) { return a->fileSha256 == b->fileSha256; }),
      sorted.end());
  std::string text = std::string(kHeader) + "\n";
  for (const BlockListEntry* entry : sorted) {
    text += toHex(entry->fileSha256.data(), kSha256Length) + " " + toHex(entry->indexSha256.data(), kSha256Length) +
            " " + std::to_string(entry->indexSize) + "\n";
  }
  return text;
}

}  // namespace signing
