// How much room the file system holding a folder has left for this user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rsync {

// Bytes that this process may still write on the file system that holds
// folder (a UTF-8 path with '/'): what an unprivileged writer gets, not the
// space reserved for the administrator. nullopt when the system cannot say.
std::optional<int64_t> freeSpaceOf(const std::string& folder);

}  // namespace rsync
