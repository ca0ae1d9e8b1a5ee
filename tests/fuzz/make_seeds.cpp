// Writes the seed corpora of the fuzz harnesses: small, well-formed server
// conversations that the fuzzer then bends. Run as
//   make_fuzz_seeds tests/fuzz
// after a change to the input layout (see replay_io.h and each harness).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fake_io.h"
#include "tests/fuzz/replay_io.h"

using testing_util::Wire;

namespace {

std::string outputRoot;

void writeSeed(const std::string& harness, const std::string& name, const std::string& bytes) {
  std::filesystem::path folder = std::filesystem::path(outputRoot) / (harness + "_seeds");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

// The three transport bytes.
std::string transport(uint8_t flags, uint8_t seed = 1, uint8_t cancelAt = 0) {
  return std::string{static_cast<char>(flags), static_cast<char>(seed), static_cast<char>(cancelAt)};
}

std::string opt(uint8_t value) { return std::string(1, static_cast<char>(value)); }

struct WireEntry {
  int flags;  // low byte; 0x20, 0x40 are added as needed
  std::string name;
  int64_t size;
  int64_t mtime;
  uint32_t mode;
  std::string target = "";
  int shared = -1;
  int extended = 0;  // second flag byte
};

std::string encodeList(const std::vector<WireEntry>& entries, int protocol) {
  Wire wire;
  for (const WireEntry& e : entries) {
    std::string sent = e.shared >= 0 ? e.name.substr(static_cast<size_t>(e.shared)) : e.name;
    int flags = e.flags | (e.shared >= 0 ? 0x20 : 0) | (sent.size() > 255 ? 0x40 : 0) | (e.extended ? 0x04 : 0);
    if ((flags & 0xFF) == 0) flags |= 0x01;
    wire.byte(static_cast<uint8_t>(flags));
    if (e.extended) wire.byte(static_cast<uint8_t>(e.extended));
    if (e.extended & 0x10) wire.int32(5);  // the error code after the io-error flag
    if (e.shared >= 0) wire.byte(static_cast<uint8_t>(e.shared));
    if (flags & 0x40) {
      protocol >= 30 ? wire.varint(static_cast<int32_t>(sent.size())) : wire.int32(static_cast<int32_t>(sent.size()));
    } else {
      wire.byte(static_cast<uint8_t>(sent.size()));
    }
    wire.bytes(sent);
    if (protocol >= 30) {
      wire.varlong(e.size, 3);
    } else if (e.size > INT32_MAX) {
      wire.int32(-1).int32(static_cast<int32_t>(e.size & 0xFFFFFFFF)).int32(static_cast<int32_t>(e.size >> 32));
    } else {
      wire.int32(static_cast<int32_t>(e.size));
    }
    if (!(flags & 0x80)) protocol >= 30 ? wire.varlong(e.mtime, 4) : wire.int32(static_cast<int32_t>(e.mtime));
    if (!(flags & 0x02)) wire.int32(static_cast<int32_t>(e.mode));
    if ((e.mode & 0xA000) == 0xA000) {
      protocol >= 30 ? wire.varint(static_cast<int32_t>(e.target.size()))
                     : wire.int32(static_cast<int32_t>(e.target.size()));
      wire.bytes(e.target);
    }
  }
  wire.byte(0);
  if (protocol < 30) wire.int32(0);
  return wire.str();
}

std::string frame(int code, const std::string& payload) { return testing_util::frame(code, payload); }

void sessionSeeds() {
  const std::string h = "session_fuzzer";
  std::string seed = Wire().int32(0x1234567).str();
  writeSeed(h, "daemon30", opt(0) + transport(0) + "@RSYNCD: 30.0\n@RSYNCD: OK\n" + '\0' + seed);
  writeSeed(h, "daemon29_auth_motd",
            opt(0x02) + transport(fuzzing::kShortReads | fuzzing::kEmptyReads, 7) +
                "@RSYNCD: 29.0\r\nWelcome to the server\n@RSYNCD: AUTHREQD Zm9vYmFy\n@RSYNCD: OK\n" + seed);
  writeSeed(h, "daemon31_digests",
            opt(0) + transport(fuzzing::kPartialWrites, 3) + "@RSYNCD: 31.0 sha512 sha256 sha1 md5 md4\n" +
                "@RSYNCD: OK\n" + '\0' + seed);
  writeSeed(h, "daemon_error", opt(0) + transport(0) + "@RSYNCD: 30.0\n@ERROR: Unknown module 'rs_kelmo'\n");
  writeSeed(h, "daemon_exit", opt(0) + transport(0) + "@RSYNCD: 30.0\n@RSYNCD: EXIT\n" + '\0' + seed);
  writeSeed(h, "daemon_incremental", opt(0) + transport(0) + "@RSYNCD: 30.0\n@RSYNCD: OK\n" + '\x01' + seed);
  writeSeed(h, "daemon_silent",
            opt(0) + transport(fuzzing::kSilentAtEnd | 0x20) + "@RSYNCD: 30.0\n@RSYNCD: AUTHREQD x\n");
  writeSeed(h, "daemon_cancel", opt(0) + transport(fuzzing::kCancel, 1, 4) + "@RSYNCD: 30.0\nmotd\nmotd\n@RSYNCD: OK\n");
  writeSeed(h, "shell30", opt(0x01) + transport(0) + Wire().int32(30).byte(0).str() + seed);
  writeSeed(h, "shell29", opt(0x03) + transport(fuzzing::kShortReads, 9) + Wire().int32(29).str() + seed);
}

std::vector<WireEntry> sampleEntries() {
  return {
      {0x01, ".", 0, 1000, 0x41ED},
      {0x00, "data", 0, 1000, 0x41ED},
      {0x80, "data/a.bin", 12345, 0, 0x81A4, "", 4},  // the time of "data"
      {0x00, "data/b.txt", 7, 1700000000, 0x81A4, "", 5},
      {0x82, "data/c.txt", 9, 0, 0, "", 5},
      {0x00, "link", 0, 1000, 0xA1FF, "data/b.txt"},
      {0x00, "Jogo.exe", 4096, 1000, 0x81ED},
      {0x00, std::string(300, 'n'), 1, 1000, 0x81A4},
      {0x00, "sub/dir/deep", 1, 1000, 0x81A4, "", 0, 0x10},
  };
}

void fileListSeeds() {
  const std::string h = "file_list_fuzzer";
  for (int protocol : {30, 29}) {
    std::string list = encodeList(sampleEntries(), protocol);
    std::string p = std::to_string(protocol);
    uint8_t version = protocol == 29 ? 0x01 : 0x00;
    writeSeed(h, "list" + p, opt(version) + transport(0) + frame(0, list));
    // Cut across frames, with messages between them.
    std::string mixed = frame(0, list.substr(0, 20)) + frame(2, "informação\n") + frame(42, "") +
                        frame(0, "") + frame(0, list.substr(20, 30)) + frame(100, Wire().int32(0).str()) +
                        frame(101, "velho.txt") + frame(102, Wire().int32(3).str()) + frame(0, list.substr(50));
    writeSeed(h, "mixed" + p, opt(version) + transport(fuzzing::kShortReads | fuzzing::kEmptyReads, 11) + mixed);
  }
  writeSeed(h, "large_size29",
            opt(0x01) + transport(0) + frame(0, encodeList({{0, "big", int64_t{1} << 40, 1000, 0x81A4}}, 29)));
  writeSeed(h, "empty30", opt(0) + transport(0) + frame(0, std::string(1, '\0')));
  writeSeed(h, "error_midway",
            opt(0) + transport(0) + frame(0, encodeList(sampleEntries(), 30).substr(0, 40)) +
                frame(1, "erro no servidor\n"));
  writeSeed(h, "silent_midway",
            opt(0) + transport(fuzzing::kSilentAtEnd, 1) + frame(0, encodeList(sampleEntries(), 30).substr(0, 40)));
  writeSeed(h, "cancel", opt(0) + transport(fuzzing::kCancel | fuzzing::kShortReads, 2, 10) +
                             frame(0, encodeList(sampleEntries(), 30)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <tests/fuzz folder>\n", argv[0]);
    return 2;
  }
  outputRoot = argv[1];
  sessionSeeds();
  fileListSeeds();
  return 0;
}
