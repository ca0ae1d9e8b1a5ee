#include <unistd.h>

#include "app/ui/terminal.h"

namespace launcher {

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace launcher
