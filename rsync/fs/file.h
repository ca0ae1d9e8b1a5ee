// An open file of the local folder, and path helpers. Files are opened only
// by LocalFolder, which confines them to the game folder. A File closes
// itself for good after a failed read, write or seek, so later calls do
// nothing and return 0.
#pragma once

#include <cstdint>
#include <string>

namespace rsync {

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Bytes read, short at the end of the file; 0 when closed or on error.
  int32_t read(void* buffer, int32_t count);
  // Bytes written; 0 when closed or on error (then the file is closed).
  int32_t write(const void* data, int32_t count);
  // New position, 0 on failure.
  int64_t seek(int64_t offset);
  // Size of the open file; 0 when unknown.
  int64_t size() const;
  void close();
  // Waits until what was written is on the disk; false on failure (the file
  // stays open).
  bool flushToDisk();
  bool isOpen() const { return handle_ != kNoHandle; }
  // The path shown in messages.
  const std::string& path() const { return path_; }
  // The system error (errno, or GetLastError's) of the failure that closed
  // the file; 0 while none has.
  int failure() const { return failure_; }

  // Takes ownership of a system handle (a descriptor, or a HANDLE on Win32).
  void adopt(intptr_t handle, std::string displayPath);

 private:
  static constexpr intptr_t kNoHandle = -1;
  intptr_t handle_ = kNoHandle;
  std::string path_;
  int failure_ = 0;
};

// Whether a system error says that the disk, or the user's quota on it, is
// full: more of the same writes cannot succeed.
bool isNoSpaceError(int error);

// folder + '/' (unless folder is empty or already ends with a separator) + name.
std::string joinPath(const std::string& folder, const std::string& name);
// The process's current directory, or an empty string when it has none.
std::string currentDirectory();

}  // namespace rsync
