// Changes to the local file system, by UTF-8 path. Each operation reports
// its own failures at level 4 (or below) and returns false; none follows a
// symbolic link at the final component.
#pragma once

#include <cstdint>
#include <string>

namespace rsync {

// Read once at start-up: applyMode leaves out the bits it masks.
void initUmask();

// rmdir for a directory (or a missing path), unlink otherwise.
bool removePath(bool reportErrors, const std::string& path);
// Moves source onto target; an empty directory holding the target's name is
// removed first. Nothing is logged.
bool replaceFile(const std::string& source, const std::string& target);
// Only the last component; true when it exists already (as anything).
bool createDirectory(const std::string& path);
bool setModificationTime(const std::string& path, int64_t seconds);
// Regular files get mode & 0777 less the umask; set-id and sticky bits are
// never set. Directories, links and entries of mode 0 are left alone.
bool applyMode(const std::string& path, uint32_t mode);
bool enableSymlinkPrivilege();
bool createSymlink(const std::string& linkPath, const std::string& target, bool isDirectory);
bool readLinkTarget(const std::string& path, std::string& target);

}  // namespace rsync
