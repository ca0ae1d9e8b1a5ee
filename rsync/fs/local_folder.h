// The game folder: the one way the library reads, creates, replaces,
// removes, renames, chmods, sets times on or lists anything in it.
//
// Names are relative to the folder, as the file list writes them: UTF-8,
// '/' between components, a directory's name may end with '/'. "" and "./"
// name the folder itself where an operation allows it (inspect, list). A
// name that is absolute or has an empty, "." or ".." component, a NUL byte,
// or a trailing '/' where a file is meant, is refused (the operation fails
// as for a missing entry, EINVAL), and so is a name that the system would
// read as another one (systemKeepsName). Every name is resolved beneath the
// folder without following a symbolic link on the way; the final component
// is never followed either (createSymlink and remove act on the link itself).
// So a server's name can never reach outside the folder, and no caller has
// to check first.
//
// Times are Unix seconds; modes are the file list's bits (link 0xA1ED,
// directory 0x41ED, regular file 0x8000 | permission bits, other kinds 0;
// on Windows a name-surrogate reparse point (a symbolic link, a junction)
// is a link, any other one (a cloud file) what it holds, and a file is
// 0x8124 when read-only, else 0x81A4).
// Each operation reports its own failures at LOG_ERROR as its contract says
// and returns false; the system error stays readable with lastErrorText.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rsync/fs/file.h"

namespace rsync {

struct EntryInfo {
  uint32_t mode = 0;
  int64_t size = 0;  // 0 for a directory
  int64_t mtime = 0;

  bool isDirectory() const { return mode == 0x41ED; }
  bool isSymlink() const { return mode == 0xA1ED; }
  bool isRegular() const { return (mode & 0xF000) == 0x8000; }
};

// What tells whether a file changed since it was last seen: its size, its
// times (nanoseconds) and its identity on its volume.
struct FileStamp {
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;  // metadata or data; no one can set it back
  uint64_t volume = 0;
  uint64_t fileId = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class Lookup {
  kFound,
  kMissing,
  // The way to the name passes through a symbolic link or something that
  // is not a directory, or the name is refused: nothing there can be
  // reached.
  kBlocked,
};

struct FolderItem {
  std::string name;  // the item's own name, no '/'
  EntryInfo info;
  std::optional<std::string> linkTarget;  // for a link whose target could be read
};

class LocalFolder {
 public:
  virtual ~LocalFolder() = default;

  // The folder's path as opened, for messages.
  virtual const std::string& path() const = 0;

  // Whether a time read from the folder (onDisk) is the time listed for it:
  // equal, except where the folder's file system keeps times coarsely
  // (timesMatch in file_system_times.h: FAT and exFAT on Windows).
  virtual bool timesMatch(int64_t onDisk, int64_t listed) const { return onDisk == listed; }
  // path() joined with name, without a directory's '/': how a name appears
  // in messages.
  std::string displayPath(const std::string& name) const;

  // Opens a regular file for reading. reportErrors logs "FILE_OPEN".
  virtual bool openForReading(const std::string& name, File& file, bool reportErrors) = 0;
  // Creates or truncates a file for writing; logs "FILE_OPEN" on failure.
  virtual bool openForWriting(const std::string& name, File& file) = 0;
  // What is at name; info is set when found.
  virtual Lookup inspect(const std::string& name, EntryInfo& info) = 0;
  // The stamp of a regular file at name (a link is not followed); false
  // when there is none. Nothing is logged.
  virtual bool stamp(const std::string& name, FileStamp& out) = 0;
  // The items of a directory, unsorted, without "." and ".."; false when it
  // cannot be listed.
  virtual bool list(const std::string& directory, std::vector<FolderItem>& items) = 0;

  // A directory (which must be empty) or anything else; logs
  // "FILEUTIL_REMOVE" when reportErrors.
  virtual bool remove(const std::string& name, bool reportErrors) = 0;
  // Moves source onto target; an empty directory holding the target's name
  // is removed first. Nothing is logged.
  virtual bool replace(const std::string& source, const std::string& target) = 0;
  // Only the last component; true when something exists there already.
  // Nothing is logged.
  virtual bool createDirectory(const std::string& name) = 0;
  // Logs "FILEUTIL_SETMTIME", except when nothing is there.
  virtual bool setModificationTime(const std::string& name, int64_t seconds) = 0;
  // A regular file gets mode & 0777 less the umask, never set-id or sticky
  // bits (on Windows: read-only unless the owner-write bit 0x80 is set);
  // directories, links and modes without 0x8000 are left alone (true), and
  // so is a file that has that mode already (its change time stays).
  // Logs "RSYNC_CHMOD".
  virtual bool applyMode(const std::string& name, uint32_t mode) = 0;
  // Logs "RSYNC_SYMLINK" (or the skip record where links cannot be made).
  virtual bool createSymlink(const std::string& name, const std::string& target) = 0;
  // Logs "RSYNC_REPARSE_POINT".
  virtual bool readLinkTarget(const std::string& name, std::string& target) = 0;

  // Creates a new regular file at name for writing; fails when anything is
  // there already (a file, a hard link to another, a link of any kind),
  // so nothing planted at the name is ever written through. Logs
  // "FILE_OPEN" on failure.
  virtual bool createNewFile(const std::string& name, File& file) = 0;
  // Waits until the directory's entries (names created, renamed or removed
  // in it) are on the disk; "" is the folder itself. Nothing is logged.
  virtual bool flushDirectory(const std::string& directory) = 0;
};

// How names are resolved beneath the folder. kBest takes the kernel's
// confined lookup where it exists and walks component by component where
// it does not; kComponentWalk always walks (tests use it to cover both).
// Windows has one way, whichever is asked for.
enum class PathResolution { kBest, kComponentWalk };

// Opens the folder at path, creating it (one level) when missing. Null,
// with the system error readable with lastErrorText, when it cannot be
// opened.
std::unique_ptr<LocalFolder> openLocalFolder(const std::string& path,
                                             PathResolution resolution = PathResolution::kBest);

// True for a name the folder accepts: relative, no empty, "." or ".."
// component, no NUL byte; a single trailing '/' only when directoryAllowed.
bool isSafeRelativeName(const std::string& name, bool directoryAllowed);

}  // namespace rsync
