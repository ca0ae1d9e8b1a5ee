// The record of files known to match the manifest.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/content/signed_content.h"
#include "app/content/verified_files.h"
#include "rsync/fs/local_folder.h"
#include "signing/sha256.h"
#include "tests/support/test_util.h"

namespace {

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

// The launcher's own folder is never the module's: a file the signed
// manifest lists there is not looked at, whatever the folder holds under
// that name, and the record keeps nothing of it.
TEST(VerifiedFilesTest, AListedFileInTheLaunchersOwnFolderIsNotChecked) {
  testing_util::ScopedTempDir game;
  testing_util::writeFile(game / "data.qar", "dados");
  testing_util::makeDirectories(game / ".morvenly");
  testing_util::writeFile(game / ".morvenly/launcher.log", "the launcher's own log");
  std::unique_ptr<rsync::LocalFolder> folder = rsync::openLocalFolder(game.path());
  ASSERT_NE(folder, nullptr);
  auto fileEntry = [](const std::string& name, const std::string& data) {
    signing::ManifestEntry entry;
    entry.name = name;
    entry.size = static_cast<int64_t>(data.size());
    entry.mode = 0644;
    signing::Sha256 hash;
    hash.update(data.data(), data.size());
    hash.finish(entry.sha256.data());
    return entry;
  };
  signing::Manifest manifest;
  // Sorted by name: ".morvenly/..." comes first.
  manifest.entries = {fileEntry(".morvenly/launcher.log", "another log"),
                      fileEntry(".morvenly/planted.dll", "not there"), fileEntry("data.qar", "dados")};

  launcher::VerifiedFiles record;
  launcher::ContentVerdict verdict = launcher::verifyFiles(*folder, manifest, record);
  EXPECT_EQ(verdict.wrong, std::vector<std::string>{});
  EXPECT_EQ(verdict.missing, std::vector<std::string>{});
  EXPECT_EQ(record.size(), 1u);
  EXPECT_EQ(testing_util::readFile(game / ".morvenly/launcher.log"), "the launcher's own log");
}

}  // namespace
