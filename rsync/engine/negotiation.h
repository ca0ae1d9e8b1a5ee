// What today's daemons let a session choose beyond the protocol version:
// the transfer's checksum and the compression of the file data. Both sides
// send a list of names; the first of the client's that the daemon lists
// wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rsync {

struct Session;

// The block sums' and the whole-file check's algorithm. Seeded MD4 is
// protocol 29's; MD5 is protocol 30's when nothing is negotiated, with the
// seed after a block's data. MD5 as negotiated takes the seed before the
// data (seen with rsync 3.x daemons, whatever the client's "C").
enum class TransferChecksum { kMd4Seeded, kMd5, kMd5SeedFirst, kXxh64, kXxh3, kXxh128 };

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
// A compression this build can decode, by its setting's name ("zstd",
// "lz4", "zlib", "no"); nullopt for any other name.
std::optional<Compression> compressionFromSetting(const std::string& name);

// The checksums this client offers, strongest first.
inline constexpr const char* kChecksumOffer = "xxh128 xxh3 xxh64 md5";
// The compressions offered for a wish: the wish first, then the others
// built; empty for kNone.
std::string compressionOffer(Compression wanted);

// The capability letters the command line carries after "e." for these
// options: "v" asks for the lists (and varint file-list flags).
std::string capabilityLetters(bool negotiate);

// After the server's arguments, before the checksum seed: reads the
// compatibility flags and, when the daemon took "v", its lists, answers each
// with our choice alone (the first of ours that it lists) and sets the
// session's checksum, compression and list encoding,
// with a note of each choice for the support log. A daemon without "v"
// keeps the version's checksum (and nothing is sent). A list with no name
// of ours is fatal ("RSYNC_NEGOTIATE"); an empty checksum list keeps MD5.
// Incremental recursion asked for is fatal ("RSYNC_COMPAT").
void negotiateTransfer(Session& session);

}  // namespace rsync
