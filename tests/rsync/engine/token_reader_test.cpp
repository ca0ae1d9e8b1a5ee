// Compressed answers through the file receiver: the byte tokens of a
// compressed transfer, built with the same libraries' compressors the way
// the daemon's sender uses them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#if LAUNCHER_HAVE_ZSTD
#include <zstd.h>
#endif
#if LAUNCHER_HAVE_LZ4
#include <lz4.h>
#endif

#include "rsync/base/exception.h"
#include "rsync/base/log.h"
#include "rsync/engine/file_receiver.h"
#include "rsync/engine/session.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using rsync::Compression;
using testing_util::Wire;

namespace {

// A data token has 14 bits for its length, six in the flag byte and eight in the next, so 16383 is
// the most it can carry. At 16384 the high part would be 0x40, the flag bit itself, and the length
// would read as 0.
const size_t kMaxToken = 0x3fff;

// Compresses literal data into data tokens' payloads, flushed at the end.
// The sender flushes only before a block or the end: a literal never
// follows a literal.
class Compressor {
 public:
  // Compressors are owned and deleted through pointers to this base, so the destructor has to be
  // virtual.
  virtual ~Compressor() = default;
  // Called by the Tokens constructor. The empty default suits a compressor that has nothing to
  // reset between files; zlib's overrides it.
  virtual void startFile() {}
  virtual std::vector<std::string> literal(const std::string& data) = 0;
};

// Splits without regard to the compressed format, so the pieces mean something only when joined
// again in order. 40000 bytes give pieces of 16383, 16383 and 7234; empty input gives none.
std::vector<std::string> cut(const std::string& bytes) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < bytes.size(); at += kMaxToken) pieces.push_back(bytes.substr(at, kMaxToken));
  return pieces;
}

// Raw deflate reset per file; each flush's empty stored block left out.
class ZlibCompressor : public Compressor {
 public:
  // Negative window bits select raw deflate, without zlib's header and trailer, with a window of
  // 2^15 bytes.
  ZlibCompressor() { deflateInit2(&stream_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
  ~ZlibCompressor() override { deflateEnd(&stream_); }
  void startFile() override { deflateReset(&stream_); }
  std::vector<std::string> literal(const std::string& data) override {
    std::string out;
    // zlib's next_in is a pointer to non-const in its default build; deflate only reads through
    // it.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    char buffer[4096];
    // A full buffer means that more output may be waiting, so deflate is called again with the
    // same flush. If the output ended exactly at the buffer's end, the extra call adds nothing and
    // leaves the buffer empty, which ends the loop.
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      deflate(&stream_, Z_SYNC_FLUSH);
      out.append(buffer, sizeof buffer - stream_.avail_out);
    } while (stream_.avail_out == 0);
    // A sync flush ends in an empty stored block whose length fields are these four bytes. They
    // are checked before they are cut off, since a decoder has to be given them back to get past
    // the block.
    EXPECT_EQ(out.substr(out.size() - 4), std::string("\0\0\xff\xff", 4));
    out.resize(out.size() - 4);
    return cut(out);
  }

 private:
  z_stream stream_{};
};

#if LAUNCHER_HAVE_ZSTD
// One stream for the whole session, flushed per literal; windowLog 0:
// zstd's own choice.
class ZstdCompressor : public Compressor {
 public:
  explicit ZstdCompressor(int windowLog = 0) {
    // The window has to be set before the first data goes in, because the frame's header states
    // it. context_ already exists here: member initializers run before the constructor's body.
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog, windowLog)));
  }
  ~ZstdCompressor() override { ZSTD_freeCCtx(context_); }
  std::vector<std::string> literal(const std::string& data) override { return cut(stream(data)); }
  // The bytes of data's literal, whole.
  std::string stream(const std::string& data) {
    std::string out;
    ZSTD_inBuffer input = {data.data(), data.size(), 0};
    char buffer[4096];
    size_t left;
    // The return value is the number of bytes still held inside the context, so 0 means the flush
    // is complete. Flushing never ends the frame, and the next literal, even one for the next
    // file, continues it.
    do {
      ZSTD_outBuffer output = {buffer, sizeof buffer, 0};
      left = ZSTD_compressStream2(context_, &output, &input, ZSTD_e_flush);
      EXPECT_FALSE(ZSTD_isError(left));
      // An error code is a large nonzero value; without the break the loop would go on with it.
      if (ZSTD_isError(left)) break;
      out.append(buffer, output.pos);
    } while (left != 0);
    return out;
  }

 private:
  ZSTD_CCtx* context_ = ZSTD_createCCtx();
};
#endif

