/*
 * Maps the compression to its decompressor; one whose library is left out of the build has no case
 * here and falls through to null.
 */
#include "rsync/engine/data_decompressor.h"

namespace rsync {

std::unique_ptr<DataDecompressor> makeDataDecompressor(Compression compression) {
  switch (compression) {
    case Compression::kZlib:
      return makeZlibDecompressor();
#if LAUNCHER_HAVE_ZSTD
    case Compression::kZstd:
      return makeZstdDecompressor();
#endif
#if LAUNCHER_HAVE_LZ4
    case Compression::kLz4:
      return makeLz4Decompressor();
#endif
    default:
      return nullptr;
  }
}

}  // namespace rsync
