// One signed module, fixed here, taken from a real daemon on both systems:
// it installs and verifies under its key, and a copy that was tampered with
// installs nothing it changed. (The Linux tests sign modules of their own
// with launcher-publish; this one needs no tool, so it runs under Wine.)
#include <gtest/gtest.h>

#include "app/sync_job.h"
#include "tests/rsync_daemon.h"
#include "tests/test_util.h"

namespace {

using testing_util::RsyncDaemon;

const char kPublicKey[] =
    "04896c486bda3b145b9157eb484126316b45735bd10be9c5bc9e1c8e6a9f34ee0180e17b75e63262badafe20ae17b774728d14b9951b90b"
    "3161ef818e6a26e7fea";
const char kManifest[] =
    "morvenly-manifest 1\n"
    "release 7\n"
    "expires 2099-12-31T00:00:00Z\n"
    "f 3300 89c7689b7c6f86c9ec1a31a4c760654d3e808d65927c0082ec0ee27b7ea8c556 755 Jogo.exe\n"
    "d - - 755 data\n"
    "f 100000 55af394c980c7a7fb68aa904c4afdd93d76e5f826487105fc06f92a25bab8cbe 644 data/data.qar\n";
const char kSignature[] =
    "ecdsa-p256-sha256 e2461c554757128458fa879eba4f6ef550cd42a99345f3e7a100728808faa055df4da82774aca02570ca1c0b61ed86"
    "8e3d310ed578cb74221837d785e7ad836d\n";

std::string gameBytes() {
  std::string game;
  for (int i = 0; i < 300; ++i) game += "fixed game\n";
  return game;
}

std::string dataBytes() {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
  return data;
}

// The signed module; tampered: one byte of the game changed and a library
// planted beside it, under the same manifest.
void makeModule(const std::string& module, bool tampered) {
  std::string game = gameBytes();
  if (tampered) game[1000] ^= 1;
  testing_util::writeFile(module + "/Jogo.exe", game);
  testing_util::setExecutable(module + "/Jogo.exe");
  testing_util::makeDirectories(module + "/data");
  testing_util::writeFile(module + "/data/data.qar", dataBytes());
  if (tampered) testing_util::writeFile(module + "/evil.dll", "planted");
  testing_util::writeFile(module + "/morvenly-manifest.txt", kManifest);
  testing_util::writeFile(module + "/morvenly-manifest.sig", kSignature);
}

class SignedModuleTest : public ::testing::TestWithParam<int> {
 protected:
  std::string update(bool tampered) {
    RsyncDaemon daemon(GetParam());
    makeModule(daemon.module(), tampered);
    EXPECT_TRUE(daemon.start());
    launcher::Settings settings = launcher::defaultSettings();
    settings.host = "127.0.0.1";
    settings.port = daemon.port();
    signing::PublicKey key;
    EXPECT_TRUE(signing::parsePublicKey(kPublicKey, key));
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
  EXPECT_EQ(testing_util::readFile(game / "Jogo.exe"), gameBytes());
  EXPECT_EQ(testing_util::readFile(game / "data/data.qar"), dataBytes());
}

TEST_P(SignedModuleTest, ATamperedCopyInstallsNothingItChanged) {
  REQUIRE_DAEMON();
  EXPECT_EQ(update(true), "RSYNC_CONTENT") << log.joined();
  EXPECT_FALSE(testing_util::exists(game / "Jogo.exe"));
  EXPECT_FALSE(testing_util::exists(game / "evil.dll"));
  EXPECT_EQ(testing_util::readFile(game / "data/data.qar"), dataBytes());
  EXPECT_NE(result.contentProblem, "");
}

INSTANTIATE_TEST_SUITE_P(Protocols, SignedModuleTest, ::testing::Values(29, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Protocol" + std::to_string(info.param);
                         });

}  // namespace
