// What the player's file system makes of a name from the server. Linux
// keeps every name as written; Windows reads some names as devices,
// drives or streams, drops trailing dots and spaces, and ignores case.
#pragma once

#include <string>

namespace rsync {

// True when the system would store name (relative, '/' between
// components, a directory's may end with '/') as written. On Windows
// false for a device name in any component (CON, NUL.txt, "com1 .log"),
// a component ending in '.' or ' ', a character Windows never keeps in a
// name (':', '\\', "*?<>|\"", control characters) and bytes that are not
// UTF-8.
bool systemKeepsName(const std::string& name);

// True where two names that differ only in case are one file (Windows).
bool namesIgnoreCase();

// The name as the system compares names where it ignores case (the same
// for names it takes as one file); the name itself elsewhere. '/' stays
// '/'.
std::string caseFoldedName(const std::string& name);

}  // namespace rsync
