#include "rsync/engine/negotiation.h"

namespace rsync {

const char* checksumName(TransferChecksum checksum) {
  switch (checksum) {
    case TransferChecksum::kMd4Seeded:
      return "md4";
    case TransferChecksum::kMd5:
      return "md5";
    case TransferChecksum::kXxh64:
      return "xxh64";
    case TransferChecksum::kXxh3:
      return "xxh3";
    case TransferChecksum::kXxh128:
      return "xxh128";
  }
  return "md5";
}

int32_t checksumLength(TransferChecksum checksum) {
  return checksum == TransferChecksum::kXxh64 || checksum == TransferChecksum::kXxh3 ? 8 : 16;
}

const char* compressionName(Compression compression) {
  switch (compression) {
    case Compression::kNone:
      return "none";
    case Compression::kZlib:
      return "zlibx";
    case Compression::kZstd:
      return "zstd";
    case Compression::kLz4:
      return "lz4";
  }
  return "none";
}

std::vector<Compression> compressionsBuilt() {
  std::vector<Compression> built;
#if LAUNCHER_HAVE_ZSTD
  built.push_back(Compression::kZstd);
#endif
#if LAUNCHER_HAVE_LZ4
  built.push_back(Compression::kLz4);
#endif
  built.push_back(Compression::kZlib);
  return built;
}

bool isBuilt(Compression compression) {
  if (compression == Compression::kNone) return true;
  for (Compression built : compressionsBuilt()) {
    if (built == compression) return true;
  }
  return false;
}

}  // namespace rsync
