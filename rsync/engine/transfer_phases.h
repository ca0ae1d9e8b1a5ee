// Requests and answers interleaved on one connection, the retry phase and
// the end markers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "rsync/fs/local_folder.h"
#include "rsync/list/file_entry.h"

namespace rsync {

struct Session;
class PendingUpdate;

class TransferPhases {
 public:
  // localCopies is the merge's note of the files that have an older copy
  // in place, which spares looking at the disk for them; the partial
  // folder is listed once.
  TransferPhases(Session& session, LocalFolder& folder, const FileList& remote, const std::vector<uint8_t>& localCopies)
      : session_(session),
        folder_(folder),
        remote_(remote),
        localCopies_(localCopies),
        partials_(remote.size(), kAsListed),
        localFailures_(remote.size(), 0) {}

  // Fetches the files at the given positions of the remote list: a phase of
  // requests, a phase that retries the files whose checksum failed, and the
  // end markers that close the exchange (also when requests is empty).
  // Returns the number of files rebuilt and put in place; the report gets
  // the files not updated, those of them that failed here, and those found
  // unchanged. A disk that fills ends it with the fatal "RSYNC_DISK_FULL"
  // record.
  int32_t run(const std::vector<int32_t>& requests);

 private:
  // One phase: requests interleaved with the answers until the server's
  // end marker. requested (one per remote entry) is kept from phase to
  // phase, all clear between them. Returns the files to retry.
  std::vector<int32_t> runPhase(const std::vector<int32_t>& requests, int phase, std::vector<uint8_t>& requested,
                                int32_t& rebuilt);
  // Closes the exchange with the end markers, then clears the partial files
  // that no longer serve a file still to fetch.
  void finish(const std::vector<int32_t>& initialRequests);
  // Writes the request for one file, or logs why there is none; true when
  // it carries block sums.
  bool sendRequest(int32_t index, int phase);
  // Reads and commits the answer for index; false when it must be retried.
  bool receiveAnswer(int32_t index, int phase, int32_t& rebuilt);
  // Keeps what arrived as the file's partial file and raises the fatal
  // "RSYNC_DISK_FULL" record.
  [[noreturn]] void stopForFullDisk(const FileEntry& entry, PendingUpdate& update);
  // Tells the observer what a phase is going to fetch.
  void announce(const std::vector<int32_t>& requests) const;
  // Reads which partial files are there, once.
  void listPartialFiles();
  // Removes the partial files of files that are now in place or no longer
  // asked for, so that the reserved folder does not grow from run to run.
  void removeStalePartialFiles(const std::vector<int32_t>& notUpdated);
  // Whether the file at index has a partial file, when that is known.
  std::optional<bool> partialExists(int32_t index) const;
  void writeEndMarker();
  int32_t readFileIndex();

  // What is known of each file's partial file.
  enum PartialState : uint8_t { kAsListed, kOnDisk, kAbsent };

  Session& session_;
  LocalFolder& folder_;
  const FileList& remote_;
  const std::vector<uint8_t>& localCopies_;
  std::vector<uint8_t> partials_;
  // Set for a file whose last answer failed for this computer's reasons: a
  // write, or putting it in place.
  std::vector<uint8_t> localFailures_;
  int32_t unchanged_ = 0;
  // The names in the partial folder when the transfer began.
  std::unordered_set<std::string> listedPartials_;
};

}  // namespace rsync
