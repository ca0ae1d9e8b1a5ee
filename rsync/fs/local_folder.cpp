// The part of the game folder that is the same on every system: which
// names it accepts and how a name appears in messages.
#include "rsync/fs/local_folder.h"

namespace rsync {

bool isSafeRelativeName(const std::string& name, bool directoryAllowed) {
  if (name.find('\0') != std::string::npos) return false;
  std::string_view path = name;
  if (directoryAllowed && path.ends_with('/')) path.remove_suffix(1);
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string_view component =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  return folder + "/" + name;
}

std::string LocalFolder::displayPath(const std::string& name) const {
  std::string shown = joinPath(path(), name);
  if (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
  return shown;
}

}  // namespace rsync
