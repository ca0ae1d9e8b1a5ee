// A check of what the server sends beyond the protocol's own checksums:
// which entries of its list may be put in place at all, and whether each
// received file holds the expected data. The launcher's signed manifest is
// one; without a check the client takes the server's word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rsync/list/file_entry.h"

namespace rsync {

// The check of one received file, fed every byte of the rebuilt file in
// order.
class FileDataCheck {
 public:
  virtual ~FileDataCheck() = default;
  // Called on the background digest's helper thread for large files; must
  // not raise.
  virtual void update(const uint8_t* data, size_t length) = 0;
  // After the last byte: whether the data is the expected one.
  virtual bool matches() = 0;
};

class ContentCheck {
 public:
  virtual ~ContentCheck() = default;
  // Whether the server's entry may be created or put in place; an entry
  // refused is left as it is on disk (the check says why, if it must).
  virtual bool allows(const FileEntry& entry) = 0;
  // Gives the server's entry what the check knows better (the permission
  // bits) before anything is put in place; the rest stays as listed.
  virtual void correct(FileEntry& entry) = 0;
  // The local copy at entry's name is known not to hold what it should:
  // it is fetched even when its size and time agree with the server's.
  virtual bool mustFetch(const FileEntry& entry) = 0;
  // The check for a file whose answer begins. The data may not exceed the
  // entry's size: the receiver stops a longer answer.
  virtual std::unique_ptr<FileDataCheck> startFile(const FileEntry& entry) = 0;
  // The file passed its checks and is in place.
  virtual void installed(const FileEntry& entry) = 0;
};

}  // namespace rsync
