// The client's session start: the command line, the opening, the version and
// seed exchange, and the opening's deadline.
#include <gtest/gtest.h>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::argumentWords;
using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::kDefaultArguments;
using testing_util::Wire;

// Building the command line reads nothing from the server; the FakeIO is there because a Client
// needs a transport.
TEST(SessionTest, CommandLineFollowsTheOptions) {
  FakeIO io;
  rsync::Client client(&io, testing_util::clientOptions());
  EXPECT_EQ(client.buildCommandLine("./"), "rsync " + kDefaultArguments);
  // An empty path is written as a quoted empty word, or the argument would vanish from the line.
  EXPECT_EQ(client.buildCommandLine(""),
            "rsync --server --modify-window=2 --sender --out-format=%n --links "
            "--recursive -tude.v . \"\"");
  rsync::ClientOptions options = testing_util::clientOptions();
  options.bwLimit = 100;
  options.linkDestDirs = {"/a", "/b"};
  rsync::Client limited(&io, options);
  // The space and the parentheses make the path need quotes; the plain paths above go without.
  EXPECT_EQ(limited.buildCommandLine("my (dir)"),
            "rsync --server --modify-window=2 --sender --bwlimit=100 --out-format=%n --links --recursive "
            "--link-dest=/a --link-dest=/b -tude.v . \"my (dir)\"");
  // Compression is asked for with z, only when negotiating; without
  // negotiation no capability is announced.
  options = testing_util::clientOptions();
  options.compression = rsync::Compression::kZstd;
  EXPECT_EQ(rsync::Client(&io, options).buildCommandLine("a"),
            "rsync --server --modify-window=2 --sender --out-format=%n --links --recursive -tudze.v . a");
  // The compression wish is still set here, yet z disappears together with v: -tudze.v becomes
  // -tude. with the same options otherwise.
  options.negotiate = false;
  EXPECT_EQ(rsync::Client(&io, options).buildCommandLine("a"),
            "rsync --server --modify-window=2 --sender --out-format=%n --links --recursive -tude. . a");
}

TEST(SessionTest, StartReadsCompatibilityAndSeedThenSendsTheEmptyFilterListFramed) {
  CapturedLog log(rsync::LOG_DEBUG);
  FakeIO io;
  // After the greeting come one byte of compatibility flags and the four bytes of the seed. The
  // flags lack 0x80, so no lists are exchanged.
  io.addInput("@RSYNCD: 30.0\n@RSYNCD: OK\n" + Wire().byte(0x02).int32(0x12345678).str());
  rsync::Client client(&io, testing_util::clientOptions());
  client.startSession("./");
  EXPECT_EQ(client.protocolVersion(), 30);
  EXPECT_EQ(client.checksumSeed(), 0x12345678);
  rsync::Stream::State state = client.stream().state();
  EXPECT_TRUE(state.inputMultiplexed && state.outputMultiplexed && state.outputBuffered);
  // The four zero bytes are the int32 0 that ends an empty filter list, here inside a frame.
  // Matching the end of the output also proves that nothing is sent after it.
  EXPECT_TRUE(io.written.ends_with(argumentWords('\0') + testing_util::frame(0, std::string(4, '\0'))));
  EXPECT_EQ(log.lines.at(0), "rsync command: rsync " + kDefaultArguments);
}

TEST(SessionTest, Protocol29ReadsNoCompatibilityByteAndSendsUnframed) {
  CapturedLog log;
  FakeIO io;
  // Only the seed follows the greeting. A client that took a compatibility byte first would shift
  // the seed and run out of input.
  io.addInput("@RSYNCD: 29.0\n@RSYNCD: OK\n" + Wire().int32(7).str());
  rsync::Client client(&io, testing_util::clientOptions());
  client.startSession("./");
  EXPECT_EQ(client.checksumSeed(), 7);
  EXPECT_FALSE(client.stream().state().outputMultiplexed);
  EXPECT_TRUE(client.stream().state().inputMultiplexed);
  // In this version the arguments end in newlines instead of zero bytes, and the filter list's
  // four zero bytes go out bare, although input is already framed.
  EXPECT_TRUE(io.written.ends_with(argumentWords('\n') + std::string(4, '\0')));
}

TEST(SessionTest, IncrementalRecursionIsRefused) {
  CapturedLog log;
  FakeIO io;
  // The lowest flag bit announces incremental recursion, which the client must refuse rather than
  // misread the list that would follow.
  io.addInput("@RSYNCD: 30.0\n@RSYNCD: OK\n" + Wire().byte(0x01).int32(1).str());
  rsync::Client client(&io, testing_util::clientOptions());
  try {
    client.startSession("./");
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_COMPAT");
    EXPECT_EQ(e.message, "Servidor demanda recursão incremental de diretório");
  }
}

