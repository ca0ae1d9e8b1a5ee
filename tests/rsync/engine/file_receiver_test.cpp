// Receiving a file against a scripted server: rebuilding from literals and
// basis blocks, the whole-file checksum, hostile answers, size limits.
#include <gtest/gtest.h>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/file_receiver.h"
#include "rsync/engine/session.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::fileChecksum;
using testing_util::openWithWorkFolder;
using testing_util::ScopedTempDir;
using testing_util::Wire;
using testing_util::workFileIn;

namespace {

// Feeds single answers straight to FileReceiver, without the index, framing and file list of a
// whole session, and looks at the outcome and the work file. An answer is a transfer flag, a block
// header, tokens and a checksum. appendTokens writes the tokens: a positive kind stands for
// literal data with its length, a negative one is sent as it is and names a basis block, -1 being
// the first, and a zero closes the run. The fixture's receive then runs the receiver in a new
// session, and fileSize and check set the limits it works under.
void appendTokens(Wire& wire, const std::vector<std::pair<int32_t, std::string>>& tokens) {
  for (const auto& [kind, data] : tokens) {
    if (kind > 0) {
      wire.int32(static_cast<int32_t>(data.size())).bytes(data);
    } else {
      wire.int32(kind);
    }
  }
  wire.int32(0);
}

class FileReceiverTest : public ::testing::Test {
 protected:
  // Runs the receiver over the given answer bytes; basis is a name in dir.
  bool receive(const std::string& answer, const std::string* basis, int protocol = 30, int32_t seed = 0) {
    io.addInput(answer);
    // A new session for each call starts its report at zero, so received adds up over the calls of
    // one test. The session stays a member so that it can still be examined after the receiver
    // threw.
    session = std::make_unique<rsync::Session>(&io, testing_util::clientOptions());
    session->protocolVersion = protocol;
    session->checksum = rsync::versionChecksum(protocol);
    session->checksumSeed = seed;
    outcome = rsync::FileReceiver(*session, *folder).receive(basis, "name", fileSize, check);
    received += session->report.receivedBytes;
    // An unchanged target also gives false here. Tests that must tell it from a failure look at
    // outcome.
    return outcome == rsync::FileReceiver::Outcome::kGood;
  }
  // Rebuilt data is looked for in the work file, not under the target's name.
  std::string work() const { return testing_util::readFile(workFileIn(dir)); }
  CapturedLog log;
  ScopedTempDir dir;
  // Must be declared after dir, which its initializer uses.
  std::unique_ptr<rsync::LocalFolder> folder = openWithWorkFolder(dir);
  FakeIO io;
  // Declared after io, so that it is destroyed first: the session holds a pointer to io.
  std::unique_ptr<rsync::Session> session;
  int64_t received = 0;
  // The listed size, large enough for every answer unless a test says.
  int64_t fileSize = 1 << 20;
  // Null means that no content check is made, and then the size limit leaves room for one more
  // block.
  rsync::FileDataCheck* check = nullptr;
  rsync::FileReceiver::Outcome outcome = rsync::FileReceiver::Outcome::kFailed;
};

// A check that takes any data.
struct AnyData : rsync::FileDataCheck {
  void update(const uint8_t*, size_t) override {}
  bool matches() override { return true; }
};

}  // namespace

