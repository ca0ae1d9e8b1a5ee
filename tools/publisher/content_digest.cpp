/*
 * Feeds each piece of a file to a hash and a block index builder in one pass, then hashes the
 * finished index and records its size.
 */
#include "content_digest.h"

namespace publisher {

void ContentDigest::update(const void* data, size_t length) {
  sha_.update(data, length);
  index_.update(static_cast<const uint8_t*>(data), length);
}

void ContentDigest::finish() {
  sha_.finish(listed_.fileSha256.data());
  // The index's hash and size can only be taken from its final bytes.
  indexBytes_ = index_.finish();
  signing::Sha256 indexSha;
  indexSha.update(indexBytes_.data(), indexBytes_.size());
  indexSha.finish(listed_.indexSha256.data());
  listed_.indexSize = static_cast<int64_t>(indexBytes_.size());
}

}  // namespace publisher