namespace {
// A transport for a remote shell: bytes and waits go through to the scripted inner FakeIO, which
// is public so that tests can add input to it, while credentials are left as they are because no
// daemon login takes place.
class FakeShell : public rsync::IO {
 public:
  FakeIO inner;
  void connect(const char* c, int32_t* v) override { inner.connect(c, v); }
  void close() override {}
  void getCredentials(std::string&, std::string&, std::string&) override {}
  int32_t read(uint8_t* b, int32_t n) override { return inner.read(b, n); }
  int32_t write(const uint8_t* d, int32_t n) override { return inner.write(d, n); }
  void onIdle() override {}
  bool keepWaiting() override { return false; }
  bool waitReadable(int32_t ms) override { return inner.waitReadable(ms); }
  bool waitWritable(int32_t ms) override { return inner.waitWritable(ms); }
  bool waitReadableOrWritable(int32_t ms) override { return inner.waitReadableOrWritable(ms); }
};
}  // namespace

TEST(SessionTest, RemoteShellExchangesVersionNumbers) {
  CapturedLog log;
  FakeShell shell;
  // There is no text greeting over a shell: the server's version as an int32, a compatibility
  // byte, then the seed. Of 31 and the client's 30 the lower one is used.
  shell.inner.addInput(Wire().int32(31).byte(0).int32(5).str());
  rsync::ClientOptions options = testing_util::clientOptions();
  options.remoteShell = true;
  rsync::Client client(&shell, options);
  EXPECT_TRUE(client.options().remoteShell);
  client.startSession("./");
  EXPECT_EQ(client.protocolVersion(), 30);

  FakeShell old;
  // The version is the whole input, since the refusal has to come before flags or a seed are read.
  old.inner.addInput(Wire().int32(28).str());
  rsync::Client oldClient(&old, options);
  try {
    oldClient.startSession("./");
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_VER");
    EXPECT_EQ(e.message, "Servidor somente suporta o protocolo 28");
  }
}

// Each wait of the scripted transport counts as 100 ms on the stream's clock.
TEST(SessionTest, TheOpeningsDeadlineEndsADrippingServerAndIsLiftedOnceTheListIsIn) {
  CapturedLog log;
  testing_util::ScopedTempDir dir;
  FakeIO dripping;
  dripping.addInput("@RSYNCD: 30.0\n");
  for (int i = 0; i < 100; ++i) {  // a byte of the message of the day every 20 seconds
    // 200 waits of 100 ms are 20 seconds. No single gap reaches 60 seconds, so a limit on silence
    // alone would let this server go on; only a deadline over the whole opening ends it.
    for (int k = 0; k < 200; ++k) dripping.addPause();
    dripping.addInput("m");
  }
  rsync::ClientOptions options = testing_util::clientOptions();
  options.openingStallSeconds = 60;
  rsync::Client client(&dripping, options);
  // Ten waits make one second. The clock moves only when the client waits, so the test takes no
  // real time.
  client.stream().setClock([&] { return int64_t{dripping.waitCalls / 10}; });
  try {
    client.download(dir.path());
    FAIL() << "served";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "STREAM_DEADLINE");
    EXPECT_EQ(e.message, "O servidor demorou mais de 60 segundos para iniciar a sessão");
  }
  // The deadline must strike during a wait, near 60 seconds, and not when the next byte arrives at
  // 80.
  EXPECT_LE(dripping.waitCalls / 10, 61);

  // The list at once, then a server that takes 100 seconds over one file.
  FakeIO slow;
  Wire list;
  // One entry: a flag byte, name length 1 and the name, size 0, time 1000 and the mode. The last
  // zero byte ends the list.
  list.byte(0x01).byte(1).bytes("f").varlong(0, 3).varlong(1000, 4).int32(0x81A4).byte(0);
  slow.addInput("@RSYNCD: 30.0\n@RSYNCD: OK\n" + Wire().byte(0).int32(0).str() + testing_util::frame(0, list.str()));
  // 1000 waits are 100 seconds, well past the opening's 60, which would end this download if the
  // deadline were still in force.
  for (int k = 0; k < 1000; ++k) slow.addPause();
  Wire answer;
  // After the file's index and flags come the four numbers of the block header, all 0, and a final
  // 0 that ends the data of an empty file.
  answer.ndx(1).int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0).int32(0);
  answer.bytes(testing_util::fileChecksum("")).ndx(-1);
  slow.addInput(testing_util::dataFrames(answer.str()));
  rsync::Client patient(&slow, options);
  patient.stream().setClock([&] { return int64_t{slow.waitCalls / 10}; });
  EXPECT_EQ(patient.download(dir.path()), 1);
  // Shows that the long wait really passed on the stream's clock and the download did not finish
  // ahead of it.
  EXPECT_GE(slow.waitCalls / 10, 100);
}
