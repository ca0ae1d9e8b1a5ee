// The last accepted manifest kept by the launcher: no release older than the
// highest ever accepted is taken, also when the kept state is damaged, cut
// short by a crash or left by an earlier launcher; a manifest is refused
// from its expiry second on, and offline the last accepted one still
// decides after it.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/content/accepted_state.h"
#include "app/content/released_files.h"
#include "app/content/signed_content.h"
#include "rsync/base/log.h"
#include "tests/support/publisher_tool.h"
#include "tests/support/test_util.h"

namespace {

// 2027-01-15T08:00:00Z, before kExpiry, so a manifest with the default expiry is still valid at
// this time.
const int64_t kNow = 1800000000;
const char* const kExpiry = "2030-01-01T00:00:00Z";
// The same instant as kExpiry; the two must change together.
const int64_t kExpirySeconds = 1893456000;
const std::string kData = "dados do jogo";

struct Signed {
  std::string manifest, signature;
};

// Drives the launcher's accepted state with manifests signed by the real publisher binary. The key
// pair is made once and shared by the suite, while the game folder, its open handle and the
// captured log belong to each test. Tests sign with release, hand the result to offer, and read
// the outcome back with lastRelease.
class AcceptedStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new testing_util::PublisherKeys(PUBLISHER_BINARY);
    key = keys->publicKey();
  }
  static void TearDownTestSuite() { delete keys; }

  static testing_util::ToolRun tool(const std::vector<std::string>& args) { return keys->run(args); }

  // A module of one file signed as release, expiring at expiry.
  static Signed release(int64_t number, const std::string& expiry = kExpiry) {
    testing_util::ScopedTempDir module;
    testing_util::writeFile(module / "data.qar", kData);
    testing_util::ToolRun run =
        tool({"sign", module.path(), keys->privateKey(), "--release", std::to_string(number), "--expires-at", expiry});
    EXPECT_EQ(run.status, 0) << run.err;
    // Both texts are read into strings while the module folder is still in scope.
    return {testing_util::readFile(module / "morvenly-manifest.txt"),
            testing_util::readFile(module / "morvenly-manifest.sig")};
  }

  void SetUp() override {
    // offer writes the manifest and signature here before each call, as if they had just been
    // received.
    testing_util::makeDirectories(game / ".morvenly/incoming");
    folder = rsync::openLocalFolder(game.path());
    ASSERT_NE(folder, nullptr);
  }

  // Offers manifest to acceptManifest at now; its failure code, "" when
  // it is accepted.
  std::string offer(const Signed& manifest, int64_t now = kNow) {
    testing_util::writeFile(game / ".morvenly/incoming/morvenly-manifest.txt", manifest.manifest);
    testing_util::writeFile(game / ".morvenly/incoming/morvenly-manifest.sig", manifest.signature);
    // A refusal arrives as an exception, and its code is what the tests compare. Other exception
    // types pass through and fail the test.
    try {
      launcher::acceptManifest(*folder, key, now);
      return "";
    } catch (const rsync::Exception& e) {
      return e.code;
    }
  }

  // The release of the last accepted manifest that verifies, 0 for none.
  int64_t lastRelease() {
    signing::Manifest manifest;
    return launcher::lastAcceptedManifest(*folder, key, manifest) ? manifest.release : 0;
  }

  std::string state() const { return game / launcher::kAcceptedStatePath; }

  static testing_util::PublisherKeys* keys;
  static signing::PublicKey key;
  testing_util::CapturedLog log;
  testing_util::ScopedTempDir game;
  std::unique_ptr<rsync::LocalFolder> folder;
};

testing_util::PublisherKeys* AcceptedStateTest::keys = nullptr;
signing::PublicKey AcceptedStateTest::key{};

TEST_F(AcceptedStateTest, ADamagedStateStillRefusesAnOlderRelease) {
  // The first damage changes the third byte from the end and leaves the length alone. The second
  // keeps everything up to "signature ", which is 10 characters, plus 2 more, so the text ends
  // just inside the signature.
  std::map<std::string, std::function<std::string(std::string)>> damages = {
      {"a byte of the manifest changed", [](std::string text) { return text.replace(text.size() - 3, 1, "X"); }},
      {"cut short after the highest release",
       [](std::string text) { return text.substr(0, text.find("signature ") + 12); }},
  };
  Signed older = release(4), accepted = release(5);
  for (const auto& [what, damage] : damages) {
    testing_util::removeFile(state());
    // Each damage starts from a freshly accepted release 5, so the cases do not affect one
    // another.
    ASSERT_EQ(offer(accepted), "") << log.joined();
    testing_util::writeFile(state(), damage(testing_util::readFile(state())));
    // The damaged state no longer yields a manifest that verifies, yet the offers below show that
    // it still holds the release to compare with.
    EXPECT_EQ(lastRelease(), 0) << what;

    EXPECT_EQ(offer(older), "RSYNC_MANIFEST") << what;
    EXPECT_TRUE(log.contains("o servidor oferece a versão 4, anterior à versão 5 já instalada")) << what;
    // Equal to the highest release is not older, so offering 5 again repairs the state.
    EXPECT_EQ(offer(accepted), "") << what;
    EXPECT_EQ(lastRelease(), 5) << what;
  }
}

