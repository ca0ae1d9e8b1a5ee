// launcher-publish http-export: a signed module as the tree a web server
// serves, each file's data and index named by its content.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/block_index.h"
#include "http/static_tree.h"
#include "signing/hex.h"
#include "signing/sha256.h"
#include "tests/support/publisher_tool.h"
#include "tests/support/test_util.h"

namespace {

using testing_util::ScopedTempDir;
using testing_util::ToolRun;

// Runs the publisher's tool on a small signed module and checks the tree it exports, its messages
// and its exit status. A test has signedModule write and sign the files, passes the folder to
// exportTo, then compares the output with paths, hashes and indexes computed here from the same
// contents. Snapshots of inode and modification time show which files an export wrote. The key
// pair is shared by the whole suite, while the folders belong to one test. The four names here are
// the signed files expected at the root of the export, byte for byte as in the module.
const char* const kSignedFiles[] = {"morvenly-blocks.txt", "morvenly-blocks.sig", "morvenly-manifest.txt",
                                    "morvenly-manifest.sig"};

std::string sha256Hex(const std::string& bytes) {
  uint8_t sha[signing::kSha256Length];
  signing::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  digest.finish(sha);
  return signing::toHex(sha, sizeof sha);
}

// Every file below root: its path, inode and modification time (ns).
std::map<std::string, std::pair<uint64_t, int64_t>> stamps(const std::string& root) {
  std::map<std::string, std::pair<uint64_t, int64_t>> out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info;
    // lstat does not follow links, so a link in the tree counts as an entry of its own. Folders
    // are left out, so an added empty folder does not show in a snapshot.
    if (lstat(item.path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    // A file replaced by a new one changes its inode, and one rewritten in place changes its time,
    // so equal stamps mean more than equal bytes. Relative names let the snapshot be compared with
    // the paths from http::fileDataPath.
    out[std::filesystem::relative(item.path(), root).string()] = {
        info.st_ino, int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
  }
  return out;
}

std::set<std::string> names(const std::map<std::string, std::pair<uint64_t, int64_t>>& files) {
  std::set<std::string> out;
  for (const auto& [name, stamp] : files) out.insert(name);
  return out;
}

class HttpExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new testing_util::PublisherKeys(PUBLISHER_BINARY); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // A module of these files (and a link and a folder), signed as release.
  std::string signedModule(const std::map<std::string, std::string>& files, const std::string& release = "1") {
    // The folder is the same on every call within a test, so a caller that wants a second fresh
    // module must remove the first.
    const std::string module = temp_ / "module";
    testing_util::makeDirectories(module + "/data/vazia");
    for (const auto& [name, bytes] : files) testing_util::writeFile(module + "/" + name, bytes);
    // The target is relative to the link's own folder and so leads to the module's data/a.pak.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(testing_util::makeSymlink("data/a.pak", module + "/atalho"));
    ToolRun run = keys_->run({"sign", module, keys_->privateKey(), "--release", release});
    EXPECT_EQ(run.status, 0) << run.err;
    return module;
  }

  // The status is left to the caller, since some tests expect a refusal.
  ToolRun exportTo(const std::string& module, const std::string& out) {
    return keys_->run({"http-export", module, out});
  }

  static testing_util::PublisherKeys* keys_;
  // GoogleTest builds a new fixture for each test, so each starts with an empty folder.
  ScopedTempDir temp_;
  // Four names but three contents: "abc" appears twice and must be stored once, and the empty file
  // still gets a data object and an index.
  const std::map<std::string, std::string> files_ = {{"data/a.pak", "abc"},
                                                     {"data/copia.pak", "abc"},
                                                     {"data/big.bin", testing_util::randomBytes(600000, 3)},
                                                     {"vazio", ""}};
};

testing_util::PublisherKeys* HttpExportTest::keys_ = nullptr;

TEST_F(HttpExportTest, WritesEachContentOnceNamedByItsHashWithTheSignedFilesBeside) {
  const std::string module = signedModule(files_);
  const std::string out = temp_ / "site";
  ToolRun run = exportTo(module, out);
  ASSERT_EQ(run.status, 0) << run.err;
  // Each distinct content counts once, with its index; the empty one adds only an index. The
  // signed files are added below, once their sizes are read.
  const int64_t bytes = 3 + 600000 + http::blockIndexSize(3) + http::blockIndexSize(600000) + http::blockIndexSize(0);
  EXPECT_NE(run.out.find(": 3 files written, 0 already there, "), std::string::npos) << run.out;

  // The set folds the two "abc" files into one pair of paths: 4 signed files, 3 data objects and 3
  // indexes make 10 names.
  std::set<std::string> expected(std::begin(kSignedFiles), std::end(kSignedFiles));
  for (const auto& [name, content] : files_) {
    const std::string sha = sha256Hex(content);
    expected.insert(http::fileDataPath(sha));
    expected.insert(http::blockIndexPath(sha));
    EXPECT_EQ(testing_util::readFile(out + "/" + http::fileDataPath(sha)), content) << name;
    http::BlockIndexBuilder builder(static_cast<int64_t>(content.size()));
    builder.update(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    EXPECT_EQ(testing_util::readFile(out + "/" + http::blockIndexPath(sha)), builder.finish()) << name;
  }
  // Equality also rules out extras, such as a leftover temporary file or an entry for the link.
  EXPECT_EQ(names(stamps(out)), expected);
  int64_t signedBytes = 0;
  for (const char* name : kSignedFiles) {
    const std::string text = testing_util::readFile(module + "/" + name);
    EXPECT_EQ(testing_util::readFile(out + "/" + name), text) << name;
    signedBytes += static_cast<int64_t>(text.size());
  }
  // The leading comma and space keep the figure from matching the tail of a longer number.
  EXPECT_NE(run.out.find(", " + std::to_string(bytes + signedBytes) + " bytes written\n"), std::string::npos)
      << run.out;
}

TEST_F(HttpExportTest, ExportingAgainWritesNothingAndANewReleaseOnlyWhatChanged) {
  std::map<std::string, std::string> files = files_;
  std::string module = signedModule(files);
  const std::string out = temp_ / "site";
  ASSERT_EQ(exportTo(module, out).status, 0);
  const auto first = stamps(out);

  for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    std::vector<std::string> args = {"http-export", module, out};
    args.insert(args.end(), options.begin(), options.end());
    ToolRun again = keys_->run(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(": 0 files written, 3 already there, 0 bytes written\n"), std::string::npos) << again.out;
    // Even rewriting a file with identical bytes would fail here.
    EXPECT_EQ(stamps(out), first);
  }

  // A damaged object of the right size: kept by a plain export, put right
  // by --check.
  const std::string damaged = out + "/" + http::fileDataPath(sha256Hex("abc"));
  // Three bytes, like "abc", so only reading the content can reveal the damage.
  testing_util::writeFile(damaged, "xyz");
  EXPECT_NE(exportTo(module, out).out.find(": 0 files written, 3 already there"), std::string::npos);
  ToolRun checked = keys_->run({"http-export", module, out, "--check"});
  EXPECT_NE(checked.out.find(": 1 file written, 2 already there"), std::string::npos) << checked.out;
  EXPECT_EQ(testing_util::readFile(damaged), "abc");
  // Taken after the repair, because the mended object no longer has its stamp from the first
  // snapshot.
  const auto repaired = stamps(out);

  // One file changed: one more data object and one more index; the old
  // release's objects stay for the players still on it.
  files["data/a.pak"] = "abd";
  // data/copia.pak still holds "abc", so release 2 has four contents: "abd" is written and the
  // other three are already there.
  testing_util::writeFile(module + "/data/a.pak", "abd");
  ASSERT_EQ(keys_->run({"sign", module, keys_->privateKey(), "--release", "2"}).status, 0);
  ToolRun next = exportTo(module, out);
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find(": 1 file written, 3 already there, "), std::string::npos) << next.out;
  const auto second = stamps(out);
  std::set<std::string> added;
  for (const auto& [name, stamp] : second) {
    if (!first.contains(name)) added.insert(name);
  }
  const std::string sha = sha256Hex("abd");
  EXPECT_EQ(added, (std::set<std::string>{http::fileDataPath(sha), http::blockIndexPath(sha)}));
  for (const auto& [name, stamp] : repaired) {
    ASSERT_TRUE(second.contains(name)) << name;
    // The signed files may change with a new release, so they are compared with the module's below
    // instead.
    if (!name.starts_with("morvenly-")) {
      EXPECT_EQ(second.at(name), stamp) << name;
    }
  }
  for (const char* name : kSignedFiles) {
    EXPECT_EQ(testing_util::readFile(out + "/" + name), testing_util::readFile(module + "/" + name)) << name;
  }
}

TEST_F(HttpExportTest, RefusesAModuleThatNoLongerMatchesItsManifest) {
  // Each case alters a signed module and gives a part of the error expected. "agora não" is 10
  // bytes, not 9, as ã takes two in UTF-8.
  const struct {
    const char* name;
    std::function<void(const std::string& module)> change;
    std::string message;
  } cases[] = {
      {"same size, other bytes",
       [](const std::string& module) { testing_util::writeFile(module + "/data/big.bin", std::string(600000, 'x')); },
       "/data/big.bin: changed after signing (content)"},
      {"another size", [](const std::string& module) { testing_util::writeFile(module + "/vazio", "agora não"); },
       "/vazio: changed after signing (size 10, listed as 0)"},
      {"removed", [](const std::string& module) { testing_util::removeFile(module + "/data/copia.pak"); },
       "/data/copia.pak: missing"},
      {"block list removed",
       [](const std::string& module) { testing_util::removeFile(module + "/morvenly-blocks.txt"); },
       "no morvenly-blocks.txt; sign the module"},
  };
  for (const auto& c : cases) {
    ScopedTempDir scratch;
    const std::string module = scratch / "module";
    // Without copy_symlinks the link would arrive as a regular file, and the copy would differ
    // from what was signed in more than the case's change.
    std::filesystem::copy(signedModule(files_), module,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    // Clears the way for the next round's signedModule, which makes the same link again.
    std::filesystem::remove_all(temp_ / "module");
    c.change(module);
    const std::string out = scratch / "site";
    ToolRun run = exportTo(module, out);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
    // Some data objects may have been written before the fault was found, but no signed file may
    // appear.
    for (const char* name : kSignedFiles) EXPECT_FALSE(testing_util::exists(out + "/" + name)) << c.name;
    if (c.name == std::string("same size, other bytes")) {
      // The altered content may be stored neither under the hash the manifest lists nor under its
      // own.
      EXPECT_FALSE(testing_util::exists(out + "/" + http::fileDataPath(sha256Hex(files_.at("data/big.bin")))));
      EXPECT_FALSE(testing_util::exists(out + "/" + http::fileDataPath(sha256Hex(std::string(600000, 'x')))));
    }
  }
}

TEST_F(HttpExportTest, RefusesAnOutputFolderInsideTheModuleOrAroundItAndMakesNothing) {
  const std::string module = signedModule(files_);
  // Taken before the link is made, so the link has to go again before the trees are compared.
  const std::string before = testing_util::describeTree(temp_.path());
  ASSERT_TRUE(testing_util::makeSymlink(temp_ / "elsewhere", temp_ / "link"));
  // The module itself, a new folder in it, one deeper down, the folder around it, and a link whose
  // target does not exist.
  const std::string cases[] = {module, module + "/site", module + "/data/site", temp_.path(), temp_ / "link"};
  for (const std::string& out : cases) {
    ToolRun run = exportTo(module, out);
    EXPECT_EQ(run.status, 1) << out;
    EXPECT_FALSE(run.err.empty()) << out;
  }
  testing_util::removeFile(temp_ / "link");
  EXPECT_EQ(testing_util::describeTree(temp_.path()), before);
  // Status 2 marks a wrong command line, here a missing output folder and then an option that is
  // not accepted; a refused export gives 1.
  EXPECT_EQ(keys_->run({"http-export", module}).status, 2);
  EXPECT_EQ(keys_->run({"http-export", module, temp_ / "site", "--force"}).status, 2);
}

}  // namespace
