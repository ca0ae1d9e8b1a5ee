// What today's daemons let a session choose beyond the protocol version:
// the transfer's checksum and the compression of the file data. Both sides
// send a list of names; the first of the client's that the daemon lists
// wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rsync {

// The block sums' and the whole-file check's algorithm. MD4 with the seed
// first is protocol 29's; MD5 is protocol 30's when nothing is negotiated.
enum class TransferChecksum { kMd4Seeded, kMd5, kXxh64, kXxh3, kXxh128 };

// The compression of the file data the server sends. The wire name of kZlib
// is "zlibx": the stream without the matched blocks fed into it.
enum class Compression { kNone, kZlib, kZstd, kLz4 };

const char* checksumName(TransferChecksum checksum);
// Bytes of the whole-file check: 16 for MD4, MD5 and xxh128; 8 for xxh64 and xxh3.
int32_t checksumLength(TransferChecksum checksum);
const char* compressionName(Compression compression);

// The compressions this build can decode (zlib always; zstd and lz4 when
// the build has them), strongest first.
std::vector<Compression> compressionsBuilt();
bool isBuilt(Compression compression);

}  // namespace rsync
