// Folders on disk for the harnesses that write: a scratch parent per
// process, a description of a tree to compare before and after an input,
// and the cleaning between inputs.
#pragma once

#include <cstdint>
#include <string>

namespace fuzzing {

// The downloads' reserved folder: the launcher's name, as in its seeds.
inline constexpr char kReservedFolder[] = ".morvenly";

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it when
// the process exits.
std::string makeScratchParent(const std::string& prefix);

// Every entry below root, one line each: name, kind, mode, size, times to
// the nanosecond, and a file's contents or a link's target. Never follows a
// link. The name skip (relative to root) is left out, and so are the times
// of the folder that holds it.
std::string describeTree(const std::string& root, const std::string& skip = "");

// Removes everything inside path, never following a link; path stays.
void emptyFolder(const std::string& path);

// Creates (or replaces) a file with the given contents and modification time.
void writeFileAt(const std::string& path, const std::string& contents, int64_t mtime);

// Deterministic bytes: what the harnesses put in local files and what the
// seed writer builds answers against.
std::string patternBytes(size_t size, uint32_t seed);

}  // namespace fuzzing
