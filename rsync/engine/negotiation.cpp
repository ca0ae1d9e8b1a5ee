#include "rsync/engine/negotiation.h"

#include "rsync/base/log.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/session.h"
#include "rsync/wire/handshake.h"

namespace rsync {

namespace {

// The daemon's answer to the capability letters.
const int32_t kIncrementalRecursion = 0x01;
const int32_t kVarintListFlags = 0x80;

// A list: its length in one byte, or two with the high bit set, then the
// names with spaces between.
std::string readList(Stream& stream) {
  int32_t length = stream.readByte();
  if (length & 0x80) length = ((length & 0x7f) << 8) | stream.readByte();
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0) stream.readAll(text.data(), length);
  return text;
}

void writeList(Stream& stream, const std::string& text) {
  std::string bytes;
  if (text.size() > 0x7f) bytes += static_cast<char>(0x80 | (text.size() >> 8));
  bytes += static_cast<char>(text.size() & 0xff);
  bytes += text;
  stream.writeAll(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TransferChecksum checksumNamed(const std::string& name) {
  if (name == "xxh128") return TransferChecksum::kXxh128;
  if (name == "xxh3") return TransferChecksum::kXxh3;
  if (name == "xxh64") return TransferChecksum::kXxh64;
  return TransferChecksum::kMd5SeedFirst;
}

Compression compressionNamed(const std::string& name) {
  if (name == "zstd") return Compression::kZstd;
  if (name == "lz4") return Compression::kLz4;
  return Compression::kZlib;
}

[[noreturn]] void noSharedName(const char* what, const std::string& theirs) {
  raiseFatal(LogRecord("RSYNC_NEGOTIATE", LOG_FATAL)
             << "O servidor não oferece nenhum " << what << " que o launcher conheça (" << theirs
             << "). Tente outro servidor ou avise o suporte do jogo.");
}

}  // namespace

const char* checksumName(TransferChecksum checksum) {
  switch (checksum) {
    case TransferChecksum::kMd4Seeded:
      return "md4";
    case TransferChecksum::kMd5:
    case TransferChecksum::kMd5SeedFirst:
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

std::optional<Compression> compressionFromSetting(const std::string& name) {
  const std::pair<const char*, Compression> names[] = {
      {"no", Compression::kNone},
      {"zstd", Compression::kZstd},
      {"lz4", Compression::kLz4},
      {"zlib", Compression::kZlib},
  };
  for (const auto& [setting, compression] : names) {
    if (name == setting && isBuilt(compression)) return compression;
  }
  return std::nullopt;
}

std::string compressionOffer(Compression wanted) {
  if (wanted == Compression::kNone) return "";
  std::string offer = compressionName(wanted);
  for (Compression built : compressionsBuilt()) {
    if (built != wanted) offer += std::string(" ") + compressionName(built);
  }
  return offer;
}

std::string capabilityLetters(bool negotiate) { return negotiate ? "v" : ""; }

void negotiateTransfer(Session& session) {
  Stream& stream = *session.stream;
  session.checksum = versionChecksum(session.protocolVersion);
  session.compression = Compression::kNone;
  session.decompressor.reset();  // a stream of the last connection goes with it
  session.varintListFlags = false;
  if (session.protocolVersion < 30) return;
  // A byte before "v"; a varint after it, which reads the same below 0x80.
  int32_t compatibility = stream.readVarint();
  if (compatibility & kIncrementalRecursion) {
    raiseFatal("RSYNC_COMPAT", "Servidor demanda recursão incremental de diretório");
  }
  if (!session.options.negotiate || (compatibility & kVarintListFlags) == 0) return;
  session.varintListFlags = true;

  // The daemon's lists come first; ours are sent only once it has shown it
  // speaks them, so an older daemon never reads them as something else.
  // The daemon takes the first name of its own list that ours has, so we
  // answer with our choice alone: both sides then agree on it, in our order
  // of preference. Each list is answered before the next is read, whatever
  // order the daemon writes and reads them in.
  std::string theirChecksums = readList(stream);
  if (splitCommandLine(theirChecksums).empty()) {
    writeList(stream, kChecksumOffer);  // nothing to choose from: the version's own
  } else {
    std::optional<std::string> checksum = firstShared(kChecksumOffer, theirChecksums);
    if (!checksum) noSharedName("checksum", theirChecksums);
    writeList(stream, *checksum);
    session.checksum = checksumNamed(*checksum);
  }
  RSYNC_LOG_KIND(LOG_INFO, "RSYNC_NEGOTIATED", LogKind::kNote)
      << "Checksum da transferência: " << checksumName(session.checksum);

  std::string compressions = compressionOffer(session.options.compression);
  if (compressions.empty()) return;
  std::string theirCompressions = readList(stream);
  std::optional<std::string> compression = firstShared(compressions, theirCompressions);
  if (!compression) noSharedName("tipo de compressão", theirCompressions);
  writeList(stream, *compression);
  session.compression = compressionNamed(*compression);
  RSYNC_LOG_KIND(LOG_INFO, "RSYNC_NEGOTIATED", LogKind::kNote) << "Compressão: " << *compression;
}

}  // namespace rsync
