// The room an update needs, and the check of it against the free space.
#include <gtest/gtest.h>

#include "rsync/base/log.h"
#include "rsync/engine/space_check.h"
#include "tests/support/test_util.h"

using rsync::FileToFetch;
using rsync::kSpaceMargin;

namespace {

// The sum is the growth of each file, never below 0, plus the largest of the smaller of its two
// sizes, plus the margin; an empty list needs 0, without the margin. For {900,100}, {400,400} and
// {10,0} the growth is 800 + 0 + 10 and the overlaps are 100, 400 and 0, so 400 is added once.
// Sums that would overflow stop at INT64_MAX.
TEST(SpaceCheckTest, EveryFileNeedsWhatItGrowsByAndTheLargestOldCopyRoomBesideItsWorkFile) {
  const int64_t kMax = INT64_MAX;
  const struct {
    const char* what;
    std::vector<FileToFetch> files;
    int64_t needed;
  } cases[] = {
      {"nothing to fetch", {}, 0},
      {"new files: the work file becomes the file", {{100, 0}, {300, 0}}, 400 + kSpaceMargin},
      {"a file that grows", {{500, 200}}, 300 + 200 + kSpaceMargin},
      {"a file that shrinks frees nothing beforehand", {{200, 500}, {50, 0}}, 50 + 200 + kSpaceMargin},
      {"the largest overlap counts once", {{900, 100}, {400, 400}, {10, 0}}, 800 + 10 + 400 + kSpaceMargin},
      {"an empty file", {{0, 0}}, kSpaceMargin},
      {"sizes past what a number holds", {{kMax, 0}, {kMax, 0}}, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(rsync::spaceNeeded(c.files), c.needed) << c.what;
}

TEST(SpaceCheckTest, ShortSpaceIsFatalWithTheMissingAmountAndAnUnknownAnswerSkipsTheCheck) {
  // Each case asks for 10 MiB. Exactly that much is enough and one byte less is not. 8598323 bytes
  // divided by 1048576 give the 8,2 MB of the message.
  const struct {
    std::optional<int64_t> free;
    const char* code;  // null: the update goes on
    const char* text;
  } cases[] = {
      {int64_t{10} << 20, nullptr, nullptr},
      {(int64_t{10} << 20) - 1, "RSYNC_NO_SPACE", "Espaço insuficiente em /jogo: faltam 1 bytes"},
      {(int64_t{10} << 20) - 8598323, "RSYNC_NO_SPACE", "Espaço insuficiente em /jogo: faltam 8,2 MB"},
      {std::nullopt, nullptr, "Não foi possível saber o espaço livre em /jogo; a verificação foi ignorada"},
  };
  for (const auto& c : cases) {
    testing_util::CapturedLog log;
    rsync::ClientOptions options = testing_util::clientOptions();
    std::string asked;
    options.freeSpace = [&](const std::string& folder) {
      asked = folder;
      return c.free;
    };
    const char* code = nullptr;
    try {
      rsync::checkFreeSpace(options, "/jogo", int64_t{10} << 20);
    } catch (const rsync::Exception& e) {
      code = e.code;
    }
    // STREQ treats two null pointers as equal, which is how the cases that go on pass.
    EXPECT_STREQ(code, c.code);
    EXPECT_EQ(asked, "/jogo");
    // The whole log is compared, so enough space must leave it empty.
    EXPECT_EQ(log.joined(), c.text == nullptr ? "" : std::string(c.text) + "\n");
  }
}

}  // namespace
