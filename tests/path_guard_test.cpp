/*
 * Checks which names sent by a remote side may touch the local disk: one guard judges the text of
 * a name, another what already lies along its path, and isConfined applies both and logs the
 * reason for a refusal.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "rsync/base/log.h"
#include "rsync/fs/path_guard.h"
#include "tests/test_util.h"

using testing_util::CapturedLog;
using testing_util::ScopedTempDir;

TEST(PathGuardTest, RemoteNamesMustStayRelativeAndPlain) {
  // Dots are refused only as a whole component "." or "..", so "a..b" and "..." pass; one trailing
  // slash passes too, two do not.
  for (const char* name : {"a", "a/b", "dir/", ".hidden", "a..b", "...", "x/.y/"}) {
    EXPECT_TRUE(rsync::isSafeRemoteName(name)) << name;
  }
  for (const char* name : {"", "/", "/etc/passwd", "..", "../x", "a/../../x", "a/..", "./a", "a/./b", "a//b",
                           "a/b//", "."}) {
    EXPECT_FALSE(rsync::isSafeRemoteName(name)) << name;
  }
}

TEST(PathGuardTest, PathsThroughALinkAreNotConfined) {
  CapturedLog log;
  ScopedTempDir dir, outside;
  testing_util::makeDirectories(dir / "real/sub");
  ::symlink(outside.path().c_str(), (dir / "escape").c_str());
  // A plain file in the middle of a path is refused like a link, though missing folders pass.
  testing_util::writeFile(dir / "file", "");
  EXPECT_TRUE(rsync::hasNoLinkBelow(dir.path(), "real/sub/x"));
  EXPECT_TRUE(rsync::hasNoLinkBelow(dir.path(), "escape"));  // the entry itself may be a link
  EXPECT_TRUE(rsync::hasNoLinkBelow(dir.path(), "missing/x/y"));
  EXPECT_FALSE(rsync::hasNoLinkBelow(dir.path(), "escape/x"));
  EXPECT_FALSE(rsync::hasNoLinkBelow(dir.path(), "file/x"));

  EXPECT_FALSE(rsync::isConfined(dir.path(), "escape/x"));
  EXPECT_EQ(log.lines.at(0), "Ignorado 'escape/x' pois o caminho passa por um link simbólico");
  EXPECT_FALSE(rsync::isConfined(dir.path(), "../x"));
  EXPECT_EQ(log.lines.at(1), "Ignorado arquivo '../x' pois o nome contém caracteres inválidos");
}
