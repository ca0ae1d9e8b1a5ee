// The local folder, with both ways of resolving names: the kernel's
// confined lookup and the walk component by component.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "rsync/base/log.h"
#include "rsync/fs/folder_files.h"
#include "rsync/fs/local_folder.h"
#include "tests/support/test_util.h"

using rsync::Lookup;
using testing_util::CapturedLog;
using testing_util::ScopedTempDir;

// A name passes only if splitting it at '/' gives no empty, "." or ".." component and it holds no
// NUL byte. The check is on whole components, so "a..b" and "..." pass although they contain dots,
// while "a/.." fails even though it would stay inside the folder.
TEST(LocalFolderNameTest, OnlyPlainRelativeNamesAreAccepted) {
  for (const char* name : {"a", "a/b", ".hidden", "a..b", "...", "x/.y", "caf\xC3\xA9"}) {
    EXPECT_TRUE(rsync::isSafeRelativeName(name, false)) << name;
    EXPECT_TRUE(rsync::isSafeRelativeName(name, true)) << name;
  }
  EXPECT_TRUE(rsync::isSafeRelativeName("dir/", true));
  EXPECT_FALSE(rsync::isSafeRelativeName("dir/", false));  // only a folder's name ends in '/'
  for (const char* name :
       {"", "/", "/etc/passwd", "..", "../x", "a/../../x", "a/..", "./a", "a/./b", "a//b", "a/b//", ".", "./"}) {
    EXPECT_FALSE(rsync::isSafeRelativeName(name, true)) << name;
  }
  // The explicit length keeps the NUL inside the string. Read as a C string, this name would be
  // "..", and "a\0b" would be "a", so the name checked and the name opened could differ.
  EXPECT_FALSE(rsync::isSafeRelativeName(std::string("..\0", 3), false));
  EXPECT_FALSE(rsync::isSafeRelativeName(std::string("a\0b", 3), false));
}

// Runs each test once per way of resolving names, on a fresh folder. The second temporary folder
// stands for everything beyond the opened one: tests plant links to it and then check that nothing
// in it has changed.
class LocalFolderTest : public ::testing::TestWithParam<rsync::PathResolution> {
 protected:
  void SetUp() override {
    folder = rsync::openLocalFolder(dir.path(), GetParam());
    ASSERT_NE(folder, nullptr);
  }
  std::string at(const std::string& name) const { return dir / name; }

  // Members are destroyed in reverse order, so the folder goes first, while the directory it was
  // opened on and the log capture are still there. Keep the folder declared last.
  CapturedLog log;
  ScopedTempDir dir;
  ScopedTempDir outside;
  std::unique_ptr<rsync::LocalFolder> folder;
};

TEST_P(LocalFolderTest, WritingTruncatesOrCreatesAndReadingSeeksAnywhere) {
  testing_util::writeFile(at("f"), "old contents that are long");
  {
    // The inner scope closes the file before its contents are read back. The old text is 26 bytes
    // and only 10 are written, so finding exactly those 10 afterwards shows that opening for
    // writing cut the file to nothing first.
    rsync::File file;
    ASSERT_TRUE(folder->openForWriting("f", file));
    EXPECT_EQ(file.write("0123456789", 10), 10);
    EXPECT_EQ(file.path(), at("f"));
  }
  EXPECT_EQ(testing_util::readFile(at("f")), "0123456789");
  rsync::File file;
  ASSERT_TRUE(folder->openForReading("f", file, true));
  EXPECT_EQ(file.size(), 10);
  EXPECT_EQ(file.seek(6), 6);
  char buffer[8];
  // From position 6 of 10 only 4 bytes remain, so a request for 8 returns 4. Callers have to use
  // the returned count, not the size they asked for.
  EXPECT_EQ(file.read(buffer, 8), 4);  // short at the end
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // A position of 2^32 does not fit in 32 bits; getting it back whole shows that offsets stay
  // 64-bit all the way through. Seeking there is no error and does not close the file.
  EXPECT_EQ(file.seek(int64_t{1} << 32), int64_t{1} << 32);  // beyond the end is a position too
  EXPECT_TRUE(log.lines.empty());
}

