/*
 * Checks a name twice: first its text alone, component by component, then the folders on disk that
 * lead to it. isConfined keeps that order because the disk walk joins the components as they stand
 * and would take ".." for an ordinary directory.
 */
#include <sys/stat.h>

#include "rsync/fs/file.h"
#include "rsync/base/log.h"
#include "rsync/fs/path_guard.h"

namespace rsync {

// Just one trailing '/' is dropped, so "a/b/" passes as "a" and "b", while "a//" keeps an empty
// last component and is refused.
bool isSafeRemoteName(const std::string& name) {
  std::string path = name;
  if (path.ends_with('/')) path.pop_back();
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool hasNoLinkBelow(const std::string& root, const std::string& name) {
  std::string path = name;
  if (path.ends_with('/')) path.pop_back();
  size_t end = path.find('/');
  while (end != std::string::npos) {
    struct stat info;
    std::string parent = joinPath(root, path.substr(0, end));
    // lstat describes a link itself; stat would describe the directory it points to and let the
    // link through.
    if (::lstat(parent.c_str(), &info) != 0) return true;  // nothing below it exists either
    if (!S_ISDIR(info.st_mode)) return false;
    end = path.find('/', end + 1);
  }
  return true;
}

bool isConfined(const std::string& root, const std::string& name) {
  if (!isSafeRemoteName(name)) {
    RSYNC_LOG(LOG_INFO, "RSYNC_INVALID_PATH")
        << "Ignorado arquivo '" << name << "' pois o nome contém caracteres inválidos";
    return false;
  }
  if (!hasNoLinkBelow(root, name)) {
    RSYNC_LOG(LOG_ERROR, "RSYNC_UNSAFE_PATH")
        << "Ignorado '" << name << "' pois o caminho passa por um link simbólico";
    return false;
  }
  return true;
}

}  // namespace rsync