#if LAUNCHER_HAVE_LZ4
// A block of its own for each 16383 bytes, or half that when they do not
// fit into a token compressed.
class Lz4Compressor : public Compressor {
 public:
  std::vector<std::string> literal(const std::string& data) override {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < data.size();) {
      // Incompressible data grows a little, so 16383 random bytes do not fit and are tried again
      // as 8191. The position moves on only after a block fits, and by the bytes really taken, as
      // the last block may be shorter.
      for (size_t size = kMaxToken;; size /= 2) {
        std::string in = data.substr(at, size);
        // With the bound as the buffer's size the compression cannot run out of room.
        std::string out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))), '\0');
        out.resize(static_cast<size_t>(
            LZ4_compress_default(in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(out.size()))));
        if (out.size() > kMaxToken) continue;
        pieces.push_back(out);
        at += in.size();
        break;
      }
    }
    return pieces;
  }
};
#endif

// Returns null for a compression that was not built in; compressions() relies on this to find out
// what can be tested.
std::unique_ptr<Compressor> makeCompressor(Compression compression) {
  switch (compression) {
#if LAUNCHER_HAVE_ZSTD
    case Compression::kZstd:
      return std::make_unique<ZstdCompressor>();
#endif
#if LAUNCHER_HAVE_LZ4
    case Compression::kLz4:
      return std::make_unique<Lz4Compressor>();
#endif
    case Compression::kZlib:
      return std::make_unique<ZlibCompressor>();
    default:
      return nullptr;
  }
}

// Supplies the test parameters. zlib needs no build switch, so the list is never empty.
std::vector<Compression> compressions() {
  std::vector<Compression> all;
  for (Compression c : {Compression::kZstd, Compression::kLz4, Compression::kZlib}) {
    if (makeCompressor(c)) all.push_back(c);
  }
  return all;
}

// Tokens as the sender writes them: blocks relative to the last one named
// when they can be, else by number.
class Tokens {
 public:
  // One object writes one file's tokens. Block numbering starts again with each object, while the
  // compressor is borrowed and may carry its stream on from the file before.
  explicit Tokens(Compressor& compressor) : compressor_(compressor) { compressor_.startFile(); }
  Tokens& literal(const std::string& data) {
    for (const std::string& piece : compressor_.literal(data)) data_.bytes(raw(piece));
    return *this;
  }
  // Names count blocks from first on. A distance of 0 to 63 from the last block named fits into
  // the flag byte's low six bits; a step backwards or a longer one sends the number as an int32.
  // For a run, the count of blocks after the first follows in two bytes, low byte first.
  Tokens& blocks(int32_t first, int32_t count) {
    int64_t relative = first - last_;
    int32_t run = count - 1;
    if (relative >= 0 && relative < 64) {
      data_.byte(static_cast<uint8_t>((run > 0 ? 0xc0 : 0x80) | relative));
    } else {
      data_.byte(run > 0 ? 0x21 : 0x20).int32(first);
    }
    if (run > 0) data_.byte(static_cast<uint8_t>(run & 0xff)).byte(static_cast<uint8_t>(run >> 8));
    // The run's last block is kept, not the one after it, so the directly following block has the
    // distance 1 and naming the same block again has 0.
    last_ = first + run;
    return *this;
  }
  Tokens& bytes(const std::string& raw) {
    data_.bytes(raw);
    return *this;
  }
  // A zero byte closes the file's tokens. It is appended to the stored bytes, so call this once
  // for each object.
  std::string end() { return data_.byte(0).str(); }
  // One data token.
  static std::string raw(const std::string& payload) {
    return Wire()
        .byte(static_cast<uint8_t>(0x40 | (payload.size() >> 8)))
        .byte(static_cast<uint8_t>(payload.size() & 0xff))
        .bytes(payload)
        .str();
  }

 private:
  Compressor& compressor_;
  Wire data_;
  int64_t last_ = 0;
};

