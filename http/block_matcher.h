// Which blocks of a new file a local file already holds, wherever they sit
// in it: the search a server does for rsync, done here by the client
// against the new file's block index. Each offset of the local file is
// tried with the rolling weak sum; a weak sum of the index is confirmed by
// the strong sum before the block counts as found.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "http/block_index.h"

namespace http {

// Reads up to size bytes of the local file into buffer, from where the
// last read ended (the first from its start); fewer only at its end, 0
// there. May raise (a cancel).
using ReadLocal = std::function<int64_t(uint8_t* buffer, int64_t size)>;

struct FoundBlocks {
  // For each block of the index, where the local file holds it; -1 where
  // it does not.
  std::vector<int64_t> localOffset;
  int64_t count() const;
};

// Reads the local file once, in order, holding at most a few MiB of it.
FoundBlocks findBlocks(const BlockIndex& index, const ReadLocal& read);

}  // namespace http
