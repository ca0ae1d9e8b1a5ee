// Updates under the publisher's key from real daemons: a good signed
// module, a mirror that tampers with it, one that serves an older release,
// one whose manifest has expired, and a release that drops files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "app/content/signed_content.h"
#include "app/system/reserved_folder.h"
#include "app/update/update_job.h"
#include "rsync/engine/partial_file.h"
#include "tests/support/publisher_tool.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_identity.h"
#include "tests/support/test_util.h"

namespace {

using testing_util::RsyncDaemon;

// Modules are built separately for each daemon, so a fixed time keeps them alike except where a
// test makes them differ.
const int64_t kModuleTime = 1700000000;
// The signed files at the module's root. They are left out when a module is compared with the game
// folder, which does not keep them beside the game's files.
const std::vector<std::string> kManifestFiles = {"morvenly-manifest.txt", "morvenly-manifest.sig",
                                                 "morvenly-blocks.txt", "morvenly-blocks.sig"};

// A test builds and signs a module inside serve, runs update against one or more daemons, then
// compares gameTree with moduleTree. The game folder lives as long as the test, so a second update
// starts from what the first one left. The parameter is the protocol number handed to each daemon.
class SignedUpdateTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    // One key pair serves the whole suite, so modules signed by different daemons' setups all pass
    // under the same settings.publisherKey.
    keys = new testing_util::PublisherKeys(PUBLISHER_BINARY);
    key = keys->publicKey();
  }
  static void TearDownTestSuite() { delete keys; }

  static testing_util::ToolRun tool(const std::vector<std::string>& args) { return keys->run(args); }

  void SetUp() override {
    settings = launcher::settingsFor(testing_util::testIdentity());
    settings.publisherKey = key;
    settings.openingStallSeconds = 10;
  }

  // The game's files, signed as release (with extra options for the tool).
  static void makeModule(const std::string& module, int64_t release, const std::vector<std::string>& options = {}) {
    testing_util::writeFile(module + "/Jogo.exe", "#!/bin/sh\necho jogo\n" + testing_util::randomBytes(5000, 1));
    ::chmod((module + "/Jogo.exe").c_str(), 0755);
    testing_util::makeDirectories(module + "/data");
    testing_util::writeFile(module + "/data/data.qar", testing_util::randomBytes(300000, 2));
    // The times are set after the writes, because creating data.qar also moves the modification
    // time of the folder that holds it.
    for (const char* name : {"/Jogo.exe", "/data/data.qar", "/data"}) {
      testing_util::setModificationTime(module + name, kModuleTime);
    }
    // Signing comes last, since the manifest describes the files as they are at that moment. A
    // test that adds or changes files afterwards must call sign again, or the change counts as
    // tampering.
    sign(module, release, options);
  }
  static void sign(const std::string& module, int64_t release, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"sign", module, keys->privateKey(), "--release", std::to_string(release)};
    args.insert(args.end(), options.begin(), options.end());
    testing_util::ToolRun run = tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // The module is filled before the daemon starts, so no client can see it half made. The caller
  // must hold the returned pointer for as long as the server is needed.
  std::unique_ptr<RsyncDaemon> serve(const std::function<void(const std::string&)>& fill) {
    auto daemon = std::make_unique<RsyncDaemon>(GetParam());
    fill(daemon->module());
    EXPECT_TRUE(daemon->start());
    return daemon;
  }

  // runUpdate from the first server listed; its failure code, "" on success.
  std::string update(const std::string& hosts) {
    // Several servers are separated by ", " and tried in that order.
    settings.host = hosts;
    // The result starts afresh, so what a test reads afterwards comes from this run alone and not
    // from an earlier update in the same test.
    result = {};
    launcher::SelfUpdate self;
    try {
      launcher::runUpdate(settings, game.path(), self, progress, result, 0);
      return "";
    } catch (const rsync::Exception& e) {
      // Only the launcher's own failures become a code; another kind of exception leaves this
      // method and fails the test.
      return e.code;
    }
  }

  static std::string at(const RsyncDaemon& daemon) { return "127.0.0.1:" + std::to_string(daemon.port()); }
  // The launcher's own folder is left out here, and the manifest files are left out in moduleTree.
  // What remains on the two sides must be equal after a good update.
  std::string gameTree() { return testing_util::describeTree(game.path(), {".morvenly"}); }
  static std::string moduleTree(const RsyncDaemon& daemon) {
    return testing_util::describeTree(daemon.module(), kManifestFiles);
  }

  // Static, because makeModule and sign are called from lambdas that capture nothing.
  static testing_util::PublisherKeys* keys;
  static signing::PublicKey key;
  testing_util::CapturedLog log;
  testing_util::ScopedTempDir game;
  launcher::Settings settings;
  launcher::TransferProgress progress;
  launcher::UpdateResult result;
};

