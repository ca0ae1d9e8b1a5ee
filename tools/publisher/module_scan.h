// The entries of a module's folder for its manifest. Failures raise
// std::runtime_error with a message for the publisher.
#pragma once

#include <string>
#include <vector>

#include "signing/block_list.h"
#include "signing/manifest.h"

namespace publisher {

// Every directory, regular file and symbolic link below root (root itself
// not included), links never followed; files hashed with SHA-256 and their
// block indexes built in the same read (blocks: each content once, sorted);
// mode is the permission bits. At root, the manifest, the block list, their
// signature files and their temporary copies are left out (tempName). Anything else (a device,
// a socket, a pipe), a name the manifest refuses or a link target too long
// is an error. The entries come sorted by name.
std::vector<signing::ManifestEntry> scanModule(const std::string& root, signing::BlockList& blocks);

// An entry of the module that the manifest cannot hold: its name relative
// to the root and why.
struct ScanProblem {
  std::string name;
  std::string reason;
};

// Like scanModule, but what the manifest cannot hold is left out (a folder
// with all it contains) and described in problems (sorted by name) instead of raised; a
// failure to read the folder still raises.
std::vector<signing::ManifestEntry> scanModule(const std::string& root, std::vector<ScanProblem>& problems,
                                               signing::BlockList& blocks);

// Where a file of the module's root is written before it is renamed.
std::string tempName(std::string_view name);

}  // namespace publisher
