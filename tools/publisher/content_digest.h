// What one pass over a file's bytes gives the publisher: its SHA-256 for
// the manifest and its block index, with the index's own SHA-256 and size
// for the block list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/block_index.h"
#include "signing/block_list.h"
#include "signing/sha256.h"

namespace publisher {

class ContentDigest {
 public:
  // size: the bytes that will be given.
  explicit ContentDigest(int64_t size) : size_(size), index_(size) {}
  void update(const void* data, size_t length);
  // Once, after exactly size bytes.
  void finish();

  int64_t size() const { return size_; }
  const std::array<uint8_t, signing::kSha256Length>& sha256() const { return listed_.fileSha256; }
  // The index's bytes, and its line of the block list.
  const std::string& index() const { return indexBytes_; }
  const signing::BlockListEntry& listed() const { return listed_; }

 private:
  int64_t size_;
  signing::Sha256 sha_;
  http::BlockIndexBuilder index_;
  std::string indexBytes_;
  signing::BlockListEntry listed_;
};

}  // namespace publisher
