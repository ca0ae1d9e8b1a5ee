// Names of the game folder as Win32 paths that cannot leave it (Win32
// builds only). A name becomes a full "\\?\" path below the folder's own,
// so no length limit, relative form or device name of the Win32 layer
// applies. Each directory on the way to it is opened without following
// it, must be a directory and no link (isLinkReparsePoint: a cloud folder
// is a folder), and stays open without delete sharing while the caller
// works, so none can be swapped for a link meanwhile. The entry itself is opened with
// FILE_FLAG_OPEN_REPARSE_POINT, and every handle is checked to be the
// entry named: under Wine a Unix symbolic link is followed despite the
// flag (a link to a file does not even show as a reparse point there),
// and only the handle's own path tells.
#pragma once

#include <string>
#include <vector>

#include "rsync/fs/handle_win32.h"

namespace rsync {

enum class Reach {
  kReached,
  // A directory on the way is not there (or cannot be opened).
  kMissing,
  // The name is refused, or a link or a file is on the way; the last
  // error says which.
  kBlocked,
};

// A name resolved beneath the folder.
struct Resolved {
  std::wstring relative;    // '\' between components, no trailing one
  std::wstring path;        // the full "\\?\" path
  std::vector<Handle> way;  // the directories above it, held open
};

class Beneath {
 public:
  // Opens the folder at path (UTF-8), creating it (one level) when
  // missing. The folder itself may be reached through a link (the
  // player's choice); what lies below it is confined. False with the last
  // error set.
  bool open(const std::string& path);

  // Checks the name (isSafeRelativeName and systemKeepsName) and holds
  // the way to it. A directory's name may end with '/' when
  // directoryAllowed.
  Reach resolve(const std::string& name, bool directoryAllowed, Resolved& resolved) const;
  // Holds the resolved entry itself as well: it must be a directory.
  Reach holdDirectory(Resolved& resolved) const;
  // CreateFileW on the entry; an invalid handle (ERROR_CANT_RESOLVE_FILENAME)
  // when the system followed a link to somewhere else.
  Handle openEntry(const Resolved& resolved, DWORD access, DWORD share = kShareAll, DWORD disposition = OPEN_EXISTING,
                   DWORD flags = kNoFollow) const;

  // The folder's "\\?\" path, ending with '\'.
  const std::wstring& base() const { return base_; }
  // The folder itself, open for reading its attributes.
  HANDLE root() const { return root_.get(); }

 private:
  Reach holdWayDirectory(const std::wstring& relative, std::vector<Handle>& way) const;
  bool isEntryItself(HANDLE handle, const std::wstring& relative) const;

  std::wstring base_;
  // The folder's own final path without its volume, and whether the
  // system gives final paths at all.
  std::wstring rootFinal_;
  bool finalPathsKnown_ = false;
  Handle root_;
};

}  // namespace rsync