TEST_P(LocalFolderTest, OpenReportsOnlyWhenAskedAndAFailedFileStaysClosed) {
  rsync::File file;
  // The last argument decides only whether a failure is logged; the result is false either way.
  // Opening for writing has no such switch and reports its failure, which is therefore the first
  // line in the log.
  EXPECT_FALSE(folder->openForReading("missing", file, false));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(folder->openForWriting("missing/x", file));
  EXPECT_EQ(log.lines.at(0), "Falha ao abrir '" + at("missing/x") + "': arquivo ou pasta não encontrado (código 2)");

  testing_util::writeFile(at("f"), "abc");
  ASSERT_TRUE(folder->openForReading("f", file, true));
  // A failed write returns 0, logs once and closes the file. Later reads and seeks on the closed
  // file return 0 silently, so one fault gives one message and a loop that goes on for a moment
  // does not flood the log.
  EXPECT_EQ(file.write("x", 1), 0);  // opened for reading: the write fails
  EXPECT_EQ(log.lines.at(1).rfind("Falha ao escrever 1 bytes em '" + at("f") + "': ", 0), 0u);
  EXPECT_FALSE(file.isOpen());
  char c;
  EXPECT_EQ(file.read(&c, 1), 0);
  EXPECT_EQ(file.seek(0), 0);
  EXPECT_EQ(log.lines.size(), 2u);  // nothing more reported once closed
}

TEST_P(LocalFolderTest, NoOperationReachesThroughALinkOrFollowsAFinalOne) {
  testing_util::writeFile(outside / "f", "keep");
  testing_util::makeDirectories(outside / "d");
  // This snapshot is compared after all the refused calls. It catches what the return values
  // cannot show: a call that reports failure but has already created, removed or altered something
  // behind the link.
  std::string before = testing_util::describeTree(outside.path());
  ::symlink(outside.path().c_str(), at("escape").c_str());
  ::symlink((outside / "f").c_str(), at("link").c_str());
  testing_util::writeFile(at("file"), "");
  testing_util::writeFile(at("work"), "new");

  rsync::File file;
  EXPECT_FALSE(folder->openForWriting("link", file));
  EXPECT_FALSE(folder->openForReading("link", file, false));
  EXPECT_FALSE(folder->openForWriting("escape/f", file));
  EXPECT_FALSE(folder->openForReading("escape/f", file, false));
  EXPECT_FALSE(folder->openForWriting("escape/new", file));
  EXPECT_FALSE(folder->createDirectory("escape/newdir"));
  EXPECT_FALSE(folder->remove("escape/f", false));
  EXPECT_FALSE(folder->remove("escape/d", false));
  EXPECT_FALSE(folder->replace("work", "escape/f"));
  EXPECT_FALSE(folder->replace("escape/f", "stolen"));
  EXPECT_FALSE(folder->setModificationTime("escape/f", 5));
  EXPECT_FALSE(folder->applyMode("escape/f", 0x81FF));
  EXPECT_FALSE(folder->createSymlink("escape/l", "x"));
  std::vector<rsync::FolderItem> items;
  EXPECT_FALSE(folder->list("escape/", items));
  EXPECT_FALSE(folder->list("escape/d/", items));
  std::string target;
  EXPECT_FALSE(folder->readLinkTarget("escape/l", target));
  EXPECT_EQ(testing_util::describeTree(outside.path()), before);
  EXPECT_EQ(testing_util::readFile(outside / "f"), "keep");

  rsync::EntryInfo info;
  // A link or a plain file in the middle of a path makes the name blocked, whereas a component
  // that does not exist makes it missing. Callers can thus tell a path that something stands in
  // the way of from one that is merely not there yet.
  EXPECT_EQ(folder->inspect("escape/f", info), Lookup::kBlocked);
  EXPECT_EQ(folder->inspect("file/x", info), Lookup::kBlocked);
  EXPECT_EQ(folder->inspect("missing/x/y", info), Lookup::kMissing);
  ASSERT_EQ(folder->inspect("link", info), Lookup::kFound);  // the link itself
  EXPECT_TRUE(info.isSymlink());
  EXPECT_TRUE(folder->remove("link", true));  // removing a link is about the link
  EXPECT_EQ(testing_util::readFile(outside / "f"), "keep");
}

