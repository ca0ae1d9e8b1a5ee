// Reading one file's answer and rebuilding it into the work file from
// literal data and blocks of the basis.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/engine/content_check.h"
#include "rsync/fs/file.h"
#include "rsync/fs/local_folder.h"

namespace rsync {

struct Session;

class FileReceiver {
 public:
  FileReceiver(Session& session, LocalFolder& folder) : session_(session), folder_(folder) {}

  enum class Outcome {
    kGood,          // the data matches and all of it was written
    kUnchanged,     // the data matches and is the target itself: nothing was written
    kFailed,        // a checksum error: worth another try
    kWriteFailed,   // a write failed, not for lack of space: worth another try
    kDiskFull,      // a write failed for lack of space; the answer was left unread
    kWrongContent,  // the protocol's checksum holds but check refused the data
    kOversized,     // more data than the file may hold; the answer was left unread
  };
  // Reads one answer after its index (item flags, sum head, tokens, the
  // whole-file checksum) and rebuilds it into the work file, feeding check
  // (when set) every byte. basisName null means no basis. The rebuilt data
  // may not exceed fileSize when a check is set (the check knows the exact
  // size), else fileSize plus one block (a file may grow on the server
  // while it is sent): past that the answer stops at once, since a server
  // that sends it may send without end. When the basis is the target (name)
  // and the answer names its blocks in order from the first, nothing is
  // written until the data departs from it; if it never does, to the
  // target's size, the file is kUnchanged and the work file stays empty.
  Outcome receive(const std::string* basisName, const std::string& name, int64_t fileSize,
                  FileDataCheck* check = nullptr);

 private:
  class Rebuild;

  // Reads the item flags and the sum head; returns the block count and
  // sets blockLength, the length of the basis blocks that tokens name.
  int32_t readSumHead(const std::string& name, int32_t& blockLength);
  // A fresh work file, and the basis when blocks of it will be named.
  void openFiles(const std::string* basisName, const std::string& name, int32_t blockCount, File& work, File& basis);
  // Reads tokens up to the end token into rebuild: literal data, and blocks
  // copied from the basis. kGood, or kOversized when the data went past the
  // limit and kDiskFull when the disk is full, the answer left half read.
  Outcome readTokens(Rebuild& rebuild, const std::string& name, int64_t fileSize);
  // Reads the server's whole-file checksum and compares it with local.
  bool wholeFileChecksumMatches(const uint8_t* local);

  Session& session_;
  LocalFolder& folder_;
};

}  // namespace rsync
