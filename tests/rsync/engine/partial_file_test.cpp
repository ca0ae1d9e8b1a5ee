// The partial file: the larger data kept when a transfer fails, the target
// replaced on success, and names no module file can take.
#include <gtest/gtest.h>

#include <algorithm>

#include "rsync/base/log.h"
#include "rsync/engine/partial_file.h"
#include "tests/support/recording_folder.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::openWithWorkFolder;
using testing_util::ScopedTempDir;
using testing_util::workFileIn;
// One name for every update and partial path in these tests: PendingUpdate and partialNameOf must
// be given the same reserved folder, or the data kept by one is not found under the name made by
// the other.
constexpr const char* kReserved = testing_util::kReservedFolder;

TEST(PartialFileTest, TargetThatCannotBeReplacedIsReportedAndTheDataKeptAsPartialFile) {
  CapturedLog log;
  ScopedTempDir dir;
  auto folder = openWithWorkFolder(dir);
  testing_util::makeDirectories(dir / "t/busy");  // a folder with contents holds the name
  testing_util::writeFile(workFileIn(dir), "rebuilt");
  {
    // 0x81A4 is a regular file with permissions 0644. The inner scope matters: the failed commit
    // leaves the data with the update, and its destructor is what moves it to the partial name, so
    // the file can be checked only after the brace.
    rsync::PendingUpdate update(*folder, kReserved, "t", 0x81A4);
    update.mtime = 777;
    EXPECT_FALSE(update.commit());
  }
  EXPECT_TRUE(log.contains("Falha ao substituir '" + (dir / "t") + "': "));
  EXPECT_EQ(testing_util::readFile(dir / rsync::partialNameOf(kReserved, "t")), "rebuilt");
}

TEST(PartialFileTest, LargerFileRuleAndPendingUpdateKeepTheLargerData) {
  ScopedTempDir dir;
  auto folder = openWithWorkFolder(dir);
  const std::string partial = rsync::partialNameOf(kReserved, "t");
  testing_util::makeDirectories(dir / rsync::partialFolderName(kReserved));
  testing_util::writeFile(dir / "t", std::string(10, 't'));
  testing_util::writeFile(dir / partial, std::string(20, 'p'));
  // Sizes here are 10 bytes for the target and 20 for the partial file. A missing file loses
  // against one that exists, whichever side it stands on.
  EXPECT_TRUE(rsync::isLargerFile(*folder, partial, "t"));
  EXPECT_FALSE(rsync::isLargerFile(*folder, "t", partial));
  EXPECT_TRUE(rsync::isLargerFile(*folder, "t", "missing"));
  EXPECT_FALSE(rsync::isLargerFile(*folder, "missing", "t"));
  // The larger file is the better basis, 20 bytes against 10. This temporary ends with no work
  // file present, and the partial file must survive that as well.
  EXPECT_EQ(rsync::PendingUpdate(*folder, kReserved, "t", 0x81A4).basisName(), partial);
  {
    // A failed transfer whose output is smaller keeps the old partial file.
    testing_util::writeFile(workFileIn(dir), std::string(5, 'w'));
    // Neither commit nor discard is called, which is how a failed transfer looks to the
    // destructor: 5 new bytes against 20 kept ones, so the work file is dropped.
    rsync::PendingUpdate update(*folder, kReserved, "t", 0x81A4);
  }
  EXPECT_EQ(testing_util::readFile(dir / partial), std::string(20, 'p'));
  EXPECT_FALSE(testing_util::isDirectory(workFileIn(dir)) || testing_util::exists(workFileIn(dir)));
  {
    testing_util::writeFile(workFileIn(dir), std::string(30, 'w'));
    // Now 30 bytes beat the 20 kept before, and the work file takes the partial file's place.
    rsync::PendingUpdate update(*folder, kReserved, "t", 0x81A4);
  }
  EXPECT_EQ(testing_util::readFile(dir / partial), std::string(30, 'w'));
  {
    // Discarded data is kept nowhere, however large.
    testing_util::writeFile(workFileIn(dir), std::string(40, 'x'));
    rsync::PendingUpdate update(*folder, kReserved, "t", 0x81A4);
    // Without this call the 40 bytes would win over the 30 by the size rule.
    update.discard();
  }
  EXPECT_EQ(testing_util::readFile(dir / partial), std::string(30, 'w'));
  EXPECT_FALSE(testing_util::exists(workFileIn(dir)));
  {
    testing_util::writeFile(workFileIn(dir), "new");
    // 0x8124 is a regular file with permissions 0444, so the write bits checked below must be off.
    rsync::PendingUpdate update(*folder, kReserved, "t", 0x8124);
    update.mtime = 1234;
    // Size plays no part in a success: 3 bytes replace the 10 of the target, and the 30-byte
    // partial file goes away because it has nothing left to resume.
    EXPECT_TRUE(update.commit());
  }
  EXPECT_EQ(testing_util::readFile(dir / "t"), "new");
  EXPECT_EQ(testing_util::modificationTime(dir / "t"), 1234);
  EXPECT_EQ(testing_util::permissionBits(dir / "t") & 0222, 0u);
  EXPECT_FALSE(testing_util::exists(dir / partial));
}

