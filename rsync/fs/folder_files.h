// Small files of the folder read and written whole, always through the
// folder, so that a link in their place is never followed.
#pragma once

#include <cstddef>
#include <string>

#include "rsync/fs/local_folder.h"

namespace rsync {

// name's data into contents, stopping once more than limit bytes have come
// (so contents.size() > limit tells a file that is too large); false when
// it cannot be opened or read to its end. Nothing is logged.
bool readWholeFile(LocalFolder& folder, const std::string& name, size_t limit, std::string& contents);

// contents into name, through name + ".tmp" and a rename, so that no one
// reads half a file; false on failure (the open logs "FILE_OPEN").
bool writeWholeFile(LocalFolder& folder, const std::string& name, const std::string& contents);

}  // namespace rsync
