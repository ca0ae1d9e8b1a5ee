// The free space of a folder's file system, and which write errors say the
// disk is full.
#include <gtest/gtest.h>

#include <cerrno>

#include "rsync/fs/file.h"
#include "rsync/fs/free_space.h"
#include "tests/support/test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Asks for the free space of a folder that exists and of one that does not, then runs tables of
// system error codes through the check for a full disk. A missing folder gives an empty optional,
// not 0.
TEST(FreeSpaceTest, ARealFolderHasAnAnswerAndAMissingOneHasNone) {
  testing_util::ScopedTempDir dir;
  std::optional<int64_t> space = rsync::freeSpaceOf(dir.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0);
  EXPECT_FALSE(rsync::freeSpaceOf(dir / "missing/deeper").has_value());
}

TEST(FreeSpaceTest, OnlyAFullDiskOrQuotaIsLackOfSpace) {
#ifdef _WIN32
  const std::pair<int, bool> errors[] = {
      {ERROR_DISK_FULL, true},
      {ERROR_HANDLE_DISK_FULL, true},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_WRITE_FAULT, false},
      {0, false},
  };
#else
  // EFBIG is the size limit of a single file, which freeing space would not lift; 0 stands for no
  // error.
  const std::pair<int, bool> errors[] = {
      {ENOSPC, true}, {EDQUOT, true}, {EFBIG, false}, {EIO, false}, {EACCES, false}, {0, false},
  };
#endif
  for (const auto& [error, full] : errors) EXPECT_EQ(rsync::isNoSpaceError(error), full) << error;
}

}  // namespace
