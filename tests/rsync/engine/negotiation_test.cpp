// The negotiation after the server's arguments, against scripted daemons:
// what is chosen, what is sent, and what is refused.
#include <gtest/gtest.h>

#include "rsync/base/log.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/client.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::argumentWords;
using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::Wire;

namespace {

std::string list(const std::string& names) { return static_cast<char>(names.size()) + names; }

// The daemon's answer to "v" (flags 0x86 as a varint), its lists, the seed.
std::string negotiatingDaemon(const std::string& checksums, const std::string* compressions = nullptr) {
  std::string bytes = "@RSYNCD: 30.0 sha512 md5\n@RSYNCD: OK\n" + Wire().byte(0x80).byte(0x86).str() + list(checksums);
  if (compressions != nullptr) bytes += list(*compressions);
  return bytes + Wire().int32(0x11223344).str();
}

}  // namespace

TEST(NegotiationTest, ClientListOrderWinsAndTheChoiceIsNoted) {
  struct Case {
    std::string daemonList;
    rsync::TransferChecksum chosen;
  };
  const Case cases[] = {
      {"xxh128 xxh3 xxh64 md5 md4 sha1 none", rsync::TransferChecksum::kXxh128},
      {"md5 xxh64", rsync::TransferChecksum::kXxh64},
      {"sha1 xxh3 md5", rsync::TransferChecksum::kXxh3},
      {"md4 md5", rsync::TransferChecksum::kMd5SeedFirst},
      // A daemon that lists nothing keeps the version's checksum.
      {"", rsync::TransferChecksum::kMd5},
  };
  for (const Case& c : cases) {
    CapturedLog log(rsync::LOG_DEBUG);
    FakeIO io;
    io.addInput(negotiatingDaemon(c.daemonList));
    rsync::Client client(&io, testing_util::clientOptions());
    client.startSession("./");
    EXPECT_EQ(client.checksum(), c.chosen) << c.daemonList;
    EXPECT_TRUE(client.varintListFlags());
    EXPECT_EQ(client.checksumSeed(), 0x11223344);
    EXPECT_EQ(client.compression(), rsync::Compression::kNone);
    // Our choice alone follows the arguments, unframed, before the framed
    // filter list (the daemon takes the first of its list that ours has);
    // with nothing to choose from, our whole list.
    std::string answer = c.daemonList.empty() ? "xxh128 xxh3 xxh64 md5" : rsync::checksumName(c.chosen);
    EXPECT_TRUE(io.written.ends_with(argumentWords('\0') + list(answer) + testing_util::frame(0, std::string(4, '\0'))))
        << c.daemonList;
    EXPECT_TRUE(log.contains(std::string("Checksum da transferência: ") + rsync::checksumName(c.chosen)));
  }
}

TEST(NegotiationTest, CompressionIsAskedForAndChosenFromTheWishFirst) {
  CapturedLog log;
  FakeIO io;
  std::string compressions = "lz4 zstd zlibx zlib none";
  io.addInput(negotiatingDaemon("md5", &compressions));
  rsync::ClientOptions options = testing_util::clientOptions();
  options.compression = rsync::Compression::kZlib;
  rsync::Client client(&io, options);
  client.startSession("./");
  EXPECT_EQ(client.compression(), rsync::Compression::kZlib);
  EXPECT_EQ(client.checksum(), rsync::TransferChecksum::kMd5SeedFirst);
  EXPECT_NE(io.written.find(list("md5") + list("zlibx")), std::string::npos);
  EXPECT_TRUE(rsync::compressionOffer(rsync::Compression::kZlib).starts_with("zlibx"));
  EXPECT_TRUE(log.contains("Compressão: zlibx"));
}

