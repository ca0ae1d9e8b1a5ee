// The daemon's opening: greeting, module, authentication and the server
// arguments.
#include <gtest/gtest.h>

#include "rsync/base/log.h"
#include "rsync/wire/handshake.h"
#include "rsync/wire/stream.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::argumentWords;
using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::kDefaultArguments;

namespace {

// Runs the handshake against a scripted daemon; returns the agreed version.
int32_t handshake(FakeIO& io, bool offerDigests = false) {
  // version goes in as the protocol proposed to the daemon and comes out as the one agreed on. An
  // empty digest list means that the greeting offers none.
  rsync::Stream stream(&io);
  int32_t version = 30;
  rsync::daemonHandshake(stream, version, "rsync " + kDefaultArguments, offerDigests ? rsync::kLoginDigestOffer : "");
  return version;
}

// Turns the outcome of a handshake into one string, code and message, so that failures and
// successes can be compared in the same table. A line break at the start of the message is
// dropped.
std::string failure(const std::string& script) {
  FakeIO io;
  io.addInput(script);
  try {
    handshake(io);
  } catch (const rsync::Exception& e) {
    std::string message = e.message;
    if (message.starts_with("\r\n")) message.erase(0, 2);
    return std::string(e.code) + ": " + message;
  }
  return "no failure";
}

// count lines of length characters and their line ends.
std::string motd(int count, size_t length) {
  // Every line adds length + 1 bytes, which the size limits tested below depend on.
  std::string lines;
  for (int i = 0; i < count; ++i) lines += std::string(length, 'm') + '\n';
  return lines;
}

}  // namespace

// The daemon speaks 31 and we propose 30, so the lower one holds. It also lists sha512, but since
// nothing was offered, the login uses the MD5 that belongs to protocol 30. Lines of the message of
// the day are skipped until a line with the daemon's prefix arrives.
TEST(HandshakeTest, Protocol30SendsGreetingFirstAnswersWithMd5AndSendsZeroEndedWords) {
  CapturedLog log;
  FakeIO io;
  io.addInput("@RSYNCD: 31.0 sha512 md5\r\nWelcome to the\nserver\n\n@RSYNCD: AUTHREQD abcdefgh\n@RSYNCD: OK\n");
  EXPECT_EQ(handshake(io), 30);
  EXPECT_EQ(io.writtenAtFirstRead, 14u + 9u);  // greeting and module before reading
  std::string response = "user " + rsync::authenticationDigest("lamp", "abcdefgh", 30) + "\n";
  // "user " is 5 characters, the 16 bytes of an MD5 take 22 in Base64 once the padding is gone,
  // and the line end makes 28.
  EXPECT_EQ(response.size(), 28u);
  EXPECT_EQ(response.find('='), std::string::npos);
  EXPECT_EQ(io.written, "@RSYNCD: 30.0\nrs_kelmo\n" + response + argumentWords('\0'));
  EXPECT_TRUE(log.lines.empty());  // the message of the day leaves no trace
}

// Today's daemons list their login digests after the version: the greeting
// offers ours, and the login takes the first of ours that the daemon lists.
TEST(HandshakeTest, TheLoginTakesTheStrongestDigestBothSidesList) {
  struct Case {
    std::string greeting;
    bool offered;
    int32_t proposed;
    rsync::LoginDigest digest;
  };
  using rsync::LoginDigest;
  // The order of our own offer decides, not that of the daemon: "md4 md5 sha256" still gives
  // sha256. Without a common digest, or without an offer, the protocol version decides, and at 29
  // that is the seeded MD4.
  const Case cases[] = {
      {"32.0 sha512 sha256 sha1 md5 md4", true, 30, LoginDigest::kSha512},
      {"31.0 md4 md5 sha256", true, 30, LoginDigest::kSha256},
      {"31.0 sha1 md5", true, 30, LoginDigest::kSha1},
      {"31.0 md4", true, 30, LoginDigest::kMd5},      // none of ours: the version's own
      {"30.0", true, 30, LoginDigest::kMd5},          // an older daemon lists nothing
      {"32.0 sha512", false, 30, LoginDigest::kMd5},  // not offered
      {"29", true, 29, LoginDigest::kMd4Seeded},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rsync::chooseLoginDigest(c.greeting, c.proposed, c.offered ? rsync::kLoginDigestOffer : ""), c.digest)
        << c.greeting;
  }

  CapturedLog log(rsync::LOG_INFO);
  FakeIO io;
  io.addInput("@RSYNCD: 32.0 sha512 sha256 sha1 md5 md4\n@RSYNCD: AUTHREQD abc\n@RSYNCD: OK\n");
  EXPECT_EQ(handshake(io, true), 30);
  std::string answer = rsync::authenticationDigest("lamp", "abc", LoginDigest::kSha512);
  EXPECT_EQ(answer.size(), 86u);  // 64 bytes
  EXPECT_EQ(io.written, "@RSYNCD: 30.0 sha512 sha256 sha1 md5\nrs_kelmo\nuser " + answer + "\n" + argumentWords('\0'));
  EXPECT_TRUE(log.contains("Resumo do login: sha512"));
}