TEST_P(LocalFolderTest, RefusedNamesTouchNothing) {
  testing_util::writeFile(outside / "f", "keep");
  // Climbs one level up and down into the other temporary folder by its last path component. When
  // both folders share a parent this names a real file, so a lookup that let ".." through would
  // reach it and the "keep" check would notice.
  std::string escape = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/f";
  testing_util::writeFile(at("work"), "new");
  rsync::File file;
  rsync::EntryInfo info;
  // Four kinds of refused name: climbing out, absolute, holding a NUL, and empty. The third
  // matters because a system call stops at the NUL and would act on "work", a file that does exist
  // here; its contents are checked at the end.
  for (const std::string& name : {escape, outside / "f", std::string("work\0x", 6), std::string("")}) {
    EXPECT_FALSE(folder->openForWriting(name, file)) << name;
    EXPECT_FALSE(folder->replace("work", name)) << name;
    EXPECT_FALSE(folder->remove(name, false)) << name;
    EXPECT_FALSE(folder->setModificationTime(name, 5)) << name;
  }
  // A file's name never ends in '/'.
  EXPECT_FALSE(folder->openForWriting("work/", file));
  EXPECT_FALSE(folder->openForReading("work/", file, false));
  EXPECT_FALSE(folder->replace("work", "work/"));
  EXPECT_EQ(folder->inspect(escape, info), Lookup::kBlocked);
  EXPECT_EQ(testing_util::readFile(outside / "f"), "keep");
  EXPECT_EQ(testing_util::readFile(at("work")), "new");
}

// Opening a FIFO normally waits for the other end, so an open without a guard would hang this test
// instead of failing it. Both directions must return false at once although the entry exists and
// its permissions allow access.
TEST_P(LocalFolderTest, AFifoIsNeverOpenedAsAFile) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  rsync::File file;
  EXPECT_FALSE(folder->openForReading("pipe", file, false));  // would block for a writer otherwise
  EXPECT_FALSE(folder->openForWriting("pipe", file));
}

TEST_P(LocalFolderTest, InspectAndListSeeEntriesAsTheFileListWritesThem) {
  testing_util::makeDirectories(at("d"));
  testing_util::writeFile(at("d/f"), "12345");
  ::chmod(at("d/f").c_str(), 0640);
  ::symlink("some/where", at("d/l").c_str());
  testing_util::makeDirectories(at("d/sub"));
  rsync::EntryInfo info;
  ASSERT_EQ(folder->inspect("d/f", info), Lookup::kFound);
  // The mode carries the file type in its high bits: 0x8000 for a regular file plus octal 0640,
  // which is 0x1A0, gives 0x81A0. Directories use 0x4000 and links 0xA000, and a directory's size
  // is given as 0 whatever the file system says.
  EXPECT_EQ(info.mode, 0x81A0u);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.mtime, testing_util::modificationTime(at("d/f")));
  ASSERT_EQ(folder->inspect("d/", info), Lookup::kFound);
  EXPECT_EQ(info.mode, 0x41EDu);
  EXPECT_EQ(info.size, 0);
  // The empty name means the opened folder itself here, and "./" does so for list below, although
  // isSafeRelativeName refuses both. These spellings work for looking, while openForWriting and
  // remove refuse the empty name.
  EXPECT_EQ(folder->inspect("", info), Lookup::kFound);
  EXPECT_EQ(folder->inspect("d/none", info), Lookup::kMissing);

  std::vector<rsync::FolderItem> items;
  ASSERT_TRUE(folder->list("d/", items));
  // Sorting by name keeps the indexes below from depending on the order in which the directory
  // hands out its entries.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "f");
  EXPECT_EQ(items[1].name, "l");
  // A link is listed with the fixed mode 0xA1ED, that is 0xA000 plus octal 0755, not with the 0777
  // that Linux gives links. Code comparing modes has to expect this value.
  EXPECT_EQ(items[1].info.mode, 0xA1EDu);
  EXPECT_EQ(items[1].linkTarget, "some/where");
  EXPECT_EQ(items[2].name, "sub");
  EXPECT_FALSE(items[2].linkTarget.has_value());
  items.clear();
  ASSERT_TRUE(folder->list("./", items));
  EXPECT_EQ(items.size(), 1u);
  EXPECT_FALSE(folder->list("d/f", items));
}

