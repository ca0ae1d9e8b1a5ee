// Whole files for the publisher's tool. Failures raise std::runtime_error
// with the path and the system's reason.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace publisher {

// Writes text whole to fd, flushes it to the disk and closes fd, also when
// it fails. path names fd in messages.
void writeAndClose(int fd, const std::string& text, const std::string& path);

// Puts text in place as folder/name through a temporary copy (tempName)
// and a rename: readers see the old file or the new one, never half.
void replaceFile(const std::string& folder, std::string_view name, const std::string& text);

// The regular file at path, not through a symbolic link, when it holds at
// most maxBytes; nullopt when nothing is there. Anything else there, or a
// larger file, raises.
std::optional<std::string> readSmallFile(const std::string& path, size_t maxBytes);

}  // namespace publisher