// A test builds tokens with the fixture's compressor and hands them to receive, which queues a
// whole answer in the fake connection and runs a FileReceiver over it; work() then reads the
// rebuilt file. Session and compressor outlive a single answer, so that several files can share
// one compressed stream, as they do in a real session.
class TokenReaderTest : public ::testing::TestWithParam<Compression> {
 protected:
  void SetUp() override {
    testing_util::writeFile(dir / "basis", basisData);
    freshSession();
    compressor = makeCompressor(GetParam());
  }
  void freshSession() {
    // The old session holds a raw pointer to the old connection, so it is dropped before the
    // connection is replaced.
    session.reset();
    io = std::make_unique<testing_util::FakeIO>();
    session = std::make_unique<rsync::Session>(io.get(), testing_util::clientOptions());
    // No negotiation runs in these tests, so the compression is set by hand.
    session->compression = GetParam();
  }
  // One answer with blocks of 1000 from the basis; throws what the
  // receiver raises.
  rsync::FileReceiver::Outcome receive(const std::string& tokens, const std::string& expected, int32_t blockCount = 3,
                                       int32_t blockLength = 1000) {
    Wire head;
    // The block count and length describe how the basis was cut, and block tokens refer to that
    // division. They must match the basis on disk and the numbers used in the tokens.
    head.int16(static_cast<int16_t>(0x8000)).int32(blockCount).int32(blockLength).int32(2).int32(0);
    // The answer ends with the checksum of the data the test expects, so a good outcome already
    // requires the rebuilt data to match it.
    io->addInput(head.str() + tokens + testing_util::fileChecksum(expected, 30, 0));
    return rsync::FileReceiver(*session, *folder).receive(&basis, "name", fileSize, check);
  }
  std::string work() const { return testing_util::readFile(testing_util::workFileIn(dir)); }
  // The basis has 2500 bytes, so blocks 0 and 1 have 1000 and block 2 has the remaining 500.
  std::string block(int i) const { return basisData.substr(static_cast<size_t>(i) * 1000, 1000); }
  // Gives the exception's code, or "none" when the receiver returned normally, so that a missing
  // error shows up as a plain mismatch.
  std::string fatalCode(const std::string& tokens) {
    try {
      receive(tokens, "");
    } catch (const rsync::Exception& e) {
      return e.code;
    }
    return "none";
  }

  testing_util::CapturedLog log;
  testing_util::ScopedTempDir dir;
  // Opened from dir in its initializer, so it must stay declared after dir.
  std::unique_ptr<rsync::LocalFolder> folder = testing_util::openWithWorkFolder(dir);
  std::unique_ptr<testing_util::FakeIO> io;
  // Declared after io and therefore destroyed before it, as the session keeps a pointer to the
  // connection.
  std::unique_ptr<rsync::Session> session;
  std::unique_ptr<Compressor> compressor;
  const std::string basisData = testing_util::randomBytes(2500, 5);
  const std::string basis = "basis";
  // The listed size, 1048576, lies above the largest file rebuilt here, 740890 bytes. The test for
  // oversized data lowers it.
  int64_t fileSize = 1 << 20;
  rsync::FileDataCheck* check = nullptr;
};

