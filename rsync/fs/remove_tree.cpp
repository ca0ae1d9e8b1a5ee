/*
 * Works depth first: inspect tells what stands at the name, a directory's items go before the
 * directory itself, and a name already missing counts as success.
 */
#include "rsync/fs/remove_tree.h"

#include <vector>

namespace rsync {

bool removeTree(LocalFolder& folder, const std::string& name) {
  EntryInfo info;
  Lookup lookup = folder.inspect(name, info);
  if (lookup == Lookup::kMissing) return true;
  if (lookup == Lookup::kBlocked) return false;
  if (info.isDirectory()) {
    std::vector<FolderItem> items;
    if (!folder.list(name, items)) return false;
    for (const FolderItem& item : items) removeTree(folder, name + "/" + item.name);
  }
  return folder.remove(name, false);
}

}  // namespace rsync
