/*
 * Checks the File class and the path functions around it against real files in a scratch folder. A
 * failure shows twice, in the return value and, where reporting applies, as a line in CapturedLog,
 * so the tests compare both. Log lines are read by index, which makes the order of failing calls
 * within a test part of what it checks. Symbolic links come up throughout, since these functions
 * act on the link itself or refuse it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "rsync/fs/file.h"
#include "rsync/fs/file_util.h"
#include "rsync/base/log.h"
#include "tests/test_util.h"

using testing_util::CapturedLog;
using testing_util::ScopedTempDir;

TEST(FileTest, OpenReportsOnlyWhenAskedWithThePathAsGiven) {
  CapturedLog log;
  ScopedTempDir dir;
  rsync::File file;
  // The second argument opens for writing and the third asks for a report. This silent failure
  // leaves the log empty, so index 0 below belongs to the second one.
  EXPECT_FALSE(file.open(dir / "missing", false, false));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(file.open(dir / "missing/x", true, true));
  EXPECT_EQ(log.lines.at(0), "Falha ao abrir '" + (dir / "missing/x") + "': No such file or directory");
  // A closed File returns 0 before it touches the buffer, so even a null one does no harm here.
  EXPECT_EQ(file.read(nullptr, 5), 0);  // closed: nothing happens
}

TEST(FileTest, WritingTruncatesOrCreatesAndReadingSeeksAnywhere) {
  CapturedLog log;
  ScopedTempDir dir;
  testing_util::writeFile(dir / "f", "old contents that are long");
  {
    // The inner scope ends this File before the contents are read back and the path is opened
    // again.
    rsync::File file;
    ASSERT_TRUE(file.open(dir / "f", true, true));
    EXPECT_EQ(file.write("0123456789", 10), 10);
  }
  // The old text had 26 characters, so without truncation its tail would follow the ten new ones.
  EXPECT_EQ(testing_util::readFile(dir / "f"), "0123456789");
  rsync::File file;
  ASSERT_TRUE(file.open(dir / "f", false, true));
  EXPECT_EQ(file.seek(6), 6);
  char buffer[8];
  // From position 6 of 10 only four bytes are left, so a request for eight returns 4 and not an
  // error.
  EXPECT_EQ(file.read(buffer, 8), 4);  // short at the end
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // 2^32 needs more than 32 bits; an offset cut to 32 bits would come back as 0.
  EXPECT_EQ(file.seek(int64_t{1} << 32), int64_t{1} << 32);  // beyond the end is a position too
}

TEST(FileTest, FailedOperationClosesTheFileForGood) {
  CapturedLog log;
  ScopedTempDir dir;
  testing_util::writeFile(dir / "f", "abc");
  rsync::File file;
  ASSERT_TRUE(file.open(dir / "f", false, true));
  // A failed write returns 0, not -1, and closes the File. The later read and seek then also
  // return 0 without adding a line to the log.
  EXPECT_EQ(file.write("x", 1), 0);  // opened for reading: the write fails
  EXPECT_EQ(log.lines.at(0).rfind("Falha ao escrever 1 bytes em '" + (dir / "f") + "': ", 0), 0u);
  EXPECT_FALSE(file.isOpen());
  char c;
  EXPECT_EQ(file.read(&c, 1), 0);
  EXPECT_EQ(file.seek(0), 0);
  EXPECT_EQ(log.lines.size(), 1u);  // nothing more reported once closed
}

TEST(FileTest, WriteErrorOnAFullDiskIsReported) {
  // On Linux this device opens normally and fails each write with "no space left", which gives a
  // full disk without filling one.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  CapturedLog log;
  rsync::File file;
  ASSERT_TRUE(file.open("/dev/full", true, true));
  EXPECT_EQ(file.write("data", 4), 0);
  EXPECT_EQ(log.lines.at(0), "Falha ao escrever 4 bytes em '/dev/full': No space left on device");
}

TEST(FileTest, OpeningNeverFollowsAFinalSymbolicLink) {
  CapturedLog log;
  ScopedTempDir dir;
  testing_util::writeFile(dir / "outside", "keep");
  ::symlink((dir / "outside").c_str(), (dir / "link").c_str());
  rsync::File file;
  // Writing is tried first because it would do the damage: had the link been followed, opening
  // would have truncated the outside file, which is read back below.
  EXPECT_FALSE(file.open(dir / "link", true, false));
  EXPECT_FALSE(file.open(dir / "link", false, false));
  EXPECT_EQ(testing_util::readFile(dir / "outside"), "keep");
}

TEST(FileTest, PathHelpers) {
  // An empty folder adds no separator, a trailing slash or backslash is kept as it is, and
  // otherwise one '/' is put between.
  EXPECT_EQ(rsync::joinPath("", "sync.part"), "sync.part");
  EXPECT_EQ(rsync::joinPath("/jogo/", "sync.part"), "/jogo/sync.part");
  EXPECT_EQ(rsync::joinPath("/jogo", "sync.part"), "/jogo/sync.part");
  EXPECT_EQ(rsync::joinPath("C:\\Jogo\\", "sync.part"), "C:\\Jogo\\sync.part");
  char buffer[4096];
  EXPECT_EQ(rsync::currentDirectory(), std::string(::getcwd(buffer, sizeof buffer)));
}

TEST(FileTest, InfoAndSizeDoNotFollowLinks) {
  ScopedTempDir dir;
  testing_util::writeFile(dir / "f", "12345");
  ::symlink("f", (dir / "l").c_str());
  // Starts as true so that the false expected below must have been written by the call.
  bool isDirectory = true;
  int64_t mtime = 0, size = 0;
  ASSERT_TRUE(rsync::getFileInfo(dir / "f", isDirectory, mtime, size));
  EXPECT_FALSE(isDirectory);
  EXPECT_EQ(size, 5);
  // The size of a link is the length of its target text, "f", so 1 and not the 5 bytes of the file
  // it names.
  EXPECT_EQ(rsync::getFileSize(dir / "l"), 1);
  // A missing path gives 0 just like an empty file; a caller that must tell them apart needs the
  // result of getFileInfo.
  EXPECT_EQ(rsync::getFileSize(dir / "none"), 0);
  EXPECT_FALSE(rsync::getFileInfo(dir / "none", isDirectory, mtime, size));
  EXPECT_EQ(size, 5);  // untouched on failure
}

// Both members are new for each test, so index 0 of the log is that test's own first message.
class FileUtilTest : public ::testing::Test {
 protected:
  CapturedLog log;
  ScopedTempDir dir;
};

TEST_F(FileUtilTest, RemovePathHandlesFilesDirectoriesLinksAndMissingPaths) {
  testing_util::writeFile(dir / "f", "x");
  testing_util::makeDirectories(dir / "full/inner");
  testing_util::makeDirectories(dir / "empty");
  testing_util::makeDirectories(dir / "target");
  ::symlink("target", (dir / "link").c_str());
  EXPECT_TRUE(rsync::removePath(true, dir / "f"));
  EXPECT_TRUE(rsync::removePath(true, dir / "empty"));
  EXPECT_TRUE(rsync::removePath(true, dir / "link"));  // the link, not its target
  EXPECT_TRUE(testing_util::readFile(dir / "target").empty());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(rsync::removePath(true, dir / "full"));
  EXPECT_EQ(log.lines.at(0), "Falha ao remover diretório '" + (dir / "full") + "': Directory not empty");
  EXPECT_FALSE(rsync::removePath(true, dir / "missing"));
  // A missing path is reported with the directory wording too, so the message does not tell what
  // kind of entry was expected. With false as first argument the same failure adds no line.
  EXPECT_EQ(log.lines.at(1), "Falha ao remover diretório '" + (dir / "missing") + "': No such file or directory");
  EXPECT_FALSE(rsync::removePath(false, dir / "missing"));
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST_F(FileUtilTest, ReplaceFileMovesOntoReadOnlyTargetsEmptyDirectoriesAndMissingTargets) {
  testing_util::writeFile(dir / "work", "new");
  testing_util::writeFile(dir / "target", "old");
  ::chmod((dir / "target").c_str(), 0444);
  // A rename needs write permission on the folder, not on the file being replaced, so a read-only
  // target is no obstacle.
  EXPECT_TRUE(rsync::replaceFile(dir / "work", dir / "target"));
  EXPECT_EQ(testing_util::readFile(dir / "target"), "new");
  // Each successful move takes the work file away, so it is written again before the next one.
  testing_util::writeFile(dir / "work", "again");
  EXPECT_TRUE(rsync::replaceFile(dir / "work", dir / "fresh"));
  testing_util::writeFile(dir / "work", "dir");
  testing_util::makeDirectories(dir / "holder");
  // A file cannot be renamed onto a directory, so the empty directory has to be removed first. The
  // busy one below cannot be, and the call returns false without logging.
  EXPECT_TRUE(rsync::replaceFile(dir / "work", dir / "holder"));
  EXPECT_EQ(testing_util::readFile(dir / "holder"), "dir");
  testing_util::writeFile(dir / "work", "dir");
  testing_util::makeDirectories(dir / "busy/x");
  EXPECT_FALSE(rsync::replaceFile(dir / "work", dir / "busy"));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(FileUtilTest, CreateDirectoryMakesOnlyTheLastComponent) {
  testing_util::writeFile(dir / "file", "");
  EXPECT_TRUE(rsync::createDirectory(dir / "new"));
  EXPECT_TRUE(rsync::createDirectory(dir / "new"));
  // Anything already at the path counts as success, even a plain file, so true does not mean that
  // a directory is there.
  EXPECT_TRUE(rsync::createDirectory(dir / "file"));
  EXPECT_FALSE(rsync::createDirectory(dir / "a/b/c"));
}

TEST_F(FileUtilTest, ModificationTimesBefore1970AndAfter2038AndOnReadOnlyFiles) {
  testing_util::writeFile(dir / "f", "x");
  ::chmod((dir / "f").c_str(), 0444);
  // -1 is an ordinary time here, one second before 1970, and not an error mark. The last value
  // lies beyond 2147483647, the largest signed 32-bit time.
  for (int64_t seconds : {int64_t{0}, int64_t{-1}, int64_t{-100000000}, int64_t{4102444800}}) {
    EXPECT_TRUE(rsync::setModificationTime(dir / "f", seconds));
    EXPECT_EQ(testing_util::modificationTime(dir / "f"), seconds);
  }
  testing_util::writeFile(dir / "target", "t");
  ::symlink("target", (dir / "link").c_str());
  EXPECT_TRUE(rsync::setModificationTime(dir / "link", 5));  // the link itself
  EXPECT_NE(testing_util::modificationTime(dir / "target"), 5);
  EXPECT_FALSE(rsync::setModificationTime(dir / "missing", 5));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(FileUtilTest, ApplyModeSetsPermissionBitsOfFilesOnly) {
  rsync::initUmask();
  // The mask can only be read by setting it, so it is 0 for a moment until the next line restores
  // it.
  mode_t mask = ::umask(0);
  ::umask(mask);
  testing_util::writeFile(dir / "f", "x");
  testing_util::makeDirectories(dir / "d");
  ::chmod((dir / "d").c_str(), 0700);
  testing_util::writeFile(dir / "t", "x");
  ::chmod((dir / "t").c_str(), 0600);
  ::symlink("t", (dir / "l").c_str());
  // The modes carry the Unix file type in their high bits: 0x81A4 is a regular file with 0644,
  // 0x41ED a directory and 0xA1ED a link. With a mask of 022, 0777 becomes 0755. The rows run in
  // order and share one file, so the last one expects the bits that the third left behind.
  struct Case {
    std::string path;
    uint32_t mode;
    uint32_t expected;
  } cases[] = {
      {dir / "f", 0x8124, 0444 & ~mask},
      {dir / "f", 0x81A4, 0644 & ~mask},
      {dir / "f", 0x8000 | 06777, 0777 & ~mask},  // never set-id or sticky
      {dir / "d", 0x41ED, 0700},                  // directories left alone
      {dir / "l", 0xA1ED, 0777},                  // the link is not followed
      {dir / "f", 0, 0777 & ~mask},               // mode 0 does nothing
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(rsync::applyMode(c.path, c.mode));
    EXPECT_EQ(testing_util::permissionBits(c.path), c.expected) << c.path << " " << std::hex << c.mode;
  }
  // Had the link been followed, its mode would have replaced the 0600 of the target.
  EXPECT_EQ(testing_util::permissionBits(dir / "t"), 0600u);
  EXPECT_FALSE(rsync::applyMode(dir / "missing", 0x81A4));
  EXPECT_EQ(log.lines.at(0), "Chmod falhou para '" + (dir / "missing") + "': No such file or directory");
}

TEST_F(FileUtilTest, SymlinksAreCreatedAndReadBack) {
  std::string target;
  EXPECT_TRUE(rsync::createSymlink(dir / "l", "some/where", false));
  EXPECT_TRUE(rsync::readLinkTarget(dir / "l", target));
  EXPECT_EQ(target, "some/where");
  // An existing link is not replaced; a caller that wants a new target must remove the old link
  // first.
  EXPECT_FALSE(rsync::createSymlink(dir / "l", "other", false));
  EXPECT_EQ(log.lines.at(0), "Não foi possível criar o link simbólico '" + (dir / "l") + "': File exists");
  testing_util::writeFile(dir / "plain", "");
  EXPECT_FALSE(rsync::readLinkTarget(dir / "plain", target));
  EXPECT_EQ(log.lines.at(1),
            "Não foi possível obter o destino do link simbólico '" + (dir / "plain") + "': Invalid argument");
}