TEST_F(AcceptedStateTest, ACrashBeforeTheStateWasRenamedLeavesTheOldOneAndTheNextIsWritten) {
  ASSERT_EQ(offer(release(5)), "") << log.joined();
  std::string cutShort = testing_util::readFile(state());
  // Half a state under the temporary name imitates a write that stopped before its rename; the
  // real state stays whole.
  testing_util::writeFile(state() + ".tmp", cutShort.substr(0, cutShort.size() / 2));

  EXPECT_EQ(lastRelease(), 5);
  EXPECT_EQ(offer(release(6)), "") << log.joined();
  EXPECT_EQ(lastRelease(), 6);
  // The leftover neither blocked the next write nor outlived it.
  EXPECT_FALSE(testing_util::exists(state() + ".tmp"));
  EXPECT_EQ(offer(release(5)), "RSYNC_MANIFEST");
}

TEST_F(AcceptedStateTest, TheEarlierLaunchersTwoFilesAreReadThenReplacedByTheState) {
  // In the second case manifest 6 stands beside the signature of 5, so nothing verifies and last
  // is 0. Release 5 is still refused, because the manifest's own number counts even without a
  // matching signature.
  struct Case {
    const char* what;
    int64_t manifestRelease, signatureRelease;
    int64_t last;  // what verifies, 0 for nothing
    int64_t refused;
  } cases[] = {
      {"a pair that verifies", 5, 5, 5, 4},
      {"a crash between their two renames", 6, 5, 0, 5},
  };
  for (const Case& c : cases) {
    // The previous case ended with a state at release 7, which would hide the two older files
    // written next.
    if (testing_util::exists(state())) testing_util::removeFile(state());
    testing_util::writeFile(game / ".morvenly/accepted-manifest.txt", release(c.manifestRelease).manifest);
    testing_util::writeFile(game / ".morvenly/accepted-manifest.sig", release(c.signatureRelease).signature);

    EXPECT_EQ(lastRelease(), c.last) << c.what;
    EXPECT_EQ(offer(release(c.refused)), "RSYNC_MANIFEST") << c.what;
    // 7 is above the releases in both cases, so it is accepted whichever pair was on disk.
    EXPECT_EQ(offer(release(7)), "") << c.what << log.joined();
    EXPECT_EQ(lastRelease(), 7) << c.what;
    EXPECT_FALSE(testing_util::exists(game / ".morvenly/accepted-manifest.txt")) << c.what;
    EXPECT_FALSE(testing_util::exists(game / ".morvenly/accepted-manifest.sig")) << c.what;
  }
}

// The files a release drops go once an update under it has gone through;
// until then the manifest it replaced, whose files are still in place, is
// kept beside it, also when a newer one comes first.
TEST_F(AcceptedStateTest, TheReplacedManifestIsKeptUntilAnUpdateUnderTheNewOneHasGoneThrough) {
  Signed first = release(1), second = release(2), third = release(3);
  // Reads the state from disk on each call, so every check sees what the last offer wrote.
  auto replaced = [&] { return launcher::readAcceptedState(*folder).replacedManifestText; };
  ASSERT_EQ(offer(first), "") << log.joined();
  EXPECT_EQ(replaced(), "");
  ASSERT_EQ(offer(second), "") << log.joined();
  EXPECT_EQ(replaced(), first.manifest);
  // Offering the current release again must not make it its own predecessor; the check after the
  // third offer would then see the second manifest.
  ASSERT_EQ(offer(second), "") << log.joined();
  ASSERT_EQ(offer(third), "") << log.joined();
  // Still the first and not the second: no update has gone through under the second, so the first
  // one's files may still be in place.
  EXPECT_EQ(replaced(), first.manifest);
  EXPECT_EQ(lastRelease(), 3);

  signing::Manifest accepted;
  ASSERT_TRUE(launcher::lastAcceptedManifest(*folder, key, accepted));
  launcher::VerifiedFiles record;
  // Plays the part of the completed update, after which the replaced manifest is no longer needed.
  launcher::clearReleasedFiles(*folder, key, accepted, record, "");
  EXPECT_EQ(replaced(), "");
  EXPECT_EQ(lastRelease(), 3);
  // Clearing drops only the replaced manifest; the highest release stays at 3.
  EXPECT_EQ(offer(second), "RSYNC_MANIFEST");
}

TEST_F(AcceptedStateTest, AManifestIsRefusedFromItsExpirySecondOn) {
  Signed manifest = release(3);
  // The expiry second itself is already too late, and the refusal leaves no accepted release
  // behind.
  EXPECT_EQ(offer(manifest, kExpirySeconds), "RSYNC_MANIFEST");
  EXPECT_TRUE(log.contains("o manifesto expirou em 2030-01-01T00:00:00Z")) << log.joined();
  EXPECT_EQ(lastRelease(), 0);
  // One second earlier the same manifest passes, which fixes the boundary exactly.
  EXPECT_EQ(offer(manifest, kExpirySeconds - 1), "") << log.joined();
  EXPECT_EQ(lastRelease(), 3);
}

TEST_F(AcceptedStateTest, OfflineTheLastAcceptedManifestStillDecidesAfterItsExpiryAndTheLogSaysSo) {
  // 1500000000 falls in July 2017, before this manifest's 2020 expiry, so it can be accepted here
  // although it has expired by the time of the check below.
  ASSERT_EQ(offer(release(3, "2020-01-01T00:00:00Z"), 1500000000), "") << log.joined();
  testing_util::writeFile(game / "data.qar", kData);
  EXPECT_EQ(launcher::installedContentProblem(game.path(), key), "");
  EXPECT_TRUE(log.contains("O conteúdo instalado é da versão 3, cujo manifesto expirou em 2020-01-01T00:00:00Z"))
      << log.joined();
  // Different bytes under the same name: the expired manifest must still find the problem, not
  // merely let everything through.
  testing_util::writeFile(game / "data.qar", "outros dados");
  EXPECT_NE(launcher::installedContentProblem(game.path(), key), "");
}

}  // namespace
