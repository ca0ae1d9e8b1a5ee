// Keeps every change that a server asks for inside the local folder.
#pragma once

#include <string>

namespace rsync {

// False for a name that is absolute or has an empty, "." or ".." component.
// A directory's single trailing '/' is allowed.
bool isSafeRemoteName(const std::string& name);

// True when no component of name between root and the entry itself is a
// symbolic link (or something other than a directory), so that a change at
// joinPath(root, name) lands below root. The entry itself may be a link:
// the file operations never follow it.
bool hasNoLinkBelow(const std::string& root, const std::string& name);

// Both checks, with the messages: the invalid-name message for an unsafe
// name, a level-4 message for a path through a link.
bool isConfined(const std::string& root, const std::string& name);

}  // namespace rsync
