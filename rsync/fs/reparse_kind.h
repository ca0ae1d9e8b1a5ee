// Which reparse points are links (Windows). Only a name surrogate (a
// symbolic link, a junction or mount point, ...) stands for another name;
// every other reparse point (a cloud file of OneDrive, a deduplicated or
// compressed file) is the file or folder it holds, read through its filter.
// Platform-neutral, so that any tag can be put to it.
#pragma once

#include <cstdint>

namespace rsync {

// True for an entry whose attributes (Win32 FILE_ATTRIBUTE_*) have the
// reparse-point bit and whose tag is a name surrogate. A tag of 0 says the
// system did not tell which it is: a link, to be safe.
bool isLinkReparsePoint(uint32_t attributes, uint32_t tag);

}  // namespace rsync