// The tokens the daemon (rsync 3.5.0) sent for two files, first a.txt and
// then b.txt, against the bases made by changedText, as hex.
struct DaemonCapture {
  Compression compression;
  const char* first;
  const char* second;
} const kDaemonCaptures[] = {
    {Compression::kZstd,
     "c01f01407528b52ffd005864030022840f1780c53a41846e849d2d98183285cadd44881018147542180631974a48f30c06d7"
     "520969e0ebb3b5d19ceaa8af1c487077e625bedcf915ae01fca43d0b1b1200402904e600cc13984c608ac03c81c904a608cc"
     "13984c600a81890193094c1198273099c0148e8e2a03c2400200",
     "c0160040548c0200e833366e6520333633363336333633363336333633363337333737373737100080918079019305a6a878"
     "99180cc2c4641026468330311b8489e1204c4c0761623c0813f34198181062ea5528b1cd520401c20300404f640200f83433"
     "343334343434343434343434343434343434343434343435343534353411000013034c0c3031c0c40013034ccc486162d9b9"
     "0b80c10013034c0c3031c0c400130326266c19ec4fc841c22a0000"},
    {Compression::kLz4,
     "c01f014090ff1f742c20736f6d6520776f7264732072657065617420686572650a6c696e652035333834206f662074686520"
     "7465782e000f1f352e001a1f362e001a1f372e001a1f382e001a1f392e00192f39302e001a1f312e001a1f322e001a1f332e"
     "001a0fcc011a1f39cc011a1f39cc011a1f39cc011a1f39cc011a1f39cc01192f3430cc01192f3430cc01105072650a6c69c2"
     "400200",
     "c01600407eff1e662074686520746578742c20736f6d6520776f7264732072657065617420686572650a6c696e6520333631"
     "206f2d00171f322d00191f332d00191f342d00191f352d00191f362d00191f372d00191f382d00191f392d00182f37302d00"
     "190fc201191f37c201191f37c201191f37c201191f37c20104506473207265c20300407df31e6c696e6520343338206f6620"
     "74686520746578742c20736f6d6520776f7264732072657065617420686572650a2d001f392d00182f34302d00191f312d00"
     "191f322d00191f332d00191f342d00191f352d00191f362d00191f372d00190fc201191f34c201191f35c201191f35c20119"
     "1f35c2011450696e652034c22a0000"},
    {Compression::kZlib,
     "c01f01406594d1410e40301005d0bd53fc0358142d9de3488c54824a3b09c77704fefeed9eb5a8f950dcb92c15452f9d0d49"
     "8b36fb762ac2103df20a4b0ad3c73e75a0f448e989d291d2c2687194ee28dd537aa0347529d4a55097425d0a7529cca577cc"
     "a5777f2f5f00c2400200",
     "c01600405c94d1cb0980301404c0bb556c011efce66939821b22a89124a0e5db81b8f7b98d470944e1536ae47810774c6b46"
     "e2c5a52030b1dab793e85d8be87fe34ec1bd8207058f0a760a36054f0a9e056c8d82954153064d193465d0be065f00c20300"
     "403694d3310d003010033150eff0a756a90c6ecfe453fec4055d177409ba045d822e4197a04bf807e11f847f500a2a05570a"
     "ae145c29f800c22a0000"},
};

std::string fromHex(const std::string& hex) {
  std::string bytes;
  // Takes two digits at a time; a single digit left at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The files the captures rebuild.
std::string daemonText(size_t size) {
  std::string text;
  // The 16000 lines come to exactly 740890 bytes: 42 fixed characters each, 672000 in all, and
  // 68890 digits. The larger capture thus uses the whole text, the smaller one its first 50000
  // bytes. Any change to the wording makes the captures useless.
  for (int i = 0; i < 16000; ++i) text += "line " + std::to_string(i) + " of the text, some words repeat here\n";
  return text.substr(0, size);
}

// The bases they were sent against: ten bytes changed a third of the way
// in; b.txt also has bytes inserted.
std::string changedText(size_t size) {
  std::string text = daemonText(size);
  // Replacing ten bytes by ten keeps the length. In the 50000-byte text this happens at 16666,
  // before the insertion point, and the 20 inserted bytes then make its basis 50020 bytes long.
  text.replace(text.size() / 3, 10, "XXXXXXXXXX");
  if (size == 50000) text.insert(20000, "inserted bytes here");
  return text;
}

// A check that takes any data.
struct AnyData : rsync::FileDataCheck {
  void update(const uint8_t*, size_t) override {}
  bool matches() override { return true; }
};

}  // namespace

TEST_P(TokenReaderTest, RebuildsDataBlocksAndRunsFileAfterFileInOneSession) {
  std::string noise = testing_util::randomBytes(40000, 9);  // more than one data token
  std::string zeros(200000, '\0');                          // more than one block buffer from little input
  Tokens first(*compressor);
  // Goes through the forms a block token can take: a run at distance 0, block 2 at distance 1 from
  // block 1, block 0 by number because it lies behind block 2, then a run at distance 1. The
  // literals between them make the decompressor stop and go on several times within one file.
  first.literal("head").blocks(0, 2).literal(noise).blocks(2, 1).blocks(0, 1).literal(zeros).blocks(1, 2).literal(
      "tail");
  std::string firstData =
      "head" + block(0) + block(1) + noise + block(2) + block(0) + zeros + block(1) + block(2) + "tail";
  std::string firstTokens = first.end();
  ASSERT_EQ(receive(firstTokens, firstData), rsync::FileReceiver::Outcome::kGood);
  EXPECT_TRUE(work() == firstData);
  EXPECT_EQ(session->report.wireBytes, static_cast<int64_t>(firstTokens.size()) + 16);

  // The block numbers start again from 0; zstd's stream goes on.
  Tokens second(*compressor);
  // Block 1 lies at distance 1 from the starting value 0. A reader that kept the last block of the
  // first file would end up at a different one.
  std::string secondTokens = second.blocks(1, 1).literal("head" + zeros.substr(0, 5000)).end();
  std::string secondData = block(1) + "head" + zeros.substr(0, 5000);
  ASSERT_EQ(receive(secondTokens, secondData), rsync::FileReceiver::Outcome::kGood);
  EXPECT_TRUE(work() == secondData);
  // 200000 zeros passed through without the buffer growing, so large expansions must be handed on
  // in pieces.
  EXPECT_EQ(session->blockBufferSize, 65536);
}

