// What earlier runs found to match the signed manifest: each file's stamp
// (size, times, identity) and SHA-256 when it was last verified, kept in
// ".morvenly/verified.txt", so that a file unchanged since is not hashed
// again. Only a cache: a damaged or missing record means hashing again.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "rsync/fs/local_folder.h"
#include "signing/sha256.h"

namespace launcher {

using Sha256Digest = std::array<uint8_t, signing::kSha256Length>;

const char* const kVerifiedFilesPath = ".morvenly/verified.txt";

class VerifiedFiles {
 public:
  // Reads the record of folder; anything it cannot read is left out.
  void load(rsync::LocalFolder& folder);
  // Writes it, when it changed, through a temporary file and a rename;
  // false on failure.
  bool save(rsync::LocalFolder& folder);

  // True when name was verified with exactly this stamp and this hash.
  bool vouchesFor(const std::string& name, const rsync::FileStamp& stamp, const Sha256Digest& sha256) const;
  void record(const std::string& name, const rsync::FileStamp& stamp, const Sha256Digest& sha256);
  void forget(const std::string& name) { changed_ = records_.erase(name) > 0 || changed_; }
  size_t size() const { return records_.size(); }

 private:
  struct Record {
    rsync::FileStamp stamp;
    Sha256Digest sha256;
  };
  std::unordered_map<std::string, Record> records_;
  bool changed_ = false;
};

}  // namespace launcher
