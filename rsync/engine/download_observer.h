// What a download tells as it goes, for a progress bar. Every call comes on
// the download's thread and must return at once: an observer never waits
// for a window.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/list/file_entry.h"

namespace rsync {

class DownloadObserver {
 public:
  virtual ~DownloadObserver() = default;
  // A phase's requests are decided: files more to fetch, and their sizes as
  // the list gives them. A retry phase adds its own.
  virtual void toFetch(int32_t files, int64_t bytes) = 0;
  // The server's answer for a requested file begins.
  virtual void fileStarted(const std::string& name, int64_t size) = 0;
  // Bytes of the current file rebuilt so far: literal data and blocks taken
  // from the local copy alike.
  virtual void fileProgress(int64_t written) = 0;
  // The current file's answer is over; updated when it went in place.
  virtual void fileFinished(bool updated) = 0;
  // At the end of a download, every remote entry in list order, the root
  // first; a directory's size is the total below it (computeDirectorySizes).
  virtual void listedEntry(const FileEntry&) {}
};

}  // namespace rsync