TEST(HandshakeTest, Protocol29AnswersWithSeededMd4AndSendsLineEndedWords) {
  CapturedLog log;
  FakeIO io;
  // The greeting of this daemon ends in a zero byte instead of a line feed. The explicit length 12
  // keeps that byte in the string.
  io.addInput(std::string("@RSYNCD: 29\0", 12) + "@RSYNCD: AUTHREQD xyz\n@RSYNCD: OK\n");
  EXPECT_EQ(handshake(io), 29);
  std::string digest29 = rsync::authenticationDigest("lamp", "xyz", 29);
  EXPECT_NE(digest29, rsync::authenticationDigest("lamp", "xyz", 30));
  // The greeting still says 30.0, because it goes out before the daemon's version is known; the
  // digest and the line-ended arguments already follow 29.
  EXPECT_EQ(io.written, "@RSYNCD: 30.0\nrs_kelmo\nuser " + digest29 + "\n" + argumentWords('\n'));

  // Proposed by us to a newer daemon: 29 is spoken, as the daemon does.
  FakeIO newer;
  newer.addInput("@RSYNCD: 32.0 sha512 md5\n@RSYNCD: AUTHREQD xyz\n@RSYNCD: OK\n");
  rsync::Stream stream(&newer);
  int32_t version = 29;
  rsync::daemonHandshake(stream, version, "rsync " + kDefaultArguments);
  EXPECT_EQ(version, 29);
  EXPECT_EQ(newer.written, "@RSYNCD: 29.0\nrs_kelmo\nuser " + digest29 + "\n" + argumentWords('\n'));
}

// Elsewhere the expected answers are computed with authenticationDigest() itself, so a mistake in
// it would go unnoticed there. These literals tie it to fixed results.
TEST(HandshakeTest, DigestsMatchKnownValues) {
  // MD5("lamp" "abc") and MD4(00000000 "lamp" "abc"), Base64 without padding.
  EXPECT_EQ(rsync::authenticationDigest("lamp", "abc", 30), "Q1ueYVCRIJgt3kfHb64Q/Q");
  EXPECT_EQ(rsync::authenticationDigest("lamp", "abc", 29), "QBKmj/ZWjP7ajB436hte5g");
  EXPECT_EQ(rsync::authenticationDigest("", "", 30), "1B2M2Y8AsgTpgAmY7PhCfg");  // MD5 of nothing
  // As the stock client answered a real daemon's challenge.
  EXPECT_EQ(rsync::authenticationDigest(
                "lamp", "x2VNiS/Q4yufv7GgtHLX5wiBDUgEMkm4KSBI4nGSNGEoD5xdKl2ds/bwrJviHCNQ3s2RdB9L9Dgv4ztw5aOVGA",
                rsync::LoginDigest::kSha512),
            "WDzYRIwWkTUBZ6b2ZBg6QE/5kpij/03D3/JeYDsrq59wpq51gXkArr+yqi4WvdylChea2dFesIhGbkbyCsOiKQ");
}

// EXIT is a regular end and raises nothing: the version is still agreed, but neither a login nor
// arguments are sent.
TEST(HandshakeTest, ExitLineEndsTheOpeningWithoutArguments) {
  CapturedLog log;
  FakeIO io;
  io.addInput("@RSYNCD: 30.0\n@RSYNCD: EXIT\n");
  EXPECT_EQ(handshake(io), 30);
  EXPECT_EQ(io.written, "@RSYNCD: 30.0\nrs_kelmo\n");
}

// A missing prefix, a missing version and a version that is not a number all count as no greeting.
// A readable version that is too old gets its own code, and the text after @ERROR: is passed on
// without its line end.
TEST(HandshakeTest, BadOpeningsFailWithTheirRecords) {
  CapturedLog log;
  EXPECT_EQ(failure("HELLO\n"), "RSYNCD_GREETING: Boas-vindas não recebido do daemon");
  EXPECT_EQ(failure("@RSYNCD:\n"), "RSYNCD_GREETING: Boas-vindas não recebido do daemon");
  EXPECT_EQ(failure("@RSYNCD: abc\n"), "RSYNCD_GREETING: Boas-vindas não recebido do daemon");
  EXPECT_EQ(failure("@RSYNCD: 27.0\n"), "RSYNCD_PROTOCOL: Protocolo incompatível 27");
  EXPECT_EQ(failure("@RSYNCD: 30.0\n@ERROR: Unknown module 'x'\n"),
            "RSYNCD_ERROR: Falha ao estabelecer a conexão: Unknown module 'x'");
}

// The limits cover what follows the greeting, including the daemon's own lines: 999 empty lines
// and the OK make 1000 and pass, one more fails, and so do 1001 challenges. For size, 996 lines of
// 263 bytes plus the 12 of the OK give 261,960 and pass. One more line gives 262,223, which is
// refused although 998 lines are well within the count.
TEST(HandshakeTest, AnOverlongMessageOfTheDayIsTheServersFailure) {
  CapturedLog log;
  const std::string greeting = "@RSYNCD: 30.0\n";
  const std::string ok = "@RSYNCD: OK\n";
  const std::string tooLong = "RSYNCD_GREETING: O servidor enviou uma mensagem de boas-vindas longa demais";
  std::string challenges;
  for (int i = 0; i < 1001; ++i) challenges += "@RSYNCD: AUTHREQD abc\n";
  const std::pair<std::string, std::string> cases[] = {
      {greeting + motd(999, 0) + ok, "no failure"},  // 1000 lines with the answer
      {greeting + motd(1000, 0) + ok, tooLong},       {greeting + challenges + ok, tooLong},
      {greeting + motd(996, 262) + ok, "no failure"},  // 261,960 bytes with the answer
      {greeting + motd(997, 262) + ok, tooLong},
  };
  for (const auto& [script, outcome] : cases) EXPECT_EQ(failure(script), outcome) << script.size();
}

// Spaces inside quotes belong to the word, a run of spaces separates just once, and those at the
// end add no word. An empty pair of quotes does count, as an empty argument.
TEST(HandshakeTest, CommandLineWordsDropQuotes) {
  EXPECT_EQ(rsync::splitCommandLine("rsync  -a \"my dir (1)\" \"\" b  "),
            (std::vector<std::string>{"rsync", "-a", "my dir (1)", "", "b"}));
}