TEST(PartialFileTest, PartialFilesLiveInTheReservedFolderUnderNamesNoModuleNameCanTake) {
  ScopedTempDir dir;
  auto folder = openWithWorkFolder(dir);
  for (const char* name : {"a", "a.part", "d/a", "sync.part"}) {
    std::string partial = rsync::partialNameOf(kReserved, name);
    EXPECT_TRUE(partial.starts_with(".morvenly/partial/")) << partial;
    // The part after the folder is 32 characters for each of these names, so the slash in d/a asks
    // for no further subfolder.
    EXPECT_EQ(partial.size(), std::string(".morvenly/partial/").size() + 32) << partial;
  }
  EXPECT_NE(rsync::partialNameOf(kReserved, "a"), rsync::partialNameOf(kReserved, "a.part"));
  testing_util::writeFile(dir / "a", "old");
  testing_util::writeFile(dir / "a.part", "the module's own file, larger than a");
  // The module's a.part is larger than a, yet it must not be taken for a partial file of a.
  EXPECT_EQ(rsync::PendingUpdate(*folder, kReserved, "a", 0x81A4).basisName(), "a");
  {
    testing_util::writeFile(workFileIn(dir), std::string(100, 'w'));
    rsync::PendingUpdate update(*folder, kReserved, "a", 0x81A4);
  }
  EXPECT_EQ(testing_util::readFile(dir / "a.part"), "the module's own file, larger than a");
  EXPECT_EQ(testing_util::readFile(dir / rsync::partialNameOf(kReserved, "a")), std::string(100, 'w'));
}

TEST(PartialFileTest, AnIntactTargetIsStampedOnlyWhenTheFolderSaysItsTimeDiffers) {
  // The time wanted is 1000. With slack 0 a difference of 1 is stamped; with slack 2 the
  // difference of 1 is left alone and the difference of 3 is stamped.
  struct Case {
    int64_t slack;
    int64_t onDisk;
    bool stamped;
  } cases[] = {{0, 1000, false}, {0, 1001, true}, {2, 1001, false}, {2, 997, true}};
  for (const Case& c : cases) {
    testing_util::RecordingFolder folder;
    folder.timeSlack = c.slack;
    folder.entries["t"] = rsync::EntryInfo{0x81A4, 5, c.onDisk};
    {
      rsync::PendingUpdate update(folder, kReserved, "t", 0x81A4, false);
      update.mtime = 1000;
      update.keepTarget();
    }
    // Counted after the update is destroyed, so a stamp made by keepTarget or by the destructor
    // would both be seen.
    bool stamped = std::count(folder.changes.begin(), folder.changes.end(), "setModificationTime t 1000") == 1;
    EXPECT_EQ(stamped, c.stamped) << c.slack << " " << c.onDisk;
  }
}
