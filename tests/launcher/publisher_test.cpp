// launcher-publish run as the publisher runs it: the key it makes and the
// manifest and signature it writes into a module's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/block_index.h"
#include "signing/block_list.h"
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

// A small module in temp/name, signed with the key in temp (makeKey) and
// these options.
std::string makeSignedModule(const ScopedTempDir& temp, const std::string& name,
                             const std::vector<std::string>& options = {"--release", "3"}) {
  const std::string module = temp / name;
  testing_util::makeDirectories(module + "/data/sub");
  testing_util::writeFile(module + "/data/x.pak", "abc");
  testing_util::writeFile(module + "/data/y.pak", "xyz");
  testing_util::writeFile(module + "/run.sh", "#!/bin/sh\n");
  EXPECT_EQ(chmod((module + "/run.sh").c_str(), 0755), 0);
  EXPECT_TRUE(testing_util::makeSymlink("data/x.pak", module + "/atalho"));
  std::vector<std::string> args = {"sign", module, temp / "key.pem"};
  args.insert(args.end(), options.begin(), options.end());
  ToolRun run = publish(temp, args);
  EXPECT_EQ(run.status, 0) << run.err;
  return module;
}

// The lines of text that start with one of prefixes, in order.
std::vector<std::string> linesStartingWith(const std::string& text, const std::vector<std::string>& prefixes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    for (const std::string& prefix : prefixes) {
      if (line.starts_with(prefix)) {
        lines.push_back(line);
        break;
      }
    }
    start = end + 1;
  }
  return lines;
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

