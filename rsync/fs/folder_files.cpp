/*
 * Reads and writes whole files through a LocalFolder, with File moving the bytes. Writing goes to
 * a temporary name that replaces the real one only after the data has been flushed.
 */
#include "rsync/fs/folder_files.h"

#include <algorithm>

#include "rsync/fs/file.h"

namespace rsync {

bool readWholeFile(LocalFolder& folder, const std::string& name, size_t limit, std::string& contents) {
  File file;
  contents.clear();
  if (!folder.openForReading(name, file, false)) return false;
  int64_t size = file.size();
  // The size only spares reallocations, and capping it at limit keeps a huge file from reserving
  // its full length.
  if (size > 0) contents.reserve(static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(limit))) + 1);
  char buffer[65536];
  while (int32_t n = file.read(buffer, sizeof buffer)) {
    contents.append(buffer, static_cast<size_t>(n));
    // The last block stays whole: with a limit of 100, a file of 5000 bytes returns all 5000.
    if (contents.size() > limit) return true;
  }
  // A failed read also returns 0 but closes the file.
  return file.isOpen();
}

bool writeWholeFile(LocalFolder& folder, const std::string& name, const std::string& contents) {
  std::string temporary = name + ".tmp";
  folder.remove(temporary, false);
  File file;
  if (!folder.createNewFile(temporary, file)) return false;
  bool written = contents.empty() || file.write(contents.data(), static_cast<int32_t>(contents.size())) ==
                                         static_cast<int32_t>(contents.size());
  written = written && file.flushToDisk();
  file.close();
  if (!written || !folder.replace(temporary, name)) {
    folder.remove(temporary, false);
    return false;
  }
  size_t slash = name.rfind('/');
  return folder.flushDirectory(slash == std::string::npos ? "" : name.substr(0, slash));
}

}  // namespace rsync
