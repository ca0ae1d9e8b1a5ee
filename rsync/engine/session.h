// One client's session state, shared by the parts of a download: the
// stream, what the opening agreed on, the buffers kept from file to file
// and the report. The client owns it; the download's parts are given it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rsync/engine/client_options.h"
#include "rsync/engine/download_report.h"
#include "rsync/engine/negotiation.h"
#include "rsync/wire/io.h"
#include "rsync/wire/stream.h"

namespace rsync {

class DataDecompressor;

struct Session {
  // transport stays the caller's.
  Session(IO* transport, ClientOptions clientOptions);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Grows the shared block buffer to at least size bytes.
  void growBlockBuffer(int32_t size);

  const ClientOptions options;
  IO* const io;
  std::unique_ptr<Stream> stream;
  // Agreed on by the opening; the proposal until then.
  int32_t protocolVersion;
  int32_t checksumSeed = 0;
  // Negotiated by the opening; the version's own choice otherwise.
  TransferChecksum checksum = TransferChecksum::kMd5;
  Compression compression = Compression::kNone;
  // The file data's decompressor, made at the first compressed file; each
  // opening must drop it, since zstd's stream runs on from file to file
  // only within one connection.
  std::shared_ptr<DataDecompressor> decompressor;
  // The file list's flags come as varints (the daemon agreed to it).
  bool varintListFlags = false;
  std::vector<uint8_t> blockBuffer;
  int32_t blockBufferSize = 65536;
  // Gathers a received file's pieces into large writes; kept for the next.
  std::vector<uint8_t> writeBuffer;
  // A basis's batch of blocks and their sums while a request is written;
  // kept for the next, so that each request does not clear a new MiB.
  std::vector<uint8_t> basisBatch;
  std::vector<uint8_t> sumsBatch;
  // The window of the basis that a rebuild copies blocks from.
  std::vector<uint8_t> basisWindow;
  DownloadReport report;
};

}  // namespace rsync
