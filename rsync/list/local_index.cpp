/*
 * Walks the local folder depth first and writes it out in the same order as the sorted remote
 * list. An explicit stack holds the directories still to be listed: buildLocalIndex pops one,
 * appends it, and has listLocalDirectory add its items to the list and its subdirectories to the
 * stack. These land above the siblings still waiting, so a whole subtree is finished before the
 * next one starts.
 */
#include "rsync/list/local_index.h"

#include <algorithm>

#include "rsync/wire/stream.h"

namespace rsync {

// The byte after the match must be '/' or the name must end there: with "own" reserved, "own/a"
// matches and "owner" does not.
bool isReservedName(const std::string& name, std::string_view reservedFolder) {
  return name.starts_with(reservedFolder) &&
         (name.size() == reservedFolder.size() || name[reservedFolder.size()] == '/');
}

bool localOrderLess(const FileEntry& a, const FileEntry& b) {
  bool aDirectory = a.isDirectory();
  bool bDirectory = b.isDirectory();
  if (aDirectory != bDirectory) return bDirectory;
  return a.name < b.name;  // std::string compares bytes as unsigned char
}

FileList buildLocalIndex(LocalFolder& folder, Stream& stream, std::string_view reservedFolder) {
  FileList list;
  list.push_back(FileEntry{"./", 0, 0, 0x4000, std::nullopt});
  std::vector<FileEntry> stack;
  listLocalDirectory(folder, stack, "", list, reservedFolder);
  while (!stack.empty()) {
    FileEntry directory = std::move(stack.back());
    stack.pop_back();
    // Copied before the entry is moved into the list, because the name is still needed to list the
    // contents.
    std::string relative = directory.name;
    appendEntry(list, std::move(directory));
    listLocalDirectory(folder, stack, relative, list, reservedFolder);
    stream.checkCancel();
  }
  return list;
}

void listLocalDirectory(LocalFolder& folder, std::vector<FileEntry>& stack, const std::string& relative,
                        FileList& output, std::string_view reservedFolder) {
  std::vector<FolderItem> items;
  if (!folder.list(relative, items)) return;
  std::vector<FileEntry> found;
  found.reserve(items.size());
  for (FolderItem& item : items) {
    if (item.name == reservedFolder) continue;
    // A link whose target cannot be read is left out, as if it were not there.
    if (item.info.isSymlink() && !item.linkTarget) continue;
    FileEntry entry{relative + item.name, item.info.size, item.info.mtime, item.info.mode, std::nullopt};
    // The '/' must be there before the sort: "a-b/" precedes "a/" since '-' is below '/', as in
    // remoteNameLess; bare names would come out the other way round.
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
