// How a log record's text is shown to the user.
#pragma once

#include <string>

namespace launcher {

// A record's text as the window and the console show it: the "\r\n" that a
// failure message carries inside becomes a plain line break, and what is not
// valid UTF-8 (names are raw bytes from the server or the disk) becomes
// U+FFFD, one for each maximal ill-formed part, as do NUL bytes. The result
// is always valid UTF-8 without NUL, which GTK needs to show the line at all.
std::string displayText(const std::string& line);

}  // namespace launcher
