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

// contents into name, so that name holds either its old contents or the
// new ones, also after a crash or a full disk at any moment: written to a
// fresh name + ".tmp" (any old one is removed first, and the new one is
// created exclusively, so nothing planted there is written through), flushed
// to disk, renamed onto name, and the directory flushed. False on failure
// (the open logs "FILE_OPEN"); name is then unchanged, unless only the
// directory's flush failed.
bool writeWholeFile(LocalFolder& folder, const std::string& name, const std::string& contents);

}  // namespace rsync
