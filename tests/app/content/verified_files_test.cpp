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

}  // namespace