TEST_P(LocalFolderTest, RemoveHandlesFilesDirectoriesLinksAndMissingNames) {
  testing_util::writeFile(at("f"), "x");
  testing_util::makeDirectories(at("full/inner"));
  testing_util::makeDirectories(at("empty"));
  testing_util::makeDirectories(at("target"));
  ::symlink("target", at("link").c_str());
  EXPECT_TRUE(folder->remove("f", true));
  EXPECT_TRUE(folder->remove("empty/", true));
  EXPECT_TRUE(folder->remove("link", true));  // the link, not its target
  rsync::EntryInfo info;
  EXPECT_EQ(folder->inspect("target", info), Lookup::kFound);
  EXPECT_TRUE(log.lines.empty());
  // A directory with anything in it is never removed recursively; the caller has to empty it
  // first. A missing name counts as a failure too, and passing false silences only the message,
  // not the result.
  EXPECT_FALSE(folder->remove("full", true));
  EXPECT_EQ(log.lines.at(0), "Falha ao remover diretório '" + at("full") + "': a pasta não está vazia (código 39)");
  EXPECT_FALSE(folder->remove("missing", true));
  EXPECT_EQ(log.lines.at(1),
            "Falha ao remover diretório '" + at("missing") + "': arquivo ou pasta não encontrado (código 2)");
  EXPECT_FALSE(folder->remove("missing", false));
  EXPECT_EQ(log.lines.size(), 2u);
}

// A rename cannot put a file over a directory, so an empty directory has to make way first, and
// one with contents makes the call fail. Failures of replace are not logged in these cases, so
// telling the user is up to the caller.
TEST_P(LocalFolderTest, ReplaceMovesOntoReadOnlyTargetsEmptyDirectoriesAndMissingTargets) {
  testing_util::writeFile(at("work"), "new");
  testing_util::writeFile(at("target"), "old");
  ::chmod(at("target").c_str(), 0444);
  EXPECT_TRUE(folder->replace("work", "target"));
  EXPECT_EQ(testing_util::readFile(at("target")), "new");
  testing_util::writeFile(at("work"), "again");
  // The name is refused before anything moves, so "work" is still there for the next call to use.
  EXPECT_TRUE(folder->replace("work", "sub/../fresh") == false);
  EXPECT_TRUE(folder->replace("work", "fresh"));
  testing_util::writeFile(at("work"), "dir");
  testing_util::makeDirectories(at("holder"));
  EXPECT_TRUE(folder->replace("work", "holder"));
  EXPECT_EQ(testing_util::readFile(at("holder")), "dir");
  testing_util::writeFile(at("work"), "dir");
  testing_util::makeDirectories(at("busy/x"));
  EXPECT_FALSE(folder->replace("work", "busy"));
  EXPECT_TRUE(log.lines.empty());
}

TEST_P(LocalFolderTest, ReadOnlyFilesAreReplacedAndGetTheirTimeAsForAPlayer) {
  // Root may write anything: look as the player's own account would.
  ::chmod(dir.path().c_str(), 0777);
  rsync::PathResolution resolution = GetParam();
  std::string path = dir.path();
  EXPECT_TRUE(testing_util::runUnprivileged([&] {
    // The player folder does not exist yet; openLocalFolder creates it under the unprivileged
    // account, which therefore owns it. That is possible only because the parent was opened up to
    // 0777 above.
    auto own = rsync::openLocalFolder(path + "/player", resolution);
    if (!own) return false;
    testing_util::writeFile(path + "/player/target", "old");
    testing_util::writeFile(path + "/player/work", "new");
    ::chmod((path + "/player/target").c_str(), 0444);
    ::chmod((path + "/player/work").c_str(), 0444);
    // The steps build on each other and the chain stops at the first that fails. Setting the time
    // has to work without a write bit on the file, since both files were made 0444; only then does
    // mode 0x81A4, octal 0644, give the owner's write bit 0200 back.
    return own->replace("work", "target") && testing_util::readFile(path + "/player/target") == "new" &&
           own->setModificationTime("target", 1234) &&
           testing_util::modificationTime(path + "/player/target") == 1234 && own->applyMode("target", 0x81A4) &&
           (testing_util::permissionBits(path + "/player/target") & 0200) != 0;
  }));
}

TEST_P(LocalFolderTest, AFileThePlayerMayNotReadGetsItsModeToo) {
  ::chmod(dir.path().c_str(), 0777);
  rsync::PathResolution resolution = GetParam();
  std::string path = dir.path();
  EXPECT_TRUE(testing_util::runUnprivileged([&] {
    auto own = rsync::openLocalFolder(path + "/player", resolution);
    if (!own) return false;
    testing_util::writeFile(path + "/player/unread", "x");
    ::chmod((path + "/player/unread").c_str(), 0);
    // With mode 0 even the owner cannot open the file, so a mode change that first opened it for
    // reading would fail. Changing the mode needs only ownership. Just the owner's bits 0600 are
    // compared, which leaves the group and other bits to the umask.
    return own->applyMode("unread", 0x81A4) && (testing_util::permissionBits(path + "/player/unread") & 0600) == 0600;
  }));
}

