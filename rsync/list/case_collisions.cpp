#include "rsync/list/case_collisions.h"

#include <string_view>
#include <unordered_map>

#include "rsync/base/log.h"
#include "rsync/fs/local_folder.h"
#include "rsync/fs/system_names.h"

namespace rsync {

std::vector<bool> findCaseCollisions(const FileList& remote, std::string_view reservedFolder) {
  if (!namesIgnoreCase()) return std::vector<bool>(remote.size(), false);
  return findCaseCollisions(remote, reservedFolder, caseFoldedName);
}

std::vector<bool> findCaseCollisions(const FileList& remote, std::string_view reservedFolder,
                                     const std::function<std::string(const std::string&)>& fold) {
  std::vector<bool> skipped(remote.size(), false);
  // Each folded path (every folder on the way included) and the name that
  // took it first.
  std::unordered_map<std::string, std::string> owners;
  owners.emplace(fold(std::string(reservedFolder)), reservedFolder);
  std::string lastLogged;
  for (size_t i = 1; i < remote.size(); ++i) {
    // Names refused anyway take no place.
    if (!isSafeRelativeName(remote[i].name, remote[i].isDirectory()) || !systemKeepsName(remote[i].name)) continue;
    std::string_view name = remote[i].name;
    if (name.ends_with('/')) name.remove_suffix(1);
    std::string folded = fold(std::string(name));
    // Folding keeps '/' and makes no new one, so the n-th '/' of both
    // strings ends the same folder.
    std::vector<std::pair<std::string_view, std::string_view>> paths;
    for (size_t a = 0, b = 0;;) {
      a = name.find('/', a);
      b = std::string_view(folded).find('/', b);
      if (a == std::string_view::npos || b == std::string_view::npos) break;
      paths.emplace_back(name.substr(0, a), std::string_view(folded).substr(0, b));
      ++a;
      ++b;
    }
    paths.emplace_back(name, folded);
    std::string_view clash;
    for (const auto& [original, foldedPath] : paths) {
      auto owner = owners.find(std::string(foldedPath));
      if (owner != owners.end() && owner->second != original) {
        clash = original;
        break;
      }
    }
    if (clash.empty()) {
      for (const auto& [original, foldedPath] : paths) owners.emplace(foldedPath, original);
      continue;
    }
    skipped[i] = true;
    // A folder's contents follow it in the list: one line for the folder.
    if (clash != lastLogged) {
      lastLogged = clash;
      RSYNC_LOG(LOG_INFO, "RSYNC_CASE") << "Ignorado arquivo '" << remote[i].name
                                        << "' pois difere de outro apenas em maiúsculas e minúsculas";
    }
  }
  return skipped;
}

}  // namespace rsync
