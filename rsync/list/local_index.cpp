#include "rsync/list/local_index.h"

#include <algorithm>

#include "rsync/wire/stream.h"

namespace rsync {

const char* const kReservedName = ".morvenly";

bool isReservedName(const std::string& name) {
  std::string_view reserved = kReservedName;
  return name.starts_with(reserved) && (name.size() == reserved.size() || name[reserved.size()] == '/');
}

bool localOrderLess(const FileEntry& a, const FileEntry& b) {
  bool aDirectory = a.isDirectory();
  bool bDirectory = b.isDirectory();
  if (aDirectory != bDirectory) return bDirectory;
  return a.name < b.name;  // std::string compares bytes as unsigned char
}

FileList buildLocalIndex(LocalFolder& folder, Stream& stream) {
  FileList list;
  list.push_back(FileEntry{"./", 0, 0, 0x4000, std::nullopt});
  std::vector<FileEntry> stack;
  listLocalDirectory(folder, stack, "", list);
  while (!stack.empty()) {
    FileEntry directory = std::move(stack.back());
    stack.pop_back();
    std::string relative = directory.name;
    appendEntry(list, std::move(directory));
    listLocalDirectory(folder, stack, relative, list);
    stream.checkCancel();
  }
  return list;
}

void listLocalDirectory(LocalFolder& folder, std::vector<FileEntry>& stack, const std::string& relative,
                        FileList& output) {
  std::vector<FolderItem> items;
  if (!folder.list(relative, items)) return;
  std::vector<FileEntry> found;
  found.reserve(items.size());
  for (FolderItem& item : items) {
    if (item.name == kReservedName) continue;
    // A link whose target cannot be read is left out, as if it were not there.
    if (item.info.isSymlink() && !item.linkTarget) continue;
    FileEntry entry{relative + item.name, item.info.size, item.info.mtime, item.info.mode, std::nullopt};
    if (item.info.isDirectory()) entry.name += '/';
    if (item.info.isSymlink()) entry.linkTarget = std::move(item.linkTarget);
    found.push_back(std::move(entry));
  }
  std::sort(found.begin(), found.end(), localOrderLess);
  for (FileEntry& entry : found) {
    if (!entry.isDirectory()) appendEntry(output, std::move(entry));
  }
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it->isDirectory()) stack.push_back(std::move(*it));
  }
}

}  // namespace rsync