// The folder keeps directories open for the names they hold; one that is
// removed, moved or replaced is no longer reached by its old name.
TEST_P(LocalFolderTest, NamesReachTheDirectoryThatHoldsThemNowAfterRemovesAndMoves) {
  // True only if the file was opened and bytes were written. The file closes when the lambda
  // returns, so its contents can be read from disk right after.
  auto write = [&](const std::string& name, const std::string& text) {
    rsync::File file;
    return folder->openForWriting(name, file) && file.write(text.data(), static_cast<int32_t>(text.size())) > 0;
  };
  ASSERT_TRUE(folder->createDirectory("d"));
  ASSERT_TRUE(folder->createDirectory("d/e"));
  ASSERT_TRUE(write("d/e/x", "1"));
  ASSERT_TRUE(folder->remove("d/e/x", true));
  ASSERT_TRUE(folder->remove("d/e", true));
  // The new "d/e" is a different directory under the same name. A handle kept from the removed one
  // would still be open, but nothing can be created in it, so the next write succeeds only if the
  // name is looked up afresh.
  ASSERT_TRUE(folder->createDirectory("d/e"));
  EXPECT_TRUE(write("d/e/y", "2"));
  EXPECT_EQ(testing_util::readFile(at("d/e/y")), "2");

  // Moved: the old name holds nothing, the new one holds the file.
  ASSERT_TRUE(folder->replace("d/e", "moved"));
  // A handle kept for "d/e" would now point at the directory called "moved". The write would then
  // succeed and leave "z" in the wrong place, so failure is the right result here.
  EXPECT_FALSE(write("d/e/z", "3"));
  EXPECT_TRUE(write("moved/z", "4"));
  EXPECT_EQ(testing_util::readFile(at("moved/z")), "4");

  // A file now where a directory was, then a directory again.
  ASSERT_TRUE(write("tmp", "5"));
  // Both files have to go first, because replace takes the place of a directory only when it is
  // empty.
  ASSERT_TRUE(folder->remove("moved/y", true));
  ASSERT_TRUE(folder->remove("moved/z", true));
  ASSERT_TRUE(folder->replace("tmp", "moved"));
  EXPECT_FALSE(write("moved/w", "6"));
  ASSERT_TRUE(folder->remove("moved", true));
  ASSERT_TRUE(folder->createDirectory("moved"));
  EXPECT_TRUE(write("moved/w", "7"));
  EXPECT_EQ(testing_util::readFile(at("moved/w")), "7");
}

// An existing name counts as success, even when it is a plain file. A caller that needs a
// directory there has to ask inspect as well. Missing parents are not created: "a/b/c" fails
// because "a/b" is not there.
TEST_P(LocalFolderTest, CreateDirectoryMakesOnlyTheLastComponent) {
  testing_util::writeFile(at("file"), "");
  EXPECT_TRUE(folder->createDirectory("new/"));
  EXPECT_TRUE(folder->createDirectory("new"));
  EXPECT_TRUE(folder->createDirectory("file"));
  EXPECT_FALSE(folder->createDirectory("a/b/c"));
  EXPECT_TRUE(folder->createDirectory("new/inner"));
  rsync::EntryInfo info;
  EXPECT_EQ(folder->inspect("new/inner", info), Lookup::kFound);
  EXPECT_TRUE(info.isDirectory());
}

TEST_P(LocalFolderTest, ModificationTimesBefore1970AndAfter2038AndOfLinksThemselves) {
  testing_util::writeFile(at("f"), "x");
  ::chmod(at("f").c_str(), 0444);
  // The value -1 is a real time, one second before 1970, and must not be taken for an error mark.
  // 4102444800 is the start of 2100 in UTC and exceeds 2147483647, the largest signed 32-bit
  // value. The file is read-only, so no write access may be needed either.
  for (int64_t seconds : {int64_t{0}, int64_t{-1}, int64_t{-100000000}, int64_t{4102444800}}) {
    EXPECT_TRUE(folder->setModificationTime("f", seconds));
    EXPECT_EQ(testing_util::modificationTime(at("f")), seconds);
  }
  testing_util::writeFile(at("target"), "t");
  ::symlink("target", at("link").c_str());
  EXPECT_TRUE(folder->setModificationTime("link", 5));  // the link itself
  EXPECT_NE(testing_util::modificationTime(at("target")), 5);
  EXPECT_FALSE(folder->setModificationTime("missing", 5));
  EXPECT_TRUE(log.lines.empty());
}

