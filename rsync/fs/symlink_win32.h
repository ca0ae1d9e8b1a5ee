// Symbolic links and reparse points on Win32 (Win32 builds only). The
// local folder checks names and the way to them; these act on what it
// hands over and never follow a link.
#pragma once

#include <windows.h>

#include <string>

namespace rsync {

enum class SymlinkResult {
  kCreated,
  // The system refused; its error is the thread's last error.
  kFailed,
  // This process cannot make links (no CreateSymbolicLinkW; neither
  // Developer Mode nor the privilege of an elevated process; or a system
  // that reports links it does not make).
  kUnavailable,
};

// Makes a symbolic link at linkPath (a full path) to target (UTF-16, '\'
// separators): without the privilege where Developer Mode allows it, else
// with the privilege. The first calls find out which works here, once for
// the life of the process; the missing privilege of an elevated process is
// logged.
SymlinkResult createSystemSymlink(const std::wstring& linkPath, const std::wstring& target, bool directory);

// Whether a link refused when asked for without the privilege
// (SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) may still be made with it:
// systems before Developer Mode refuse the flag (ERROR_INVALID_PARAMETER),
// and outside Developer Mode the privilege is missing
// (ERROR_PRIVILEGE_NOT_HELD). Any other error is the link's own.
bool privilegeMayHelp(DWORD error);

// The target of the reparse point open in handle (opened with
// FILE_FLAG_OPEN_REPARSE_POINT): a symbolic link's or a junction's print
// name, else its substitute name, with '/' separators. Logs
// "RSYNC_REPARSE_POINT" with shownPath when there is none or the tag is of
// another kind.
bool readReparseTarget(HANDLE handle, const std::string& shownPath, std::string& target);

}  // namespace rsync