TEST_P(TokenReaderTest, BadCompressedAnswersAreFatal) {
  struct Case {
    const char* what;
    std::string tokens;
  } cases[] = {
      {"data that does not decompress", Tokens::raw(std::string(64, '\xfe')) + std::string(1, '\0')},
      {"a flag the format lacks", std::string("\x01\x00", 2)},
      {"a negative block", Wire().byte(0x20).int32(-5).byte(0).str()},
  };
  for (const Case& c : cases) {
    // Each case leaves the stream broken midway, so the next one starts with a new session and
    // connection. The log is shared, which lets the messages be checked together after the loop.
    freshSession();
    EXPECT_EQ(fatalCode(c.tokens), "RSYNC_COMPRESS") << c.what;
  }
  EXPECT_TRUE(log.contains("Dados comprimidos inválidos recebidos para 'name'"));
  EXPECT_TRUE(log.contains("Código inválido (0x01) nos dados comprimidos recebidos para 'name'"));
}

TEST_P(TokenReaderTest, DataThatExpandsPastTheListedSizeStopsTheAnswer) {
  // With a check that accepts any data, nothing but the listed size can stop this answer.
  AnyData anyData;
  check = &anyData;
  fileSize = 1000;
  Tokens tokens(*compressor);
  // 8 MiB of one letter compress to little, against a listed size of 1000 bytes. The limit
  // therefore has to be applied to the data as it comes out and not to the bytes received.
  tokens.literal(std::string(8 << 20, 'z'));
  EXPECT_EQ(receive(tokens.end(), ""), rsync::FileReceiver::Outcome::kOversized);
  EXPECT_EQ(work(), "");  // the first piece is already too much
  EXPECT_EQ(session->blockBufferSize, 65536);
}

TEST_P(TokenReaderTest, RebuildsWhatTheDaemonSent) {
  for (const DaemonCapture& capture : kDaemonCaptures) {
    // Each parameter replays its own capture and passes over the others.
    if (capture.compression != GetParam()) continue;
    std::string first = daemonText(740890), second = daemonText(50000);
    testing_util::writeFile(dir / "basis", changedText(first.size()));
    // 865 blocks of 856 bytes and a last one of 450 make up the 740890 bytes of the basis, hence
    // the count of 866.
    EXPECT_EQ(receive(fromHex(capture.first), first, 866, 856), rsync::FileReceiver::Outcome::kGood);
    EXPECT_TRUE(work() == first);
    testing_util::writeFile(dir / "basis", changedText(second.size()));
    // The basis of 50020 bytes has 71 whole blocks of 700 and one of 320. The second answer must
    // follow the first in the same session, since a stream such as zstd's runs on across files.
    EXPECT_EQ(receive(fromHex(capture.second), second, 72, 700), rsync::FileReceiver::Outcome::kGood);
    EXPECT_TRUE(work() == second);
  }
}

INSTANTIATE_TEST_SUITE_P(EachCompression, TokenReaderTest, ::testing::ValuesIn(compressions()),
                         [](const ::testing::TestParamInfo<Compression>& param_info) {
                           // The name becomes part of the test's name, where googletest accepts
                           // letters, digits and underscores and requires each to be different.
                           return std::string(rsync::compressionName(param_info.param));
                         });