TEST_P(LocalFolderTest, ApplyModeSetsPermissionBitsOfFilesOnly) {
  // The umask can be read only by setting it, so it is set to 0 for a moment and put back by the
  // next call.
  mode_t mask = ::umask(0);
  ::umask(mask);
  testing_util::writeFile(at("f"), "x");
  testing_util::makeDirectories(at("d"));
  ::chmod(at("d").c_str(), 0700);
  testing_util::writeFile(at("t"), "x");
  ::chmod(at("t").c_str(), 0600);
  ::symlink("t", at("l").c_str());
  // The rows run in order and "f" keeps its mode from one to the next, so the last row expects
  // what the third one left. With a umask of 022 its modes go 0444, 0644, 0755 and stay at 0755.
  struct Case {
    std::string name;
    uint32_t mode;
    uint32_t expected;
  } cases[] = {
      {"f", 0x8124, 0444 & ~mask},
      {"f", 0x81A4, 0644 & ~mask},
      {"f", 0x8000 | 06777, 0777 & ~mask},  // never set-id or sticky
      {"d", 0x41ED, 0700},                  // directories left alone
      {"l", 0xA1ED, 0777},                  // the link is not followed
      {"f", 0, 0777 & ~mask},               // mode 0 does nothing
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(folder->applyMode(c.name, c.mode));
    EXPECT_EQ(testing_util::permissionBits(at(c.name)), c.expected) << c.name << " " << std::hex << c.mode;
  }
  EXPECT_EQ(testing_util::permissionBits(at("t")), 0600u);
  // A file that has the mode already keeps its change time.
  rsync::FileStamp before, after;
  ASSERT_TRUE(folder->stamp("f", before));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the clock's tick
  // The comparison has to be made after the umask is applied. With 022 this asks for 0777 while
  // the file has 0755; that counts as equal and no chmod is done. Comparing the raw bits would
  // change the file on every run and give it a new stamp.
  EXPECT_TRUE(folder->applyMode("f", 0x81FF));
  ASSERT_TRUE(folder->stamp("f", after));
  EXPECT_EQ(after, before);
  EXPECT_FALSE(folder->applyMode("missing", 0x81A4));
  EXPECT_EQ(log.lines.at(0), "Chmod falhou para '" + at("missing") + "': arquivo ou pasta não encontrado (código 2)");
}

TEST_P(LocalFolderTest, SymlinksAreCreatedAndReadBack) {
  std::string target;
  EXPECT_TRUE(folder->createSymlink("l", "some/where"));
  EXPECT_TRUE(folder->readLinkTarget("l", target));
  EXPECT_EQ(target, "some/where");
  // An existing name is never overwritten by a new link, so a caller that wants to change a link's
  // target has to remove the old one first.
  EXPECT_FALSE(folder->createSymlink("l", "other"));
  EXPECT_EQ(log.lines.at(0), "Não foi possível criar o link simbólico '" + at("l") + "': já existe (código 17)");
  testing_util::writeFile(at("plain"), "");
  EXPECT_FALSE(folder->readLinkTarget("plain", target));
  EXPECT_EQ(log.lines.at(1),
            "Não foi possível obter o destino do link simbólico '" + at("plain") + "': argumento inválido (código 22)");
}

