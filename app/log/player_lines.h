// Where the lines meant for the player go: the user interface, which shows
// them in order on its next refresh.
#pragma once

#include <string>

namespace launcher {

class PlayerLines {
 public:
  virtual ~PlayerLines() = default;
  // Any thread; returns at once.
  virtual void appendLine(const std::string& line) = 0;
};

}  // namespace launcher
