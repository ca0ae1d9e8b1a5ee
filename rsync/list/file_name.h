// Whether a name from the server can be a file name on the player's system.
#pragma once

#include <string>

namespace rsync {

// False (and the invalid-name record) when the name holds a byte that a
// file name on the player's system cannot hold, or when that system would
// read it as another name (see systemKeepsName).
bool isValidFileName(const std::string& name);

// The invalid-name record, LOG_INFO: "Ignorado arquivo '<name>' pois o nome
// contém caracteres inválidos".
void logInvalidName(const std::string& name);

}  // namespace rsync
