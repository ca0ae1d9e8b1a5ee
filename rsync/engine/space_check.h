// The room an update needs on the disk, checked before the first request so
// that a disk too small is known before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rsync/engine/client_options.h"

namespace rsync {

// Left free above what the files take: file system blocks rounded up for
// every file, new folders, the partial files and the log written meanwhile.
// A disk left with nothing free would also fail the game and the system.
inline constexpr int64_t kSpaceMargin = int64_t{4} << 20;

// One file the download will ask for: its listed size, and the size of the
// regular file at its name now (0 when there is none).
struct FileToFetch {
  int64_t size = 0;
  int64_t presentSize = 0;
};

// What every file grows by (never below 0), plus kSpaceMargin, plus room
// for the one moment that takes most: a file's work file whole beside its
// old copy until it replaces it, which is the smaller of the two beyond the
// growth (a new file's work file is the file itself); 0 when there is
// nothing to fetch. Sums stop at the largest 64-bit value.
int64_t spaceNeeded(const std::vector<FileToFetch>& files);

// Asks options.freeSpace about folderPath; raises the fatal "RSYNC_NO_SPACE"
// record naming the folder and the missing amount when it has less than
// needed. A system that cannot answer gets a LOG_INFO note and no check.
void checkFreeSpace(const ClientOptions& options, const std::string& folderPath, int64_t needed);

}  // namespace rsync
