// Reading one file's answer and rebuilding it into the work file from
// literal data and blocks of the basis.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/fs/local_folder.h"

namespace rsync {

class Client;

class FileReceiver {
 public:
  FileReceiver(Client& client, LocalFolder& folder) : client_(client), folder_(folder) {}

  // Reads one answer after its index (item flags, sum head, tokens, the
  // whole-file checksum) and rebuilds it into the work file. basisName null
  // means no basis. True when the rebuilt data matches the server's
  // checksum and all of it was written.
  bool receive(const std::string* basisName, const std::string& name, int64_t fileSize);

 private:
  Client& client_;
  LocalFolder& folder_;
};

}  // namespace rsync
