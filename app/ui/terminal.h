// Whether the launcher's standard output is a terminal (a console window on
// Windows) rather than a pipe or a file.
#pragma once

namespace launcher {

bool standardOutputIsTerminal();

}  // namespace launcher
