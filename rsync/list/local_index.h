// The local folder as a FileList in the order of the remote list, so that
// the download can walk both side by side.
#pragma once

#include <string>
#include <vector>

#include "rsync/list/file_entry.h"

namespace rsync {

class Stream;

// The name reserved for the client's own use; skipped at every depth.
extern const char* const kReservedName;

// Root "./" first, then depth first; directories end with '/'; links are
// listed once with their target and never descended into. A folder that
// cannot be listed contributes nothing. Checks for cancel between folders
// through the stream.
FileList buildLocalIndex(Stream& stream, const std::string& localRoot);

// Appends the non-directory entries of one directory (relative name "" for
// the folder itself) to output, and pushes its subdirectories on the stack
// so that the smallest name ends on top.
void listLocalDirectory(std::vector<FileEntry>& stack, const std::string& localRoot, const std::string& relative,
                        FileList& output);

// The entry at path as the index would list it (name left empty); false
// when nothing is there.
bool inspectLocalEntry(const std::string& path, FileEntry& entry);

// Files (and links) before directories, then by name as bytes.
bool localOrderLess(const FileEntry& a, const FileEntry& b);

}  // namespace rsync
