// Local file access by UTF-8 path. A File closes itself for good after a
// failed read, write or seek, so later calls do nothing and return 0.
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

  // Writing creates or truncates. Neither mode follows a final symbolic
  // link. reportErrors logs "FILE_OPEN" on failure.
  bool open(const std::string& path, bool forWriting, bool reportErrors);
  // Bytes read, short at the end of the file; 0 when closed or on error.
  int32_t read(void* buffer, int32_t count);
  // Bytes written; 0 when closed or on error (then the file is closed).
  int32_t write(const void* data, int32_t count);
  // New position, 0 on failure.
  int64_t seek(int64_t offset);
  void close();
  bool isOpen() const { return handle_ != -1; }
  const std::string& path() const { return path_; }

 private:
  int handle_ = -1;
  std::string path_;
};

// folder + '/' (unless folder is empty or already ends with a separator) + name.
std::string joinPath(const std::string& folder, const std::string& name);
// The process's current directory, or an empty string when it has none.
std::string currentDirectory();
// Size of the entry itself (links are not followed); 0 when unknown.
int64_t getFileSize(const std::string& path);
// False when the entry cannot be examined; outputs untouched then.
bool getFileInfo(const std::string& path, bool& isDirectory, int64_t& mtime, int64_t& size);
bool pathExists(const std::string& path);

}  // namespace rsync
