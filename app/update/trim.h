// Blanks off both ends of a piece of a settings line.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

inline std::string trim(std::string_view text, std::string_view blanks) {
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return std::string();
  size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace launcher
