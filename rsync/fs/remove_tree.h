// Removing a folder with everything in it, through the folder object, so
// that a link inside is removed itself and never followed.
#pragma once

#include <string>

#include "rsync/fs/local_folder.h"

namespace rsync {

// Removes name and, when it is a directory, everything beneath it. True
// when nothing is left at name. Nothing is logged.
bool removeTree(LocalFolder& folder, const std::string& name);

}  // namespace rsync
