// The signed block list of a module: for each distinct file content of its
// manifest, the SHA-256 and size of that content's block index
// (http/block_index.h). The publisher writes it beside the manifest as
// "morvenly-blocks.txt", its detached signature (same key, same form as
// the manifest's) as "morvenly-blocks.sig". It lives apart from the
// manifest so that launchers that read only the manifest's first format
// keep reading it.
//
// The text, with the manifest's rules (UTF-8, "\n" after every line, no
// CR, one space between fields):
//   morvenly-blocks 1
//   <64 hex: the file's SHA-256> <64 hex: the index's SHA-256> <index size>
// lines sorted by the file's SHA-256, each once; hex lowercase; the size a
// decimal with no sign and no leading zero, at least an index's header
// (kMinBlockIndexBytes). A module without files has the first line alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signing/sha256.h"

namespace signing {

inline constexpr std::string_view kBlockListFileName = "morvenly-blocks.txt";
inline constexpr std::string_view kBlockListSignatureFileName = "morvenly-blocks.sig";

// Within the manifest's own bounds: one line per file at most.
constexpr size_t kMaxBlockListBytes = 160 * 1'000'000;
// The index of an empty file: its header alone (http::kBlockIndexHeaderLength).
constexpr int64_t kMinBlockIndexBytes = 20;

struct BlockListEntry {
  std::array<uint8_t, kSha256Length> fileSha256{};
  std::array<uint8_t, kSha256Length> indexSha256{};
  int64_t indexSize = 0;
  bool operator==(const BlockListEntry&) const = default;
};

struct BlockList {
  std::vector<BlockListEntry> entries;  // sorted by fileSha256
  // The entry of that content, or nullptr.
  const BlockListEntry* find(const std::array<uint8_t, kSha256Length>& fileSha256) const;
};

// Reads a whole block list. False on a malformed one, with where and what
// in Portuguese in error ("linha 3 da lista de blocos: ..."). Never raises.
bool parseBlockList(std::string_view text, BlockList& out, std::string& error);

// The text, entries sorted and each content once whatever their order.
std::string writeBlockList(const BlockList& list);

}  // namespace signing