TEST(PublisherTest, SignRefusesALinkOutOfTheModuleUnlessAllowedAndVerifyNamesIt) {
  ScopedTempDir temp;
  makeKey(temp);
  const struct {
    const char* name;
    const char* target;
    bool leaves;
  } cases[] = {
      {"etc", "/etc/passwd", true},
      {"casa", "../../../../home", true},
      {"data/fora", "../../x", true},
      {"data/dentro", "a/../../run.sh", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string module = temp / ("module" + std::to_string(index++));
    testing_util::makeDirectories(module + "/data");
    testing_util::writeFile(module + "/run.sh", "");
    ASSERT_TRUE(testing_util::makeSymlink(c.target, module + "/" + c.name));
    const std::string line = std::string("link leaves the module: ") + c.name + " -> " + c.target;

    ToolRun sign = publish(temp, {"sign", module, temp / "key.pem", "--release", "1"});
    if (!c.leaves) {
      EXPECT_EQ(sign.status, 0) << c.name << "\n" << sign.err;
      EXPECT_EQ(sign.err, "") << c.name;
      ToolRun verify = publish(temp, {"verify", module, temp / "key.pub"});
      EXPECT_EQ(verify.status, 0) << c.name << "\n" << verify.out;
      EXPECT_EQ(verify.out.find("leaves the module"), std::string::npos) << c.name << "\n" << verify.out;
      continue;
    }
    EXPECT_EQ(sign.status, 1) << c.name;
    EXPECT_NE(sign.err.find(line + "\n"), std::string::npos) << c.name << "\n" << sign.err;
    EXPECT_NE(sign.err.find("--allow-links-out"), std::string::npos) << sign.err;
    for (const char* written : {"morvenly-manifest.txt", "morvenly-manifest.sig", "morvenly-blocks.txt"}) {
      EXPECT_FALSE(testing_util::exists(module + "/" + written)) << c.name << " " << written;
    }

    sign = publish(temp, {"sign", module, temp / "key.pem", "--release", "1", "--allow-links-out"});
    EXPECT_EQ(sign.status, 0) << c.name << "\n" << sign.err;
    EXPECT_NE(sign.err.find("warning: " + line), std::string::npos) << c.name << "\n" << sign.err;
    ToolRun verify = publish(temp, {"verify", module, temp / "key.pub"});
    EXPECT_EQ(verify.status, 1) << c.name << "\n" << verify.out;
    EXPECT_NE(verify.out.find(line), std::string::npos) << c.name << "\n" << verify.out;
    EXPECT_NE(verify.out.find("NOT VERIFIED: " + module + " matches its signed manifest, but 1 link leaves"),
              std::string::npos)
        << c.name << "\n"
        << verify.out;
  }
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
      {"verify"},
      {"verify", temp.path(), temp / "key.pub", temp / "more"},
      {"verify", "--strict", temp.path()},
  };
  for (const std::vector<std::string>& args : cases) {
    ToolRun run = publish(temp, args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(testing_util::exists(temp / "only-one.pem"));
}

TEST(PublisherTest, HelpAndVersionGoToStandardOutputAndDoNothingElse) {
  ScopedTempDir temp;
  ToolRun help = publish(temp, {"--help", "keygen", temp / "key.pem", temp / "key.pub"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage:\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("launcher-publish verify <module-folder> [<public-key-file>]"), std::string::npos);
  EXPECT_NE(help.out.find("[--allow-links-out]"), std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_FALSE(testing_util::exists(temp / "key.pem"));

  ToolRun version = publish(temp, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "launcher-publish " LAUNCHER_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST(PublisherTest, VerifyAcceptsTheFolderAsSignedAndChangesNothing) {
  ScopedTempDir temp;
  makeKey(temp);
  const std::string module = makeSignedModule(temp, "module");
  const std::string before = testing_util::describeTree(module);

  ToolRun run = publish(temp, {"verify", module, temp / "key.pub"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("signature: good, with the key in " + (temp / "key.pub")), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("release 3, 6 entries, valid until "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("verified: " + module + " matches its signed manifest\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testing_util::describeTree(module), before);
}

TEST(PublisherTest, VerifyReportsEachDifferenceOnItsOwnLine) {
  ScopedTempDir temp;
  makeKey(temp);
  const std::string module = makeSignedModule(temp, "module");
  testing_util::writeFile(module + "/data/x.pak", "abd");
  testing_util::removeFile(module + "/data/y.pak");
  testing_util::writeFile(module + "/run.sh", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod((module + "/run.sh").c_str(), 0700), 0);
  testing_util::removeFile(module + "/atalho");
  ASSERT_TRUE(testing_util::makeSymlink("run.sh", module + "/atalho"));
  testing_util::removeDirectory(module + "/data/sub");
  testing_util::writeFile(module + "/data/sub", "");
  testing_util::writeFile(module + "/extra.txt", "");
  testing_util::writeFile(module + "/line\nbreak", "");
  testing_util::makeDirectories(module + "/new");
  testing_util::writeFile(module + "/new/f", "");
  ASSERT_EQ(mkfifo((module + "/pipe").c_str(), 0644), 0);
  testing_util::makeDirectories(module + "/.morvenly");

  ToolRun run = publish(temp, {"verify", module, temp / "key.pub"});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> expected = {
      "cannot be listed: .morvenly (the launcher's own folder in the game; a module cannot ship it)",
      "cannot be listed: pipe (neither a file, a directory nor a symbolic link)",
      "changed: atalho (link to run.sh, listed as link to data/x.pak)",
      "changed: data/sub (a file, listed as a directory)",
      "changed: data/x.pak (content)",
      "missing: data/y.pak",
      "not listed: extra.txt",
      "not listed: line%0Abreak",
      "not listed: new",
      "not listed: new/f",
      "changed: run.sh (size 17, listed as 10; mode 0700, listed as 0755)",
  };
  EXPECT_EQ(linesStartingWith(run.out, {"cannot", "changed", "missing", "not listed"}), expected) << run.out;
  EXPECT_NE(run.out.find("signature: good"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("NOT VERIFIED: 11 problems in " + module), std::string::npos) << run.out;
}

TEST(PublisherTest, VerifyFailsUnlessTheSignatureHoldsForTheKey) {
  ScopedTempDir temp;
  makeKey(temp);
  ASSERT_EQ(publish(temp, {"keygen", temp / "other.pem", temp / "other.pub"}).status, 0);
  // Without a key file verify takes the key this build's launchers carry.
  const std::string withoutKeyFile = std::string_view(LAUNCHER_PUBLIC_KEY).empty()
                                         ? "signature: not checked: give the public key file"
                                         : "signature: does not verify with the key built into launcher-publish";
  const struct {
    const char* name;
    std::function<void(const std::string& module)> change;
    std::string keyFile;
    std::string expected;
  } cases[] = {
      {"another key", [](const std::string&) {}, temp / "other.pub", "signature: does not verify with the key in"},
      {"no key file", [](const std::string&) {}, "", withoutKeyFile},
      {"manifest edited",
       [](const std::string& module) {
         const std::string path = module + "/morvenly-manifest.txt";
         std::string text = testing_util::readFile(path);
         text.replace(text.find("release 3"), 9, "release 9");
         testing_util::writeFile(path, text);
       },
       temp / "key.pub", "signature: does not verify with the key in"},
      {"signature removed",
       [](const std::string& module) { testing_util::removeFile(module + "/morvenly-manifest.sig"); }, temp / "key.pub",
       "missing: morvenly-manifest.sig"},
      {"manifest removed",
       [](const std::string& module) { testing_util::removeFile(module + "/morvenly-manifest.txt"); }, temp / "key.pub",
       "missing: morvenly-manifest.txt"},
  };
  for (const auto& c : cases) {
    const std::string module = makeSignedModule(temp, c.name);
    c.change(module);
    std::vector<std::string> args = {"verify", module};
    if (!c.keyFile.empty()) args.push_back(c.keyFile);
    ToolRun run = publish(temp, args);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find("NOT VERIFIED"), std::string::npos) << c.name << "\n" << run.out;
  }
}

TEST(PublisherTest, AnExpiryWithinAWeekIsAWarningAndAPastOneAFailure) {
  ScopedTempDir temp;
  makeKey(temp);
  const struct {
    std::vector<std::string> options;
    std::string signWarning;  // empty: none
    int verifyStatus;
    std::string verifyLine;  // empty: no warning
  } cases[] = {
      {{"--release", "1"}, "", 0, ""},
      {{"--release", "1", "--expires-days", "8"}, "", 0, ""},
      {{"--release", "1", "--expires-days", "6"}, "", 0, "warning: the signature ends in "},
      {{"--release", "1", "--expires-at", "2020-01-01T00:00:00Z"},
       "warning: the expiry 2020-01-01T00:00:00Z is already past",
       1,
       "expired: the signature ended at 2020-01-01T00:00:00Z"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "module" + std::to_string(index++);
    const std::string module = temp / name;
    testing_util::makeDirectories(module);
    testing_util::writeFile(module + "/a", "a");
    std::vector<std::string> args = {"sign", module, temp / "key.pem"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun sign = publish(temp, args);
    EXPECT_EQ(sign.status, 0) << name << sign.err;
    if (c.signWarning.empty()) {
      EXPECT_EQ(sign.err, "") << name;
    } else {
      EXPECT_NE(sign.err.find(c.signWarning), std::string::npos) << name << "\n" << sign.err;
    }

    ToolRun verify = publish(temp, {"verify", module, temp / "key.pub"});
    EXPECT_EQ(verify.status, c.verifyStatus) << name << "\n" << verify.out;
    if (c.verifyLine.empty()) {
      EXPECT_EQ(verify.out.find("warning"), std::string::npos) << name << "\n" << verify.out;
    } else {
      EXPECT_NE(verify.out.find(c.verifyLine), std::string::npos) << name << "\n" << verify.out;
    }
  }
}

TEST(PublisherTest, SignWarnsWhenTheReleaseIsNotHigherThanTheFoldersManifest) {
  ScopedTempDir temp;
  makeKey(temp);
  const std::string module = temp / "module";
  testing_util::makeDirectories(module);
  testing_util::writeFile(module + "/a", "a");
  const struct {
    const char* release;
    const char* warning;  // empty: none
  } steps[] = {
      {"5", ""},
      {"5", "release 5 is not higher than release 5 of the manifest already in "},
      {"4", "release 4 is not higher than release 5 of the manifest already in "},
      {"6", ""},
  };
  for (const auto& step : steps) {
    ToolRun run = publish(temp, {"sign", module, temp / "key.pem", "--release", step.release});
    EXPECT_EQ(run.status, 0) << run.err;
    if (std::string_view(step.warning).empty()) {
      EXPECT_EQ(run.err, "") << step.release;
    } else {
      EXPECT_NE(run.err.find(step.warning), std::string::npos) << step.release << "\n" << run.err;
    }
    // Signed all the same.
    EXPECT_NE(
        testing_util::readFile(module + "/morvenly-manifest.txt").find(std::string("release ") + step.release + "\n"),
        std::string::npos);
  }
}

TEST(PublisherTest, SignListsTheBlockIndexOfEachContentOnceUnderTheSameKey) {
  ScopedTempDir temp;
  const signing::PublicKey key = makeKey(temp);
  const std::string module = temp / "module";
  testing_util::makeDirectories(module + "/data");
  const std::string big = testing_util::randomBytes(600000, 7);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.pak", "abc"}, {"data/copia.pak", "abc"}, {"data/big.bin", big}, {"vazio", ""}};
  for (const auto& [name, bytes] : files) testing_util::writeFile(module + "/" + name, bytes);
  ToolRun run = publish(temp, {"sign", module, temp / "key.pem", "--release", "2"});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string text = testing_util::readFile(module + "/morvenly-blocks.txt");
  std::string signature, error;
  ASSERT_TRUE(signing::parseSignatureFile(testing_util::readFile(module + "/morvenly-blocks.sig"), signature, error));
  EXPECT_TRUE(signing::verifySignature(key, text, signature));
  signing::BlockList list;
  ASSERT_TRUE(signing::parseBlockList(text, list, error)) << error;
  // Three contents: the two copies of "abc" share one line.
  EXPECT_EQ(list.entries.size(), 3u) << text;
  for (const auto& [name, bytes] : files) {
    std::array<uint8_t, signing::kSha256Length> sha{}, indexSha{};
    signing::Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    digest.finish(sha.data());
    http::BlockIndexBuilder builder(static_cast<int64_t>(bytes.size()));
    builder.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::string index = builder.finish();
    signing::Sha256 indexDigest;
    indexDigest.update(index.data(), index.size());
    indexDigest.finish(indexSha.data());
    const signing::BlockListEntry* line = list.find(sha);
    ASSERT_NE(line, nullptr) << name;
    EXPECT_EQ(line->indexSha256, indexSha) << name;
    EXPECT_EQ(line->indexSize, static_cast<int64_t>(index.size())) << name;
  }
  // Signing again does not list the block list and its signature.
  run = publish(temp, {"sign", module, temp / "key.pem", "--release", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing_util::readFile(module + "/morvenly-blocks.txt"), text);
  EXPECT_EQ(signedManifest(module, key).entries.size(), 5u);
  EXPECT_FALSE(testing_util::exists(module + "/morvenly-blocks.txt.tmp"));
}

TEST(PublisherTest, VerifyChecksTheBlockListAndOnlyWarnsWithoutOne) {
  ScopedTempDir temp;
  makeKey(temp);
  const struct {
    const char* name;
    std::function<void(const std::string& module)> change;
    int status;
    std::string line;
  } cases[] = {
      {"as signed", [](const std::string&) {}, 0, "block list: 3 indexes"},
      {"signed before block lists",
       [](const std::string& module) {
         testing_util::removeFile(module + "/morvenly-blocks.txt");
         testing_util::removeFile(module + "/morvenly-blocks.sig");
       },
       0, "warning: no block list (morvenly-blocks.txt)"},
      {"block list edited",
       [](const std::string& module) {
         const std::string path = module + "/morvenly-blocks.txt";
         std::string text = testing_util::readFile(path);
         text.insert(text.size() - 1, "0");
         testing_util::writeFile(path, text);
       },
       1, "block list signature: does not verify with the key in"},
      {"block list signature removed",
       [](const std::string& module) { testing_util::removeFile(module + "/morvenly-blocks.sig"); }, 1,
       "missing: morvenly-blocks.sig"},
      {"block list unreadable",
       [](const std::string& module) {
         testing_util::writeFile(module + "/morvenly-blocks.txt", "morvenly-blocks 2\n");
       },
       1, "block list: refused by the launcher: linha 1 da lista de blocos"},
  };
  for (const auto& c : cases) {
    const std::string module = makeSignedModule(temp, c.name);
    c.change(module);
    ToolRun run = publish(temp, {"verify", module, temp / "key.pub"});
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.name << "\n" << run.out;
  }
}

}  // namespace
