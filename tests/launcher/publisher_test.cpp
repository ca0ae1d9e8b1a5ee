// launcher-publish run as the publisher runs it: the key it makes and the
// manifest and signature it writes into a module's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "signing/hex.h"
#include "signing/manifest.h"
#include "signing/signature.h"
#include "tests/support/publisher_tool.h"
#include "tests/support/test_util.h"

namespace {

using signing::EntryKind;
using signing::ManifestEntry;
using testing_util::ScopedTempDir;

using testing_util::ToolRun;

// The tool with these arguments; its exit code and output.
ToolRun publish(const ScopedTempDir& temp, const std::vector<std::string>& args) {
  return testing_util::runPublisher(PUBLISHER_BINARY, temp.path(), args);
}

// A key pair made by the tool; the public key as parsed.
signing::PublicKey makeKey(const ScopedTempDir& temp) {
  ToolRun run = publish(temp, {"keygen", temp / "key.pem", temp / "key.pub"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string line = testing_util::readFile(temp / "key.pub");
  signing::PublicKey key{};
  EXPECT_TRUE(!line.empty() && line.back() == '\n' && signing::parsePublicKey(line.substr(0, line.size() - 1), key))
      << line;
  return key;
}

ManifestEntry entry(EntryKind kind, const std::string& name, uint32_t mode, int64_t size = 0,
                    const std::string& sha256Hex = "", const std::string& target = "") {
  ManifestEntry e;
  e.kind = kind;
  e.name = name;
  e.mode = mode;
  e.size = size;
  e.target = target;
  if (!sha256Hex.empty()) {
    EXPECT_TRUE(signing::parseLowerHex(sha256Hex, e.sha256.data(), e.sha256.size()));
  }
  return e;
}

// The module's manifest after its signature has been checked with key.
signing::Manifest signedManifest(const std::string& module, const signing::PublicKey& key) {
  const std::string text = testing_util::readFile(module + "/" + std::string(signing::kManifestFileName));
  std::string signature, error;
  EXPECT_TRUE(signing::parseSignatureFile(
      testing_util::readFile(module + "/" + std::string(signing::kSignatureFileName)), signature, error))
      << error;
  EXPECT_TRUE(signing::verifySignature(key, text, signature));
  signing::Manifest manifest;
  EXPECT_TRUE(signing::parseManifest(text, manifest, error)) << error;
  return manifest;
}

TEST(PublisherTest, KeygenMakesAnOwnerOnlyKeyAndNeverOverwritesOne) {
  ScopedTempDir temp;
  ToolRun run = publish(temp, {"keygen", temp / "key.pem", temp / "key.pub"});
  ASSERT_EQ(run.status, 0) << run.err;
  struct stat info;
  ASSERT_EQ(stat((temp / "key.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string pem = testing_util::readFile(temp / "key.pem");
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
  const std::string publicLine = testing_util::readFile(temp / "key.pub");
  signing::PublicKey key{};
  ASSERT_EQ(publicLine.size(), 131u);
  EXPECT_TRUE(signing::parsePublicKey(publicLine.substr(0, 130), key)) << publicLine;
  EXPECT_NE(run.out.find("-DLAUNCHER_PUBLIC_KEY=" + publicLine.substr(0, 130)), std::string::npos) << run.out;

  run = publish(temp, {"keygen", temp / "key.pem", temp / "other.pub"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("key.pem"), std::string::npos) << run.err;
  EXPECT_EQ(testing_util::readFile(temp / "key.pem"), pem);
  EXPECT_FALSE(testing_util::exists(temp / "other.pub"));
}

TEST(PublisherTest, SignListsEveryEntryWithItsHashAndTheSignatureVerifies) {
  ScopedTempDir temp;
  const signing::PublicKey key = makeKey(temp);
  const std::string module = temp / "module";
  testing_util::makeDirectories(module + "/data/sub");
  testing_util::writeFile(module + "/data/x.pak", "abc");
  testing_util::writeFile(module + "/Jogo do jogo.exe", "");
  ASSERT_EQ(chmod((module + "/Jogo do jogo.exe").c_str(), 0755), 0);
  ASSERT_EQ(chmod((module + "/data/x.pak").c_str(), 0640), 0);
  ASSERT_EQ(chmod((module + "/data/sub").c_str(), 0700), 0);
  ASSERT_TRUE(testing_util::makeSymlink("data/x.pak", module + "/atalho"));
  ASSERT_EQ(chmod(module.c_str(), 0755), 0);
  ASSERT_EQ(chmod((module + "/data").c_str(), 0755), 0);
  const std::vector<ManifestEntry> expected = {
      entry(EntryKind::kFile, "Jogo do jogo.exe", 0755, 0,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
      entry(EntryKind::kLink, "atalho", 0777, 0, "", "data/x.pak"),
      entry(EntryKind::kDirectory, "data", 0755),
      entry(EntryKind::kDirectory, "data/sub", 0700),
      entry(EntryKind::kFile, "data/x.pak", 0640, 3,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
  };

  const int64_t before = std::time(nullptr);
  ToolRun run = publish(temp, {"sign", module, temp / "key.pem", "--release", "5"});
  const int64_t after = std::time(nullptr);
  ASSERT_EQ(run.status, 0) << run.err;
  signing::Manifest first = signedManifest(module, key);
  EXPECT_EQ(first.release, 5);
  EXPECT_GE(first.expiresAt, before + 30 * 86400);
  EXPECT_LE(first.expiresAt, after + 30 * 86400);
  EXPECT_EQ(first.entries, expected);
  EXPECT_TRUE(testing_util::readFile(module + "/morvenly-manifest.txt").find("f 0 e3b0") != std::string::npos);
  EXPECT_TRUE(testing_util::readFile(module + "/morvenly-manifest.txt").find(" Jogo%20do%20jogo.exe\n") !=
              std::string::npos);

  // Again with nothing changed: the manifest and signature are not listed.
  run = publish(temp, {"sign", "--expires-days", "1", module, temp / "key.pem", "--release", "6"});
  ASSERT_EQ(run.status, 0) << run.err;
  signing::Manifest second = signedManifest(module, key);
  EXPECT_EQ(second.release, 6);
  EXPECT_GE(second.expiresAt, before + 86400);
  EXPECT_LE(second.expiresAt, std::time(nullptr) + 86400);
  EXPECT_EQ(second.entries, first.entries);
  EXPECT_FALSE(testing_util::exists(module + "/morvenly-manifest.txt.tmp"));
  EXPECT_FALSE(testing_util::exists(module + "/morvenly-manifest.sig.tmp"));
}

TEST(PublisherTest, RefusesAKeyOthersCanReadAndWhatItCannotList) {
  ScopedTempDir temp;
  makeKey(temp);
  const std::string module = temp / "module";
  testing_util::makeDirectories(module);
  testing_util::writeFile(module + "/a", "a");

  ASSERT_EQ(chmod((temp / "key.pem").c_str(), 0640), 0);
  ToolRun run = publish(temp, {"sign", module, temp / "key.pem", "--release", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("chmod 600"), std::string::npos) << run.err;
  EXPECT_FALSE(testing_util::exists(module + "/morvenly-manifest.txt"));
  ASSERT_EQ(chmod((temp / "key.pem").c_str(), 0600), 0);

  const std::pair<const char*, std::function<void()>> unlistable[] = {
      {"pipe", [&] { ASSERT_EQ(mkfifo((module + "/pipe").c_str(), 0644), 0); }},
      {"back\\slash", [&] { testing_util::writeFile(module + "/back\\slash", ""); }},
  };
  for (const auto& [name, make] : unlistable) {
    make();
    run = publish(temp, {"sign", module, temp / "key.pem", "--release", "1"});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
    EXPECT_FALSE(testing_util::exists(module + "/morvenly-manifest.txt")) << name;
    testing_util::removeFile(module + "/" + name);
  }
  // The launcher's own folder in the game: it never comes from a module.
  testing_util::makeDirectories(module + "/.morvenly");
  run = publish(temp, {"sign", module, temp / "key.pem", "--release", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the launcher's own folder"), std::string::npos) << run.err;
  EXPECT_FALSE(testing_util::exists(module + "/morvenly-manifest.txt"));
}

TEST(PublisherTest, UsageErrorsExitWithTwoAndTheUsage) {
  ScopedTempDir temp;
  const std::vector<std::string> cases[] = {
      {},
      {"publish"},
      {"keygen", temp / "only-one.pem"},
      {"sign", temp.path(), temp / "key.pem"},
      {"sign", temp.path(), temp / "key.pem", "--release"},
      {"sign", temp.path(), temp / "key.pem", "--release", "0"},
      {"sign", temp.path(), temp / "key.pem", "--release", "-3"},
      {"sign", temp.path(), temp / "key.pem", "--release", "9223372036854775808"},
      {"sign", temp.path(), temp / "key.pem", "--release", "1", "--expires-days", "0"},
      {"sign", temp.path(), temp / "key.pem", "--release", "1", "--force"},
      {"sign", temp.path(), "--release", "1"},
  };
  for (const std::vector<std::string>& args : cases) {
    ToolRun run = publish(temp, args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(testing_util::exists(temp / "only-one.pem"));
}

}  // namespace