TEST_F(FileReceiverTest, RebuildsFromLiteralsAndBasisBlocksInAnyOrder) {
  std::string basisData = testing_util::randomBytes(2500, 3);  // blocks of 1000: 1000, 1000, 500
  testing_util::writeFile(dir / "basis", basisData);
  std::string basis = "basis";
  std::string expected = "head" + basisData.substr(0, 1000) + basisData.substr(1000, 1000) + basisData.substr(2000) +
                         basisData.substr(0, 1000) + "tail";
  for (int protocol : {29, 30}) {
    Wire wire;
    // The header gives 3 blocks of 1000 bytes, a 16-byte block checksum and a last block of 500:
    // 1000 + 1000 + 500 = 2500, the size of the basis.
    wire.int16(static_cast<int16_t>(0x8000)).int32(3).int32(1000).int32(16).int32(500);
    appendTokens(wire, {{1, "head"}, {-1, ""}, {-2, ""}, {-3, ""}, {-1, ""}, {1, "tail"}});
    // The digest depends on the protocol: 29 uses MD4 with the seed ahead of the data, 30 uses
    // plain MD5. The seed 77 shows a mix-up of the two.
    wire.bytes(fileChecksum(expected, protocol, 77));
    EXPECT_TRUE(receive(wire.str(), &basis, protocol, 77));
    EXPECT_TRUE(work() == expected);
    EXPECT_EQ(received, static_cast<int64_t>(expected.size()));
    received = 0;
  }
}

// A basis larger than the window the blocks are read through: runs in
// order, jumps forward and back, the short last block, a block again.
TEST_F(FileReceiverTest, BlocksOfALargeBasisComeRightInAnyOrder) {
  std::string basisData = testing_util::randomBytes(600 * 1000 + 321, 5);
  testing_util::writeFile(dir / "large", basisData);
  std::string basis = "large";
  std::vector<int64_t> blocks;
  for (int64_t block = 0; block < 300; ++block) blocks.push_back(block);
  // After 0 to 299 in order these jump to 550, back to 10, on to the short block 600, and so on,
  // ending at the start.
  for (int64_t block : {550, 551, 10, 600, 299, 300, 301, 5, 600, 0}) blocks.push_back(block);
  std::vector<std::pair<int32_t, std::string>> tokens;
  std::string expected;
  for (int64_t block : blocks) {
    // Block 0 is sent as -1 and block 600 as -601, which keeps zero free as the end of the tokens.
    tokens.push_back({static_cast<int32_t>(-block - 1), ""});
    // For block 600 substr stops at the end of the data and gives the 321 bytes that the header
    // names as the last block.
    expected += basisData.substr(static_cast<size_t>(block) * 1000, 1000);
  }
  Wire wire;
  wire.int16(static_cast<int16_t>(0x8000)).int32(601).int32(1000).int32(16).int32(321);
  appendTokens(wire, tokens);
  wire.bytes(fileChecksum(expected));
  EXPECT_TRUE(receive(wire.str(), &basis));
  EXPECT_TRUE(work() == expected);
}

TEST_F(FileReceiverTest, ProgressLinesAndChecksumMismatch) {
  Wire wire;
  wire.int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0);
  appendTokens(wire, {{1, "abc"}});
  wire.bytes(std::string(16, '\0'));
  EXPECT_FALSE(receive(wire.str(), nullptr));
  // 1048576 is the listed size, 1 << 20 by default, and not the length of the answer.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Atualizando name", "name 3/1048576", "name 3/1048576",
                                                 "Falha ao transferir 'name': erro de checksum"}));
  EXPECT_EQ(work(), "abc");  // kept for the partial file
}

TEST_F(FileReceiverTest, EveryByteOfTheChecksumCounts) {
  std::string good = fileChecksum("abc", 30, 0);
  // The first and last byte of each 8-byte half, so a comparison of one half, or one that leaves
  // out an end, would be noticed.
  for (size_t position : {size_t{0}, size_t{7}, size_t{8}, size_t{15}}) {
    std::string bad = good;
    bad[position] = static_cast<char>(bad[position] ^ 0x01);
    Wire wire;
    wire.int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0);
    appendTokens(wire, {{1, "abc"}});
    wire.bytes(bad);
    EXPECT_FALSE(receive(wire.str(), nullptr)) << "byte " << position;
  }
}

