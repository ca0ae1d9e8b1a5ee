// The fixed signed module (signed_fixture.h) taken from a real daemon on
// both systems: it installs and verifies under its key, and a copy that was
// tampered with installs nothing it changed. (The Linux tests sign modules
// of their own with launcher-publish; this one needs no tool, so it runs
// under Wine.)
#include <gtest/gtest.h>

#include "app/signed_content.h"
#include "app/sync_job.h"
#include "signing/sha256.h"
#include "tests/rsync_daemon.h"
#include "tests/signed_fixture.h"
#include "tests/test_util.h"

namespace {

using testing_util::RsyncDaemon;

class SignedModuleTest : public ::testing::TestWithParam<int> {
 protected:
  std::string update(bool tampered) {
    RsyncDaemon daemon(GetParam());
    testing_util::makeSignedModule(daemon.module(), tampered);
    EXPECT_TRUE(daemon.start());
    launcher::Settings settings = launcher::defaultSettings();
    settings.host = "127.0.0.1";
    settings.port = daemon.port();
    signing::PublicKey key;
    EXPECT_TRUE(signing::parsePublicKey(testing_util::kFixturePublicKey, key));
    settings.publisherKey = key;
    launcher::SelfUpdate self;
    launcher::TransferProgress progress;
    try {
      launcher::runUpdate(settings, game.path(), self, progress, result);
      return "";
    } catch (const rsync::Exception& e) {
      return e.code;
    }
  }

  testing_util::CapturedLog log;
  testing_util::ScopedTempDir game;
  launcher::UpdateResult result;
};

TEST_P(SignedModuleTest, TheSignedModuleInstallsAndVerifies) {
  REQUIRE_DAEMON();
  ASSERT_EQ(update(false), "") << log.joined();
  EXPECT_TRUE(result.contentVerified);
  EXPECT_EQ(testing_util::readFile(game / "Jogo.exe"), testing_util::fixtureGameBytes());
  EXPECT_EQ(testing_util::readFile(game / "data.qar"), testing_util::fixtureDataBytes());
}

TEST_P(SignedModuleTest, ATamperedCopyInstallsNothingItChanged) {
  REQUIRE_DAEMON();
  EXPECT_EQ(update(true), "RSYNC_CONTENT") << log.joined();
  EXPECT_FALSE(testing_util::exists(game / "Jogo.exe"));
  EXPECT_FALSE(testing_util::exists(game / "evil.dll"));
  EXPECT_EQ(testing_util::readFile(game / "data.qar"), testing_util::fixtureDataBytes());
  EXPECT_NE(result.contentProblem, "");
}

// The record vouches for a file only under the hash it was verified with:
// a new release may list other data of the same size for a file that has
// not changed here.
TEST(VerifiedFilesTest, AnUnchangedFileIsHashedAgainWhenANewReleaseListsAnotherSha256ForIt) {
  testing_util::ScopedTempDir game;
  testing_util::writeFile(game / "data.qar", "dados");
  testing_util::makeDirectories(game / ".morvenly");
  std::unique_ptr<rsync::LocalFolder> folder = rsync::openLocalFolder(game.path());
  ASSERT_NE(folder, nullptr);
  signing::ManifestEntry entry;
  entry.size = 5;
  entry.mode = 0644;
  entry.name = "data.qar";
  signing::Sha256 hash;
  hash.update("dados", 5);
  hash.finish(entry.sha256.data());
  signing::Manifest first, next;
  first.entries = {entry};
  entry.sha256[0] ^= 1;
  next.entries = {entry};

  launcher::VerifiedFiles record;
  ASSERT_TRUE(launcher::verifyFiles(*folder, first, record).holds());
  ASSERT_TRUE(record.save(*folder));
  launcher::VerifiedFiles saved;
  saved.load(*folder);
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_EQ(launcher::verifyFiles(*folder, next, saved).wrong, std::vector<std::string>{"data.qar"});
}

INSTANTIATE_TEST_SUITE_P(Protocols, SignedModuleTest, ::testing::Values(29, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Protocol" + std::to_string(info.param);
                         });

}  // namespace
