// The local folder as a FileList in the order of the remote list, so that
// the download can walk both side by side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rsync/fs/local_folder.h"
#include "rsync/list/file_entry.h"

namespace rsync {

class Stream;

// The reserved folder is the host's name (ClientOptions::reservedFolder)
// for its own files and the download's work files: skipped at every depth,
// and never touched by a download.

// True for the reserved folder at the root and everything in it.
bool isReservedName(const std::string& name, std::string_view reservedFolder);

// Root "./" first, then depth first; directories end with '/'; links are
// listed once with their target and never descended into; anything named
// reservedFolder is left out. A folder that cannot be listed contributes
// nothing. Checks for cancel between folders through the stream.
FileList buildLocalIndex(LocalFolder& folder, Stream& stream, std::string_view reservedFolder);

// Appends the non-directory entries of one directory (relative name "" for
// the folder itself) to output, and pushes its subdirectories on the stack
// so that the smallest name ends on top.
void listLocalDirectory(LocalFolder& folder, std::vector<FileEntry>& stack, const std::string& relative,
                        FileList& output, std::string_view reservedFolder);

// Files (and links) before directories, then by name as bytes.
bool localOrderLess(const FileEntry& a, const FileEntry& b);

}  // namespace rsync