TEST_F(FileReceiverTest, EmptyFileIsTheDigestOfNothingOrOfTheSeed) {
  for (int protocol : {29, 30}) {
    Wire wire;
    // The fifth zero closes the tokens at once, so no data comes before the checksum.
    wire.int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0).int32(0);
    wire.bytes(fileChecksum("", protocol, 5));
    EXPECT_TRUE(receive(wire.str(), nullptr, protocol, 5));
  }
}

TEST_F(FileReceiverTest, HostileOrBrokenAnswersAreFatal) {
  struct Case {
    std::string answer;
    const char* code;
    std::string message;
  } cases[] = {
      {Wire().int16(0x0001).str(), "RSYNC_IFLAGS", "Arquivo 'name' não transmitido pois iflags é 1"},
      {Wire().int16(static_cast<int16_t>(0x8000)).int32(1).int32(131073).int32(16).int32(1).str(), "RSYNC_BLOCK",
       "Tamanho de bloco inválido recebido para 'name': 131073"},
      {Wire().int16(static_cast<int16_t>(0x8000)).int32(1).int32(700).int32(16).int32(1).str(), "RSYNC_BASE",
       "Arquivo local desapareceu enquanto era transferido 'name'"},
  };
  for (const Case& c : cases) {
    try {
      receive(c.answer, nullptr);
      ADD_FAILURE();
    } catch (const rsync::Exception& e) {
      EXPECT_STREQ(e.code, c.code);
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
  }
}

TEST_F(FileReceiverTest, DataBeyondTheListedSizeStopsTheAnswer) {
  testing_util::writeFile(dir / "basis", std::string(1000, 'b'));
  std::string basis = "basis";
  AnyData anyData;
  struct Case {
    const char* what;
    int64_t size;
    bool checked;  // a content check knows the exact size
    std::vector<std::pair<int32_t, std::string>> tokens;
    bool oversized;
  } cases[] = {
      {"literal data up to the size", 4, true, {{1, "abcd"}}, false},
      {"literal data past the size", 4, true, {{1, "abcde"}}, true},
      {"one block of growth without a check", 4, false, {{1, "abcd"}, {-1, ""}}, false},
      {"more than a block of growth", 4, false, {{1, "abcd"}, {-1, ""}, {1, "x"}}, true},
      {"the same block again and again", 1000, true, {{-1, ""}, {-1, ""}, {-1, ""}}, true},
  };
  for (const Case& c : cases) {
    Wire wire;
    wire.int16(static_cast<int16_t>(0x8000)).int32(1).int32(1000).int32(16).int32(1000);
    appendTokens(wire, c.tokens);
    wire.bytes(std::string(16, '\0'));  // never read when the answer stops early
    fileSize = c.size;
    check = c.checked ? &anyData : nullptr;
    receive(wire.str(), &basis);
    // Only oversized or not is compared, because the made-up checksum can fail the other answers
    // in its own way.
    EXPECT_EQ(outcome == rsync::FileReceiver::Outcome::kOversized, c.oversized) << c.what;
    // Data past the limit must not even reach the disk, whatever the outcome says.
    EXPECT_LE(static_cast<int64_t>(work().size()), c.checked ? c.size : c.size + 1000) << c.what;
  }
}

TEST_F(FileReceiverTest, HugeLiteralRunIsReadInPiecesWithoutGrowingTheBuffer) {
  // Raised to the announced length, so that the size limit does not stop the answer first.
  fileSize = 1 << 30;
  Wire wire;
  wire.int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0).int32(1 << 30);
  wire.bytes(std::string(200000, 'x'));  // then the server disappears
  try {
    receive(wire.str(), nullptr);
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_SOCKET");
  }
  EXPECT_EQ(session->blockBufferSize, 65536);
  // 200000 bytes hold three pieces of 65536, or 196608 bytes. The remaining 3392 do not fill a
  // piece and are not written when the connection ends.
  EXPECT_EQ(work().size(), 3u * 65536u);  // whole pieces only
}

