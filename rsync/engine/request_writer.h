// Requests: the file index, the item flags and the block checksums of a
// local basis file, written to the session's stream (not flushed).
#pragma once

#include <cstdint>
#include <string>

#include "rsync/fs/local_folder.h"

namespace rsync {

struct Session;

// basisName null, or a basis that cannot be opened, gives the empty sum
// head (the whole file is asked for). Checks for cancel before each block.
// True when block sums were written. The strong sums are cut to
// strongSumLength, or whole with wholeSums (a retry).
bool sendBlockChecksums(Session& session, LocalFolder& folder, const std::string* basisName, int32_t fileIndex,
                        bool wholeSums = false);

}  // namespace rsync