TEST_P(LocalFolderTest, ANewFileIsNeverMadeWhereAFileOrAnyLinkAlreadyIs) {
  testing_util::writeFile(outside / "f", "keep");
  testing_util::writeFile(at("file"), "keep");
  testing_util::writeFile(at("other"), "keep");
  ASSERT_EQ(::link(at("other").c_str(), at("hard").c_str()), 0);
  ::symlink((outside / "f").c_str(), at("link").c_str());
  ::symlink((outside / "missing").c_str(), at("dangling").c_str());
  // Each name is a different trap. Truncating "hard" would wipe "other", opening "link" would
  // reach the outside file, and a plain creating open through "dangling" would make the missing
  // target, which is why its absence is checked below. Each refusal logs one line, hence four.
  for (const char* name : {"file", "hard", "link", "dangling"}) {
    rsync::File file;
    EXPECT_FALSE(folder->createNewFile(name, file)) << name;
    EXPECT_FALSE(file.isOpen()) << name;
  }
  EXPECT_EQ(log.lines.size(), 4u);
  EXPECT_FALSE(testing_util::exists(outside / "missing"));
  for (const std::string& path : {outside / "f", at("file"), at("other")}) {
    EXPECT_EQ(testing_util::readFile(path), "keep") << path;
  }

  rsync::File file;
  ASSERT_TRUE(folder->createNewFile("new", file));
  EXPECT_EQ(file.write("data", 4), 4);
  EXPECT_TRUE(file.flushToDisk());
  file.close();
  EXPECT_EQ(testing_util::readFile(at("new")), "data");
  // Flushing the file secures its contents, but its name lives in the directory, which needs a
  // flush of its own. The empty name stands for the folder itself.
  EXPECT_TRUE(folder->flushDirectory(""));
}

TEST_P(LocalFolderTest, AWholeFileIsWrittenAfreshNeverThroughWhatWasPlantedAtItsTemporaryName) {
  testing_util::writeFile(outside / "f", "keep");
  testing_util::writeFile(at("other"), "keep");
  testing_util::makeDirectories(at("d"));
  ASSERT_EQ(::link(at("other").c_str(), at("d/state.tmp").c_str()), 0);
  ::symlink((outside / "f").c_str(), at("state.tmp").c_str());
  // The temporary file is the final name plus ".tmp" in the same directory. What is planted there
  // must be removed, not opened: "d/state.tmp" shares its data with "other", so truncating it
  // would destroy that file. Success also shows that a leftover from an interrupted write does not
  // block the next one.
  EXPECT_TRUE(rsync::writeWholeFile(*folder, "d/state", "new"));
  EXPECT_EQ(testing_util::readFile(at("other")), "keep");
  EXPECT_TRUE(rsync::writeWholeFile(*folder, "state", "new"));
  EXPECT_EQ(testing_util::readFile(outside / "f"), "keep");
  EXPECT_EQ(testing_util::readFile(at("d/state")), "new");
  EXPECT_EQ(testing_util::readFile(at("state")), "new");
  EXPECT_FALSE(testing_util::exists(at("d/state.tmp")));
  EXPECT_FALSE(testing_util::exists(at("state.tmp")));
}

TEST(LocalFolderOpenTest, AMissingFolderIsCreatedAndAFileIsNoFolder) {
  ScopedTempDir dir;
  EXPECT_NE(rsync::openLocalFolder(dir / "new"), nullptr);
  EXPECT_TRUE(testing_util::isDirectory(dir / "new"));
  testing_util::writeFile(dir / "file", "");
  EXPECT_EQ(rsync::openLocalFolder(dir / "file"), nullptr);
  // Only the last component of the folder's path is created; here "a" is missing, so opening
  // fails.
  EXPECT_EQ(rsync::openLocalFolder(dir / "a/b"), nullptr);
}

// A separator is added only when the folder is not empty and does not already end in '/' or '\\'.
// An empty folder has to give the bare name, since "/sync.part" would be a file in the root
// directory.
TEST(FilePathTest, JoinAndCurrentDirectory) {
  EXPECT_EQ(rsync::joinPath("", "sync.part"), "sync.part");
  EXPECT_EQ(rsync::joinPath("/jogo/", "sync.part"), "/jogo/sync.part");
  EXPECT_EQ(rsync::joinPath("/jogo", "sync.part"), "/jogo/sync.part");
  EXPECT_EQ(rsync::joinPath("C:\\Jogo\\", "sync.part"), "C:\\Jogo\\sync.part");
  char buffer[4096];
  EXPECT_EQ(rsync::currentDirectory(), std::string(::getcwd(buffer, sizeof buffer)));
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, LocalFolderTest,
                         ::testing::Values(rsync::PathResolution::kBest, rsync::PathResolution::kComponentWalk),
                         [](const auto& param_info) {
                           // These labels end up in the test names, where GoogleTest accepts only
                           // letters, digits and underscores, and they must differ from each
                           // other.
                           return param_info.param == rsync::PathResolution::kBest ? std::string("Openat2")
                                                                                   : std::string("ComponentWalk");
                         });
