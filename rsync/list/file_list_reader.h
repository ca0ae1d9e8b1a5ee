// Reception of the remote file list: the decoder of one entry, which keeps
// what the next entry may share with the previous one, and the whole list.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/list/file_entry.h"

namespace rsync {

class Stream;

// The longest name length or link-target length accepted in one entry (a
// name may add up to 255 bytes shared with the previous one).
const int32_t kMaxNameLength = 4096;

// What a list may make us hold. A real game has tens of thousands of
// entries and a few MiB of names; a shared name prefix costs one byte on the
// wire, so an endless list would otherwise grow many times faster than it
// arrives, until memory runs out.
const int32_t kMaxFileListEntries = 1000000;
// Names and link targets together.
const int64_t kMaxFileListNameBytes = int64_t{256} * 1024 * 1024;

struct FileListLimits {
  int32_t entries = kMaxFileListEntries;
  int64_t nameBytes = kMaxFileListNameBytes;
};

class FileListReader {
 public:
  // varintFlags: each entry's flags come as a varint, and the end is a
  // varint 0 followed by the server's I/O error as a varint (what a daemon
  // that agreed to "v" sends).
  FileListReader(Stream& stream, int32_t protocolVersion, FileListLimits limits = {}, bool varintFlags = false)
      : stream_(stream), protocolVersion_(protocolVersion), limits_(limits), varintFlags_(varintFlags) {}

  // Decodes one entry. False when the list's end marker was read (nothing
  // changed then). linkTarget is replaced only for a link. A name or link
  // target with a zero byte, and a negative size, are fatal ("RSYNC_FLIST"):
  // no real server sends them.
  bool receiveEntry(bool& isDirectory, int64_t& size, std::string& name, int64_t& mtime, uint32_t& mode,
                    std::string& linkTarget);

  // The whole list, root first and sorted; reads the trailing word of
  // protocol 29. Checks for cancel between entries; a list beyond the
  // limits is fatal ("RSYNC_FLIST").
  FileList receiveList();

 private:
  // The rest of an entry once its flags are known.
  bool receiveEntryBody(int32_t flags, bool& isDirectory, int64_t& size, std::string& name, int64_t& mtime,
                        uint32_t& mode, std::string& linkTarget);

  Stream& stream_;
  int32_t protocolVersion_;
  FileListLimits limits_;
  bool varintFlags_;
  std::string lastName_;
  int64_t lastModTime_ = 0;
  uint32_t lastMode_ = 0;
};

// One reader over a fresh decoder state.
inline FileList receiveFileList(Stream& stream, int32_t protocolVersion, bool varintFlags = false) {
  return FileListReader(stream, protocolVersion, {}, varintFlags).receiveList();
}

}  // namespace rsync
