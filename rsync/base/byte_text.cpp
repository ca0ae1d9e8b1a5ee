/*
 * Turns a byte count into short text by dividing by 1024 until the value fits its unit: 1536
 * becomes 1.5 and prints as "1,5 KB".
 */
#include "rsync/base/byte_text.h"

#include <cmath>
#include <cstdio>

namespace rsync {

std::string formatBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + " bytes";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  // 99,96 would print as "100,0": from there on, whole numbers.
  if (value >= 99.95) return std::to_string(static_cast<int64_t>(std::lround(value))) + " " + kUnits[unit];
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string result = text;
  size_t point = result.find('.');
  // snprintf follows the C locale, so the separator may already be a comma and no point is found.
  if (point != std::string::npos) result[point] = ',';
  return result + " " + kUnits[unit];
}

}  // namespace rsync
