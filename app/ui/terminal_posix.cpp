/*
 * Writes through C stdio and answers confirmations without asking.
 */
#include <unistd.h>

#include <cstdio>

#include "app/ui/terminal.h"

namespace launcher {

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void writeToConsole(const std::string& text, bool toError) {
  std::FILE* stream = toError ? stderr : stdout;
  std::fputs(text.c_str(), stream);
  // Output to a pipe or file would otherwise wait in stdio's buffer.
  std::fflush(stream);
}

bool confirmWithoutWindow(const std::string&, const std::string&) { return true; }

}  // namespace launcher