testing_util::PublisherKeys* SignedUpdateTest::keys = nullptr;
signing::PublicKey SignedUpdateTest::key{};

// A copy of a good module with one byte of the game changed (its size and
// time kept) and a library planted beside it, under the good manifest.
void tamper(const std::string& module) {
  std::string game = testing_util::readFile(module + "/Jogo.exe");
  // The script at the head of the file takes 20 bytes, so byte 100 lies in the random data.
  // Flipping one bit keeps the length, and with the time restored below only the hash gives the
  // change away.
  game[100] ^= 1;
  testing_util::writeFile(module + "/Jogo.exe", game);
  testing_util::setModificationTime(module + "/Jogo.exe", kModuleTime);
  testing_util::writeFile(module + "/evil.dll", "planted");
}

TEST_P(SignedUpdateTest, AGoodModuleIsInstalledVerifiedAndALocalChangeIsRepaired) {
  REQUIRE_DAEMON();
  auto good = serve([](const std::string& module) { makeModule(module, 1); });
  ASSERT_EQ(update(at(*good)), "") << log.joined();
  EXPECT_EQ(gameTree(), moduleTree(*good));
  EXPECT_TRUE(result.contentVerified);
  EXPECT_EQ(result.contentProblem, "");

  // Same size and time, other data: the list alone would not see it.
  std::string data = testing_util::readFile(game / "data/data.qar");
  data[7] ^= 1;
  testing_util::writeFile(game / "data/data.qar", data);
  testing_util::setModificationTime(game / "data/data.qar", kModuleTime);
  ASSERT_EQ(update(at(*good)), "") << log.joined();
  EXPECT_EQ(gameTree(), moduleTree(*good));
  // Exactly one file is fetched again: Jogo.exe still matches the manifest and is left alone.
  EXPECT_EQ(result.filesUpdated, 1);
  EXPECT_TRUE(result.contentVerified);
}

TEST_P(SignedUpdateTest, ATamperingMirrorAloneInstallsNothingItChangedAndTheGameMayNotStart) {
  REQUIRE_DAEMON();
  auto bad = serve([](const std::string& module) {
    makeModule(module, 1);
    tamper(module);
  });
  EXPECT_EQ(update(at(*bad)), "RSYNC_CONTENT") << log.joined();
  EXPECT_FALSE(testing_util::exists(game / "Jogo.exe"));
  // The refused data must not survive as a partial file either, where a later run could resume
  // from it.
  EXPECT_FALSE(testing_util::exists(game / rsync::partialNameOf(launcher::kReservedFolder, "Jogo.exe")));
  EXPECT_FALSE(testing_util::exists(game / "evil.dll"));
  EXPECT_TRUE(log.contains("Ignorado 'evil.dll': não consta do manifesto assinado")) << log.joined();
  EXPECT_TRUE(log.contains("O conteúdo recebido de 'Jogo.exe' não é o esperado")) << log.joined();
  EXPECT_FALSE(result.contentVerified);
  EXPECT_NE(result.contentProblem.find("ausentes ('Jogo.exe')"), std::string::npos) << result.contentProblem;
}

TEST_P(SignedUpdateTest, ATamperingMirrorIsPassedOverForAGoodOne) {
  REQUIRE_DAEMON();
  auto bad = serve([](const std::string& module) {
    makeModule(module, 1);
    tamper(module);
  });
  auto good = serve([](const std::string& module) { makeModule(module, 1); });
  // The tampering mirror has to come first, otherwise the good one would serve the update and the
  // fallback would never run.
  ASSERT_EQ(update(at(*bad) + ", " + at(*good)), "") << log.joined();
  EXPECT_EQ(gameTree(), moduleTree(*good));
  EXPECT_TRUE(log.contains("Tentando o próximo servidor: " + at(*good))) << log.joined();
  EXPECT_TRUE(result.contentVerified);
}