TEST(NegotiationTest, ListsWithNoKnownNameAreAClearError) {
  std::string unknownCompressions = "brotli none";
  struct Case {
    std::string checksums;
    const std::string* compressions;
    std::string message;
  };
  const Case cases[] = {
      {"sha1 none", nullptr, "O servidor não oferece nenhum checksum que o launcher conheça (sha1 none)."},
      {"md5", &unknownCompressions,
       "O servidor não oferece nenhum tipo de compressão que o launcher conheça (brotli none)."},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    FakeIO io;
    io.addInput(negotiatingDaemon(c.checksums, c.compressions));
    rsync::ClientOptions options = testing_util::clientOptions();
    if (c.compressions != nullptr) options.compression = rsync::Compression::kZstd;
    rsync::Client client(&io, options);
    try {
      client.startSession("./");
      ADD_FAILURE() << c.checksums;
    } catch (const rsync::Exception& e) {
      EXPECT_STREQ(e.code, "RSYNC_NEGOTIATE");
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
      EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
  }
}

// A daemon that did not take "v" (its flags without 0x80), and a client
// told not to negotiate: the version's MD5, nothing sent beyond the
// arguments, the flags read as one byte.
TEST(NegotiationTest, WithoutTheDaemonsAgreementOrOurWishNothingIsNegotiated) {
  for (bool negotiate : {true, false}) {
    CapturedLog log(rsync::LOG_DEBUG);
    FakeIO io;
    io.addInput("@RSYNCD: 30.0\n@RSYNCD: OK\n" + Wire().byte(0x06).int32(9).str());
    rsync::ClientOptions options = testing_util::clientOptions();
    options.negotiate = negotiate;
    options.compression = rsync::Compression::kZstd;
    rsync::Client client(&io, options);
    client.startSession("./");
    EXPECT_EQ(client.checksum(), rsync::TransferChecksum::kMd5);
    EXPECT_EQ(client.compression(), rsync::Compression::kNone);
    EXPECT_FALSE(client.varintListFlags());
    EXPECT_EQ(client.checksumSeed(), 9);
    // The letters, then nothing between the arguments and the filter list.
    std::string letters = negotiate ? std::string("-tudze.v\0", 9) : std::string("-tude.\0", 7);
    EXPECT_NE(io.written.find(letters), std::string::npos);
    EXPECT_TRUE(io.written.ends_with(std::string("./\0\0", 4) + testing_util::frame(0, std::string(4, '\0'))));
    EXPECT_FALSE(log.contains("Checksum da transferência"));
  }
}

// Reference values from Python's hashlib and the xxHash library's own
// binding: block sums seeded, the whole-file sum with seed 0, xxHash values
// little-endian.
TEST(NegotiationTest, BlockSumsTakeTheSeedAsTheDaemonDoes) {
  const std::string data = "rsync";
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  struct Case {
    rsync::TransferChecksum checksum;
    int32_t seed;
    std::string expected;
  };
  const Case cases[] = {
      {rsync::TransferChecksum::kXxh64, 0, "92d994a55b578983"},
      {rsync::TransferChecksum::kXxh3, 7, "f9dc3df5bcb0df16"},
      {rsync::TransferChecksum::kXxh128, 7, "c3bab0b90559e883c32d9f1c334160ab"},
      // MD5 puts the seed after the data, negotiated MD5 before it.
      {rsync::TransferChecksum::kMd5, 7, "f1bd387f9a10034990ead9d563606bac"},
      {rsync::TransferChecksum::kMd5SeedFirst, 7, "7143356fa10fc746ede990f265d68474"},
  };
  auto hex = [](const uint8_t* out, int32_t length) {
    std::string text;
    for (int32_t i = 0; i < length; ++i)
      text += "0123456789abcdef"[out[i] >> 4] + std::string(1, "0123456789abcdef"[out[i] & 15]);
    return text;
  };
  for (const Case& c : cases) {
    uint8_t out[rsync::kMaxStrongLength];
    rsync::strongChecksum(bytes, 5, c.seed, c.checksum, out);
    EXPECT_EQ(hex(out, rsync::checksumLength(c.checksum)), c.expected) << rsync::checksumName(c.checksum);
  }
  rsync::FileDigest whole(rsync::TransferChecksum::kXxh128, 7);
  whole.update(bytes, 2);
  whole.update(bytes + 2, 3);
  uint8_t out[rsync::kMaxStrongLength];
  whole.finish(out);
  EXPECT_EQ(hex(out, 16), "5ac69ab1dfa7c70e38305b17d714cde6");
}
