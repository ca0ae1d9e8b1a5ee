// Where the folder ignores case (Windows), two remote names that differ
// only in case are one local file: fetching both would overwrite one with
// the other on every update.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rsync/list/file_entry.h"

namespace rsync {

// One flag per entry of the sorted remote list: true for an entry whose
// name, or the name of a folder above it, differs only in case from an
// earlier entry's (or from reservedFolder's, local_index.h). The first of such names
// is kept; each skipped one is logged once at LOG_INFO ("RSYNC_CASE"), its
// contents silently. Names that the folder refuses anyway are passed over.
// All false where names keep their case. fold maps a
// name to its case-blind form, keeping '/' as '/' (tests give their own).
std::vector<bool> findCaseCollisions(const FileList& remote, std::string_view reservedFolder);
std::vector<bool> findCaseCollisions(const FileList& remote, std::string_view reservedFolder,
                                     const std::function<std::string(const std::string&)>& fold);

}  // namespace rsync