TEST_P(SignedUpdateTest, AnOlderReleaseOrAnExpiredManifestIsRefusedBeforeAnyFileChanges) {
  REQUIRE_DAEMON();
  // The three releases are chosen to separate the two refusals. Release 1 is below the installed 2
  // and fails for its age, while release 3 is above it and can fail only because its manifest has
  // expired.
  auto current = serve([](const std::string& module) { makeModule(module, 2); });
  auto older = serve([](const std::string& module) {
    makeModule(module, 1);
    testing_util::writeFile(module + "/data/data.qar", "old and vulnerable");
    testing_util::setModificationTime(module + "/data/data.qar", kModuleTime - 100);
    // Signed again after the data changed, so the signature and hashes are good and only the
    // release number speaks against this server.
    sign(module, 1);
  });
  auto expired = serve([](const std::string& module) {
    makeModule(module, 3, {"--expires-at", "2020-01-01T00:00:00Z"});
    testing_util::writeFile(module + "/data/data.qar", "replayed");
    sign(module, 3, {"--expires-at", "2020-01-01T00:00:00Z"});
  });
  ASSERT_EQ(update(at(*current)), "") << log.joined();
  // Taken after release 2 went in, and compared once both refusals are over, to show that neither
  // server changed a file.
  std::string installed = gameTree();

  EXPECT_EQ(update(at(*older)), "RSYNC_MANIFEST");
  EXPECT_TRUE(log.contains("o servidor oferece a versão 1, anterior à versão 2 já instalada")) << log.joined();
  EXPECT_EQ(update(at(*expired)), "RSYNC_MANIFEST");
  EXPECT_TRUE(log.contains("o manifesto expirou em 2020-01-01T00:00:00Z")) << log.joined();
  EXPECT_EQ(gameTree(), installed);
  // What was verified before still stands: the game may start.
  EXPECT_EQ(result.contentProblem, "");

  // Both refused servers are passed over, and the last one is accepted although it offers release
  // 2, the one already installed: only a lower number is refused.
  ASSERT_EQ(update(at(*older) + ", " + at(*expired) + ", " + at(*current)), "") << log.joined();
  EXPECT_EQ(result.server, at(*current));
}

// A forged manifest as long as the real one and as old: it must not stay
// and pass for the next server's.
TEST_P(SignedUpdateTest, AForgedManifestIsRefusedAndNotKeptForTheNextServer) {
  REQUIRE_DAEMON();
  // rsync by default takes a file of equal size and time for unchanged. With these times equal on
  // both servers, a forged manifest left behind would not be fetched again, and the good server
  // would then be refused too.
  auto sameTimes = [](const std::string& module) {
    for (const std::string& name : kManifestFiles) testing_util::setModificationTime(module + "/" + name, kModuleTime);
  };
  auto forged = serve([&](const std::string& module) {
    makeModule(module, 1);
    std::string text = testing_util::readFile(module + "/morvenly-manifest.txt");
    // The search skips the three characters of "\nf ", passes over the next field to the space
    // after it, and changes the character behind that space. The text keeps its length, and it is
    // not signed again, so the signature no longer fits.
    text[text.find(' ', text.find("\nf ") + 3) + 1] ^= 1;  // a digit of the first file's hash
    testing_util::writeFile(module + "/morvenly-manifest.txt", text);
    sameTimes(module);
  });
  auto good = serve([&](const std::string& module) {
    makeModule(module, 1);
    sameTimes(module);
  });
  EXPECT_EQ(update(at(*forged)), "RSYNC_MANIFEST");
  EXPECT_TRUE(log.contains("a assinatura do manifesto não confere")) << log.joined();
  EXPECT_EQ(update(at(*good)), "") << log.joined();
  EXPECT_EQ(gameTree(), moduleTree(*good));
}