#if LAUNCHER_HAVE_LZ4
TEST(Lz4TokenTest, ABlockLargerThanTheSendersIsRefused) {
  testing_util::CapturedLog log;
  testing_util::ScopedTempDir dir;
  std::unique_ptr<rsync::LocalFolder> folder = testing_util::openWithWorkFolder(dir);
  testing_util::FakeIO io;
  rsync::Session session(&io, testing_util::clientOptions());
  session.compression = Compression::kLz4;
  // 200000 equal bytes pack into a token of legal length, so the fault shows only when the block
  // is decompressed: it holds far more than the 16383 bytes a sender puts into one.
  std::string big(200000, 'q');
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(big.size()))), '\0');
  packed.resize(static_cast<size_t>(
      LZ4_compress_default(big.data(), packed.data(), static_cast<int>(big.size()), static_cast<int>(packed.size()))));
  ASSERT_LE(packed.size(), kMaxToken);
  // No basis and no blocks: one data token, then a zero byte that ends the tokens and 16 more in
  // the place of the file's checksum.
  io.addInput(Wire().int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0).str() +
              Tokens::raw(packed) + std::string(17, '\0'));
  try {
    // The listed size of 1 MiB is above 200000 bytes, so the size limit cannot be what refuses the
    // block.
    rsync::FileReceiver(session, *folder).receive(nullptr, "name", 1 << 20);
    ADD_FAILURE();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_COMPRESS");
  }
}
#endif

#if LAUNCHER_HAVE_ZSTD
// The zstd stream's window is bounded at 8 MiB (a window log of 23): a frame
// that asks for more memory is refused before any of its data is taken,
// and one at the bound still rebuilds its data.
TEST(ZstdTokenTest, AFrameAskingForAWindowPast8MiBIsRefused) {
  // Random bytes followed by a repeated letter give both kinds of content, and 8000 bytes still
  // fit into one token.
  const std::string data = testing_util::randomBytes(3000, 11) + std::string(5000, 'w');
  // Goes from the bound itself, 2^23 bytes or 8 MiB, up to 2^27, which is 128 MiB.
  for (int windowLog = 23; windowLog <= 27; ++windowLog) {
    testing_util::CapturedLog log;
    testing_util::ScopedTempDir dir;
    std::unique_ptr<rsync::LocalFolder> folder = testing_util::openWithWorkFolder(dir);
    testing_util::FakeIO io;
    rsync::Session session(&io, testing_util::clientOptions());
    session.compression = Compression::kZstd;

    // A new compressor for each round starts a new frame with the window asked for. The frame is
    // flushed but not ended.
    std::string packed = ZstdCompressor(windowLog).stream(data);
    // The frame's header names the window: after the magic number, a
    // descriptor without the single-segment flag, then the window byte
    // (exponent over 2^10, mantissa 0).
    ASSERT_GT(packed.size(), 6u);
    ASSERT_EQ(packed[4] & 0x20, 0);
    // For a window log of 23 the byte is 13 << 3, or 0x68; for 27 it is 17 << 3, or 0x88. Checking
    // it here makes sure that the frame really asks for the window under test.
    ASSERT_EQ(static_cast<uint8_t>(packed[5]), (windowLog - 10) << 3);
    ASSERT_LE(packed.size(), kMaxToken);

    // The checksum is right in each round, so the window is the only difference between the
    // accepted frame and the refused ones.
    io.addInput(Wire().int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0).str() +
                Tokens::raw(packed) + std::string(1, '\0') + testing_util::fileChecksum(data, 30, 0));
    // Holds either the result or the exception's code, so that both kinds of ending are compared
    // in one place.
    std::string outcome;
    try {
      outcome = rsync::FileReceiver(session, *folder).receive(nullptr, "name", 1 << 20) ==
                        rsync::FileReceiver::Outcome::kGood
                    ? "good"
                    : "not good";
    } catch (const rsync::Exception& e) {
      outcome = e.code;
    }
    // The accepted round matters as much as the refused ones: without it, a reader that refused
    // each frame would pass.
    if (windowLog == 23) {
      EXPECT_EQ(outcome, "good");
      EXPECT_TRUE(testing_util::readFile(testing_util::workFileIn(dir)) == data);
    } else {
      EXPECT_EQ(outcome, "RSYNC_COMPRESS") << "window log " << windowLog;
      EXPECT_TRUE(log.contains("Dados comprimidos inválidos recebidos para 'name'")) << "window log " << windowLog;
    }
  }
}
#endif
