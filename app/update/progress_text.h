// How sizes, speeds and times read for the player, in Portuguese: binary
// units with a decimal comma ("12,3 MB", "1,5 GB").
#pragma once

#include <cstdint>
#include <string>

#include "rsync/base/byte_text.h"

namespace launcher {

// The library's, so that its messages read the same.
using rsync::formatBytes;

// "8,2 MB/s".
std::string formatRate(double bytesPerSecond);

// An estimate, rounded the way one says it: "cerca de 10 s" (in steps of
// 5 s), "cerca de 3 min", "cerca de 2 h 5 min".
std::string formatTimeLeft(double seconds);

// A measured time: "0,4 s", "42 s", "3 min 20 s", "1 h 5 min".
std::string formatDuration(double seconds);

// The bar's text: "12,3 MB de 1,5 GB", then " - 8,2 MB/s - cerca de 3 min"
// when the speed is known (bytesPerSecond > 0).
std::string progressDetail(int64_t done, int64_t total, double bytesPerSecond);

}  // namespace launcher