TEST_P(SignedUpdateTest, AModuleWithoutAManifestIsRefused) {
  REQUIRE_DAEMON();
  auto unsigned_ = serve([](const std::string& module) {
    makeModule(module, 1);
    // The files are removed after signing, so the module itself is complete and only the proof of
    // it is gone.
    for (const std::string& name : kManifestFiles) testing_util::removeFile(module + "/" + name);
  });
  EXPECT_EQ(update(at(*unsigned_)), "RSYNC_MANIFEST");
  EXPECT_TRUE(log.contains("o manifesto assinado não foi encontrado")) << log.joined();
  EXPECT_FALSE(testing_util::exists(game / "Jogo.exe"));
  // Unlike a refusal after a good install, nothing verified is in the folder here, so a problem
  // must be reported.
  EXPECT_NE(result.contentProblem, "");
}

// Restores the process's umask when it goes.
struct ScopedUmask {
  // umask sets the new mask and returns the previous one, so a single call does both. The mask
  // belongs to the whole process, which is why it has to be put back even when an assertion ends
  // the test early.
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

TEST_P(SignedUpdateTest, FilesGetTheManifestsModesNeverTheMirrors) {
  REQUIRE_DAEMON();
  auto mirror = serve([](const std::string& module) {
    makeModule(module, 1);
    // After signing: the data made executable, the game not.
    ::chmod((module + "/data/data.qar").c_str(), 0777);
    ::chmod((module + "/Jogo.exe").c_str(), 0644);
  });
  // With the usual mask of 022, a file created as 0666 would come out as 0644 by chance. Without a
  // mask, the bits checked below can only be ones the update chose.
  ScopedUmask noMask(0);
  ASSERT_EQ(update(at(*mirror)), "") << log.joined();
  EXPECT_EQ(testing_util::permissionBits(game / "data/data.qar"), 0644u);
  EXPECT_EQ(testing_util::permissionBits(game / "Jogo.exe"), 0755u);

  // A mode changed since is put back, and the data is not fetched again.
  ::chmod((game / "data/data.qar").c_str(), 0666);
  ASSERT_EQ(update(at(*mirror)), "") << log.joined();
  EXPECT_EQ(testing_util::permissionBits(game / "data/data.qar"), 0644u);
  // Putting a mode back does not count as updating the file.
  EXPECT_EQ(result.filesUpdated, 0);
}

TEST_P(SignedUpdateTest, ARetargetedLinkFailsThatMirrorAndTheNextPutsItRight) {
  REQUIRE_DAEMON();
  auto withLink = [](const std::string& module) {
    makeModule(module, 1);
    testing_util::makeDirectories(module + "/maps");
    testing_util::writeFile(module + "/maps/forest.map", "forest");
    for (const char* name : {"/maps/forest.map", "/maps"})
      testing_util::setModificationTime(module + name, kModuleTime);
    ASSERT_TRUE(testing_util::makeSymlink("maps/forest.map", module + "/current.map"));
    // makeModule has already signed once, but before the folder and the link existed. This second
    // signature covers them.
    sign(module, 1);
  };
  auto retargeted = serve([&](const std::string& module) {
    withLink(module);
    testing_util::removeFile(module + "/current.map");
    // The link is replaced after signing, so the manifest still holds the target "maps/forest.map"
    // while the server's list offers an absolute path outside the module.
    testing_util::makeSymlink("/etc/passwd", module + "/current.map");
  });
  auto good = serve(withLink);
  EXPECT_EQ(update(at(*retargeted)), "RSYNC_CONTENT") << log.joined();
  EXPECT_TRUE(log.contains("Ignorado 'current.map': difere do manifesto assinado")) << log.joined();
  EXPECT_FALSE(testing_util::isSymlink(game / "current.map"));
  EXPECT_NE(result.contentProblem.find("'current.map'"), std::string::npos) << result.contentProblem;

  // The same game folder is used again, so the good mirror must complete what the refused one left
  // without its link.
  ASSERT_EQ(update(at(*retargeted) + ", " + at(*good)), "") << log.joined();
  EXPECT_EQ(gameTree(), moduleTree(*good));
  EXPECT_EQ(result.server, at(*good));
}

TEST_P(SignedUpdateTest, AListedFileNamedLikeAPartialFileIsNeverTakenForOne) {
  REQUIRE_DAEMON();
  auto withPart = [](const std::string& module) {
    makeModule(module, 1);
    // The second file carries the first one's name plus ".part", the form a partial download might
    // take, but it has data and a manifest entry of its own.
    testing_util::writeFile(module + "/data/a.dat", testing_util::randomBytes(100000, 7));
    testing_util::writeFile(module + "/data/a.dat.part", "signed data of its own");
    // Both mirrors' copies alike, whenever each is made.
    for (const char* name : {"/data/a.dat", "/data/a.dat.part", "/data"}) {
      testing_util::setModificationTime(module + name, kModuleTime);
    }
    sign(module, 1);
  };
  auto good = serve(withPart);
  ASSERT_EQ(update(at(*good)), "") << log.joined();
  // A mirror that leaves a.dat.part out of its list and sends a.dat cut off.
  auto partial = serve([&](const std::string& module) {
    withPart(module);
    // Removed after signing: the manifest still lists this file, but the daemon no longer offers
    // it. The update can succeed only with the copy installed from the good mirror.
    testing_util::removeFile(module + "/data/a.dat.part");
  });
  // With a.dat gone it must be fetched again while a.dat.part lies beside it, which is when the
  // two could be confused.
  testing_util::removeFile(game / "data/a.dat");
  ASSERT_EQ(update(at(*partial)), "") << log.joined();
  EXPECT_EQ(testing_util::readFile(game / "data/a.dat.part"), "signed data of its own");
  EXPECT_EQ(gameTree(), moduleTree(*good));
}

TEST_P(SignedUpdateTest, WhatAReleaseDropsGoesOnceItsUpdateWentThroughAndAChangedCopyStays) {
  REQUIRE_DAEMON();
  auto first = serve([](const std::string& module) {
    makeModule(module, 1);
    testing_util::makeDirectories(module + "/plugins");
    testing_util::writeFile(module + "/plugins/velho.dll", "biblioteca antiga");
    testing_util::makeDirectories(module + "/mods");
    testing_util::writeFile(module + "/mods/alterado.dll", "outra biblioteca");
    sign(module, 1);
  });
  // Release 2 drops both folders and brings a new file, which the first
  // mirror sends with other data.
  auto second = [](const std::string& module) {
    // Built from nothing in a new daemon's module, so release 2 simply lacks plugins and mods;
    // nothing has to be deleted.
    makeModule(module, 2);
    testing_util::writeFile(module + "/data/novo.dat", testing_util::randomBytes(1000, 3));
    sign(module, 2);
  };
  auto tampering = serve([&](const std::string& module) {
    second(module);
    // The size stays at 1000 bytes but the seed changes from 3 to 4, so the data no longer has the
    // signed hash.
    testing_util::writeFile(module + "/data/novo.dat", testing_util::randomBytes(1000, 4));
  });
  auto good = serve(second);
  ASSERT_EQ(update(at(*first)), "") << log.joined();
  // Changed after release 1 was installed, so this copy no longer matches the hash listed there
  // and counts as the player's.
  testing_util::writeFile(game / "mods/alterado.dll", "mudada pelo jogador");

  EXPECT_EQ(update(at(*tampering)), "RSYNC_CONTENT") << log.joined();
  // The failed update had already met a valid manifest for release 2, yet nothing dropped by that
  // release may go until an update succeeds.
  EXPECT_TRUE(testing_util::exists(game / "plugins/velho.dll"));

  ASSERT_EQ(update(at(*good)), "") << log.joined();
  EXPECT_FALSE(testing_util::exists(game / "plugins"));
  EXPECT_EQ(testing_util::readFile(game / "mods/alterado.dll"), "mudada pelo jogador");
  EXPECT_TRUE(log.contains("Removido (não faz mais parte do jogo): plugins/velho.dll")) << log.joined();
  EXPECT_TRUE(log.contains("Mantido (alterado localmente): mods/alterado.dll")) << log.joined();
  // The folder mods is left out because the changed file keeps it in the game, while release 2 has
  // no such folder.
  EXPECT_EQ(testing_util::describeTree(game.path(), {".morvenly", "mods"}), moduleTree(*good));
}

// Each test runs once per protocol, under names ending in "Protocol29" and "Protocol30".
INSTANTIATE_TEST_SUITE_P(Protocols, SignedUpdateTest, ::testing::Values(29, 30),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "Protocol" + std::to_string(param_info.param);
                         });

}  // namespace
