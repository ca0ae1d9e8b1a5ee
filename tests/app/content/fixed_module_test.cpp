// The fixed signed module (signed_fixture.h) taken from a real daemon on
// both systems: it installs and verifies under its key, and a copy that was
// tampered with installs nothing it changed. (The Linux tests sign modules
// of their own with launcher-publish; this one needs no tool, so it runs
// under Wine.)
#include <gtest/gtest.h>

#include "app/content/signed_content.h"
#include "app/update/update_job.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/signed_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/test_identity.h"

namespace {

using testing_util::RsyncDaemon;

class FixedModuleTest : public ::testing::TestWithParam<int> {
 protected:
  std::string update(bool tampered) {
    RsyncDaemon daemon(GetParam());
    testing_util::makeSignedModule(daemon.module(), tampered);
    EXPECT_TRUE(daemon.start());
    launcher::Settings settings = launcher::settingsFor(testing_util::testIdentity());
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

TEST_P(FixedModuleTest, TheSignedModuleInstallsAndVerifies) {
  REQUIRE_DAEMON();
  ASSERT_EQ(update(false), "") << log.joined();
  EXPECT_TRUE(result.contentVerified);
  EXPECT_EQ(testing_util::readFile(game / "Jogo.exe"), testing_util::fixtureGameBytes());
  EXPECT_EQ(testing_util::readFile(game / "data.qar"), testing_util::fixtureDataBytes());
}

TEST_P(FixedModuleTest, ATamperedCopyInstallsNothingItChanged) {
  REQUIRE_DAEMON();
  EXPECT_EQ(update(true), "RSYNC_CONTENT") << log.joined();
  EXPECT_FALSE(testing_util::exists(game / "Jogo.exe"));
  EXPECT_FALSE(testing_util::exists(game / "evil.dll"));
  EXPECT_EQ(testing_util::readFile(game / "data.qar"), testing_util::fixtureDataBytes());
  EXPECT_NE(result.contentProblem, "");
}

INSTANTIATE_TEST_SUITE_P(Protocols, FixedModuleTest, ::testing::Values(29, 30),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "Protocol" + std::to_string(param_info.param);
                         });

}  // namespace
