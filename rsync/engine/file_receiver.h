// Reading one file's answer and rebuilding it into the work file from
// literal data and blocks of the basis.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/engine/content_check.h"
#include "rsync/fs/local_folder.h"

namespace rsync {

class Client;

class FileReceiver {
 public:
  FileReceiver(Client& client, LocalFolder& folder) : client_(client), folder_(folder) {}

  enum class Outcome {
    kGood,          // the data matches and all of it was written
    kFailed,        // a checksum error or a failed write: worth another try
    kWrongContent,  // the protocol's checksum holds but check refused the data
    kOversized,     // more data than the file may hold; the answer was left unread
  };
  // Reads one answer after its index (item flags, sum head, tokens, the
  // whole-file checksum) and rebuilds it into the work file, feeding check
  // (when set) every byte. basisName null means no basis. The rebuilt data
  // may not exceed fileSize when a check is set (the check knows the exact
  // size), else fileSize plus one block (a file may grow on the server
  // while it is sent): past that the answer stops at once, since a server
  // that sends it may send without end.
  Outcome receive(const std::string* basisName, const std::string& name, int64_t fileSize,
                  FileDataCheck* check = nullptr);

 private:
  Client& client_;
  LocalFolder& folder_;
};

}  // namespace rsync