TEST_F(FileReceiverTest, WriteErrorIsAFailureEvenWhenTheChecksumMatches) {
  Wire wire;
  wire.int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0);
  appendTokens(wire, {{1, "abc"}});
  // The checksum is right, so the write error alone must cause the failure.
  wire.bytes(fileChecksum("abc", 30, 0));
  // Files may not grow past 2 bytes: the disk is "full".
  std::optional<bool> failedAndReported = testing_util::runWithFileSizeLimit(2, [&] {
    bool completed = receive(wire.str(), nullptr);
    bool reported =
        log.contains("Falha ao escrever 3 bytes em '" + workFileIn(dir) + "': arquivo grande demais (código 27)");
    return !completed && reported;
  });
  // An empty result means that the limit could not be set, which says nothing about the receiver.
  if (!failedAndReported.has_value()) GTEST_SKIP() << "no file size limit on this system";
  EXPECT_TRUE(*failedAndReported);
}

TEST_F(FileReceiverTest, CancelIsNoticedWhileDataKeepsArriving) {
  Wire wire;
  wire.int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0);
  for (int i = 0; i < 10; ++i) wire.int32(4).bytes("data");
  wire.int32(0).bytes(std::string(16, '\0'));
  // Set before the call, with all ten tokens ready to read. The receiver has no reason to wait, so
  // it must look at the flag between tokens.
  rsync::cancelRequested = 1;
  try {
    receive(wire.str(), nullptr);
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_CANCEL");
  }
  EXPECT_EQ(work(), "data");  // stopped after the first token
}

// The basis is the target itself: its own blocks in order, to its size,
// write nothing; any departure writes the whole file.
TEST_F(FileReceiverTest, TheTargetRebuiltFromItsOwnBlocksInOrderIsNotWritten) {
  std::string target = testing_util::randomBytes(2500, 5);  // blocks of 1000: 1000, 1000, 500
  testing_util::writeFile(dir / "name", target);
  // The same name that receive passes as the target, which makes the basis the file being updated.
  std::string basis = "name";
  const struct {
    const char* what;
    std::vector<std::pair<int32_t, std::string>> tokens;
    std::string data;
    bool unchanged;
  } cases[] = {
      {"every block in order", {{-1, ""}, {-2, ""}, {-3, ""}}, target, true},
      {"a block out of order",
       {{-2, ""}, {-1, ""}, {-3, ""}},
       target.substr(1000, 1000) + target.substr(0, 1000) + target.substr(2000),
       false},
      {"literal data after two blocks", {{-1, ""}, {-2, ""}, {1, "tail"}}, target.substr(0, 2000) + "tail", false},
      {"a shorter file", {{-1, ""}, {-2, ""}}, target.substr(0, 2000), false},
      {"the last block again", {{-1, ""}, {-2, ""}, {-3, ""}, {-3, ""}}, target + target.substr(2000), false},
  };
  for (const auto& c : cases) {
    Wire wire;
    wire.int16(static_cast<int16_t>(0x8000)).int32(3).int32(1000).int32(16).int32(500);
    appendTokens(wire, c.tokens);
    wire.bytes(fileChecksum(c.data, 30, 0));
    // The returned bool is of no use here, being false for an unchanged target too.
    receive(wire.str(), &basis);
    EXPECT_EQ(outcome, c.unchanged ? rsync::FileReceiver::Outcome::kUnchanged : rsync::FileReceiver::Outcome::kGood)
        << c.what;
    // The answers grow and shrink from case to case, 2004 bytes and then 2000, so data left over
    // from an earlier one would show.
    EXPECT_TRUE(work() == (c.unchanged ? std::string() : c.data)) << c.what;
    // Bytes count as received even when nothing is written: the unchanged target still reports its
    // full 2500.
    EXPECT_EQ(session->report.receivedBytes, static_cast<int64_t>(c.data.size())) << c.what;
  }
}
