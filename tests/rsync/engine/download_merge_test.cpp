// The merge's decision for a file found in place: fetch it, or leave it and
// set what differs. Times compare as the folder says (a FAT drive keeps
// even seconds), and a mode the folder holds differently changes nothing
// but the mode.
#include <gtest/gtest.h>

#include "rsync/engine/download_merge.h"
#include "rsync/engine/session.h"
#include "tests/support/fake_io.h"
#include "tests/support/recording_folder.h"
#include "tests/support/test_util.h"

using testing_util::RecordingFolder;

namespace {

struct Outcome {
  bool fetched = false;
  bool localCopy = false;
  int64_t skippedBytes = 0;
  std::vector<std::string> changes;
};

// The server lists "f" (5 bytes, time 1000, mode remoteMode); the folder
// holds a file of that name with the given time and mode.
Outcome merge(int64_t timeSlack, int64_t localTime, uint32_t remoteMode, uint32_t localMode) {
  testing_util::FakeIO io;
  rsync::Session session(&io, testing_util::clientOptions());
  RecordingFolder folder;
  folder.timeSlack = timeSlack;
  rsync::FileList remote{{"./", 0, 0, 0x41ED, std::nullopt}, {"f", 5, 1000, remoteMode, std::nullopt}};
  rsync::FileList local{{"./", 0, 0, 0x41ED, std::nullopt}, {"f", 5, localTime, localMode, std::nullopt}};
  std::vector<uint8_t> localCopies;
  std::vector<int64_t> presentSizes;
  std::vector<int32_t> requests = rsync::mergeLists(session, folder, remote, local, localCopies, presentSizes);
  Outcome outcome;
  outcome.fetched = requests == std::vector<int32_t>{1};
  EXPECT_TRUE(requests.empty() || outcome.fetched);
  outcome.localCopy = localCopies.at(1) != 0;
  outcome.skippedBytes = session.report.skippedBytes;
  outcome.changes = folder.changes;
  return outcome;
}

}  // namespace

TEST(DownloadMergeTest, AFileIsFetchedOnlyWhenTheFolderSaysItsTimeDiffers) {
  struct Case {
    int64_t slack;
    int64_t localTime;
    bool fetched;
  } cases[] = {
      {0, 1000, false}, {0, 1001, true}, {0, 999, true},   // exact times
      {2, 1001, false}, {2, 998, false}, {2, 1003, true},  // a folder that keeps even seconds
  };
  for (const Case& c : cases) {
    Outcome outcome = merge(c.slack, c.localTime, 0x81A4, 0x81A4);
    EXPECT_EQ(outcome.fetched, c.fetched) << c.slack << " " << c.localTime;
    EXPECT_EQ(outcome.localCopy, c.fetched) << c.slack << " " << c.localTime;
    EXPECT_EQ(outcome.skippedBytes, c.fetched ? 0 : 5) << c.slack << " " << c.localTime;
    // A file found up to date keeps its time, so that its change time stays.
    EXPECT_TRUE(outcome.changes.empty()) << c.slack << " " << c.localTime;
  }
}

TEST(DownloadMergeTest, AnUpToDateFileWhoseModeDiffersOnlyGetsTheModeApplied) {
  // 0755 and 0777 on the server, where Windows holds 0644: the folder is
  // asked for the mode and decides; nothing else is done to the file.
  for (uint32_t remoteMode : {0x81EDu, 0x81FFu, 0x8124u}) {
    Outcome outcome = merge(0, 1000, remoteMode, 0x81A4);
    EXPECT_FALSE(outcome.fetched) << std::hex << remoteMode;
    char expected[32];
    std::snprintf(expected, sizeof expected, "applyMode f %x", remoteMode);
    EXPECT_EQ(outcome.changes, std::vector<std::string>{expected});
  }
  EXPECT_TRUE(merge(0, 1000, 0x81A4, 0x81A4).changes.empty());
}
