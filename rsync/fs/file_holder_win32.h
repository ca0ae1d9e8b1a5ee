// Which program holds a file open, as far as the system can tell (Win32
// builds only), so that the player knows what to close. The Restart
// Manager (rstrtmgr.dll, loaded when first asked) answers on Windows; it
// knows no holder under Wine.
#pragma once

#include <string>

namespace rsync {

// The name of a program that holds path (a full path, "\\?\" or not) as
// the system shows it to the user ("Steam"); "" when none is known.
std::string programHolding(const std::wstring& path);

// What programHolding asks; a test puts a fake in its place.
using HolderLookup = std::string (*)(const std::wstring& path);
// Replaces the lookup (null restores the system's) and returns the one
// that was in place.
HolderLookup setHolderLookup(HolderLookup lookup);

}  // namespace rsync
