// What the system tells of an open handle beyond its attributes (Win32
// builds only): its reparse tag and its volume's file system.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace rsync {

// The reparse tag of the entry open in handle (opened with at least
// FILE_READ_ATTRIBUTES); 0 when it has none or the system cannot tell.
uint32_t reparseTagOf(HANDLE handle);

// Whether the entry open in handle, whose attributes are these, is a link
// (isLinkReparsePoint); the tag is asked for only of a reparse point.
bool isLinkEntry(HANDLE handle, DWORD attributes);

// The name of the file system that holds the entry open in handle ("NTFS",
// "FAT32", "exFAT"); empty when the system cannot tell.
std::string fileSystemNameOf(HANDLE handle);

}  // namespace rsync
