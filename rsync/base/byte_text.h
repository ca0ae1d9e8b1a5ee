// Sizes as a player reads them, in Portuguese: binary units with a decimal
// comma ("12,3 MB", "1,5 GB"). The library's messages and the launcher's
// window say sizes the same way.
#pragma once

#include <cstdint>
#include <string>

namespace rsync {

// "0 bytes", "999 bytes", "1,0 KB", "12,3 MB", "334 MB", "1,5 GB": one
// decimal below 100 of the unit, none from there on; below 0 reads as 0.
std::string formatBytes(int64_t bytes);

}  // namespace rsync
