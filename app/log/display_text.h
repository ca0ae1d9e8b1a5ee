// How a log record's text is shown to the user.
#pragma once

#include <string>

namespace launcher {

// What becomes of the line breaks in a text.
enum class LineBreaks {
  // "\r\n" and "\n" become "\n": a line of the window or the console.
  kKept,
  // Each '\r' and '\n' becomes a space: one line of the log file, or the
  // terminal's progress line.
  kAsSpaces,
};

// A record's text as the window, the console and the log file show it:
// line breaks as breaks says; what is not valid UTF-8 (names are raw bytes
// from the server or the disk) becomes U+FFFD, one for each maximal
// ill-formed part; so does every other control character (C0 with NUL and
// tab, DEL, C1), since a server's text must not drive the terminal (an ESC
// starts a sequence that clears the screen or sets the title; a lone '\r'
// overwrites the line shown). The result is always valid UTF-8 without NUL,
// which GTK needs to show the line at all.
std::string displayText(const std::string& line, LineBreaks breaks = LineBreaks::kKept);

}  // namespace launcher
