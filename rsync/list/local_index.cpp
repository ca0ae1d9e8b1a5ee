#include "rsync/list/local_index.h"

#include "rsync/wire/stream.h"

namespace rsync {

const char* const kReservedName = ".morvenly";

bool localOrderLess(const FileEntry& a, const FileEntry& b) {
  bool aDirectory = a.isDirectory();
  bool bDirectory = b.isDirectory();
  if (aDirectory != bDirectory) return bDirectory;
  return a.name < b.name;  // std::string compares bytes as unsigned char
}

FileList buildLocalIndex(Stream& stream, const std::string& localRoot) {
  FileList list;
  list.push_back(FileEntry{"./", 0, 0, 0x4000, std::nullopt});
  std::vector<FileEntry> stack;
  listLocalDirectory(stack, localRoot, "", list);
  while (!stack.empty()) {
    FileEntry directory = std::move(stack.back());
    stack.pop_back();
    std::string relative = directory.name;
    list.push_back(std::move(directory));
    listLocalDirectory(stack, localRoot, relative, list);
    stream.checkCancel();
  }
  return list;
}

}  // namespace rsync
