// The commands of launcher-publish, each given the words after its name.
// Each returns the program's exit code; a misused command raises
// UsageError (the tool then shows its usage), any other failure
// std::runtime_error with a message for the publisher.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace publisher {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// keygen <private-key-file> <public-key-file>
int keygenCommand(const std::vector<std::string>& args);
// sign <module-folder> <private-key-file> --release N [--expires-days D | --expires-at TIME]
// [--allow-links-out]: a module with a link out of it
// (signing::linkTargetLeavesModule) is refused, nothing written, unless
// --allow-links-out, which signs it with a warning for each such link.
int signCommand(const std::vector<std::string>& args);
// verify <module-folder> [<public-key-file>]: 0 when the folder matches
// its signed manifest and launchers accept it, 1 otherwise; a line for each
// link the manifest lists out of the module.
int verifyCommand(const std::vector<std::string>& args);
// http-export <signed-module> <out-folder> [--check]: the module's signed
// files and each file's data and block index as the static tree of
// http/static_tree.h; refuses a module that does not match its manifest
// (sizes always; the bytes of each content it copies, so a content already
// in the output folder is not read again from the module).
int httpExportCommand(const std::vector<std::string>& args);

}  // namespace publisher
