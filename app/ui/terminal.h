// The launcher's standard output: whether it is a terminal (a console
// window on Windows) rather than a pipe or a file, and writing to it.
#pragma once

#include <string>

namespace launcher {

bool standardOutputIsTerminal();

// Writes text (UTF-8) to standard output, or to standard error when
// toError. On Windows the launcher has no console of its own: it writes to
// the one it was started from, else shows text in a message box.
void writeToConsole(const std::string& text, bool toError);

// A yes-or-no question where there is no window. A console cannot be asked
// (it may be a pipe): yes. On Windows without a console, a message box asks.
bool confirmWithoutWindow(const std::string& caption, const std::string& question);

}  // namespace launcher
