// What a download did, as far as it went: the host reads it after
// download() returns or throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rsync {

struct DownloadReport {
  // The whole file list arrived: the transfer began.
  bool fileListReceived = false;
  // The sizes of the remote files as listed (links not counted).
  int64_t totalSize = 0;
  // What the answers took on the wire: literal data, block references and
  // checksums.
  int64_t wireBytes = 0;
  // The bytes of files rebuilt and kept, literal and copied from a basis.
  int64_t receivedBytes = 0;
  // The sizes of files found up to date.
  int64_t skippedBytes = 0;
  // Files meant to be fetched that were not put in place.
  int32_t filesNotUpdated = 0;
  // Those of them that failed for this computer's reasons: the work file
  // could not be written, the file could not replace the old one or its
  // folder was not there. The rest are the server's (a checksum that failed
  // twice, data refused, a file it cannot read or did not send).
  int32_t filesFailedLocally = 0;
  // Files asked for that the server's answer showed identical to the copy
  // in place, left as they were (ClientOptions::checkEveryFile).
  int32_t filesUnchanged = 0;
  // Files put in place, as the folder displays them.
  std::vector<std::string> updatedPaths;
  // Extraneous names removed (ClientOptions::deleteExtraneous).
  std::vector<std::string> deletedNames;
};

}  // namespace rsync
