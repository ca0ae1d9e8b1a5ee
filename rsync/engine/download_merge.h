// The download driver's one pass over the remote list and the local index:
// creates directories and links, adjusts modes, and decides what to fetch.
#pragma once

#include <cstdint>
#include <vector>

#include "rsync/fs/local_folder.h"
#include "rsync/list/file_entry.h"

namespace rsync {

struct Session;

// Both lists in remote order, root first. Returns the positions in remote
// of the files to fetch, in list order. Names that the folder refuses get
// the invalid-name record, names whose way passes through a link a LOG_ERROR
// record, and the reserved folder and names that the folder takes as an
// earlier one (findCaseCollisions) are passed over; none of them is touched.
// Adds the sizes of files found up to date (same size, times that match as
// LocalFolder::timesMatch says) to the report's skipped bytes; with
// ClientOptions::checkEveryFile none is, every regular file is fetched.
// localCopies (one per remote entry) marks the files to fetch that have an
// older copy in place, a basis for a delta, and presentSizes (one per
// remote entry) holds that copy's size.
std::vector<int32_t> mergeLists(Session& session, LocalFolder& folder, const FileList& remote, const FileList& local,
                                std::vector<uint8_t>& localCopies, std::vector<int64_t>& presentSizes);

// Directory sizes become the total of the non-directory entries below them
// (links included); sums stop at the largest 64-bit value.
void computeDirectorySizes(FileList& remote);

}  // namespace rsync
