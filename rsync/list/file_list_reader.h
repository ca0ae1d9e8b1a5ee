// Reception of the remote file list: the decoder of one entry, which keeps
// what the next entry may share with the previous one, and the whole list.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/list/file_entry.h"

namespace rsync {

class Stream;

// The longest name or link target accepted from a server.
const int32_t kMaxNameLength = 4096;

class FileListReader {
 public:
  FileListReader(Stream& stream, int32_t protocolVersion) : stream_(stream), protocolVersion_(protocolVersion) {}

  // Decodes one entry. False when the list's end marker was read (nothing
  // changed then). linkTarget is replaced only for a link.
  bool receiveEntry(bool& isDirectory, int64_t& size, std::string& name, int64_t& mtime, uint32_t& mode,
                    std::string& linkTarget);

  // The whole list, root first and sorted; reads the trailing word of
  // protocol 29. Checks for cancel between entries.
  FileList receiveList();

 private:
  Stream& stream_;
  int32_t protocolVersion_;
  std::string lastName_;
  int64_t lastModTime_ = 0;
  uint32_t lastMode_ = 0;
};

// One reader over a fresh decoder state.
inline FileList receiveFileList(Stream& stream, int32_t protocolVersion) {
  return FileListReader(stream, protocolVersion).receiveList();
}

}  // namespace rsync
