// What the local folder does differently on Windows: UTF-16 names, the
// read-only attribute as the mode, file times, names that Windows reads as
// something else, case, links and junctions.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "rsync/base/log.h"
#include "rsync/base/utf16.h"
#include "rsync/fs/file_time_win32.h"
#include "rsync/fs/local_folder.h"
#include "rsync/fs/local_folder_win32.h"
#include "rsync/fs/symlink_win32.h"
#include "rsync/fs/system_names.h"
#include "rsync/fs/wide_path_win32.h"
#include "rsync/list/file_name.h"
#include "tests/support/test_util.h"

using rsync::Lookup;
using testing_util::CapturedLog;
using testing_util::ScopedTempDir;

namespace {

// A name that fails to convert marks the test as failed but does not stop it, so the caller goes
// on with whatever result holds.
std::wstring wide(const std::string& path) {
  std::wstring result;
  EXPECT_TRUE(rsync::toWide(path, result)) << path;
  return result;
}

// For a missing path the system answers INVALID_FILE_ATTRIBUTES, which has all bits set. A check
// that one bit is set would then pass, so use this on paths known to exist.
DWORD attributes(const std::string& path) { return GetFileAttributesW(wide(path).c_str()); }

// A junction at path (an empty folder) to the folder target; false where
// the system makes none (Wine).
bool makeJunction(const std::string& path, const std::string& target) {
  std::wstring substitute = L"\\??\\" + wide(target);
  std::wstring print = wide(target);
  // The 16 bytes are the tag, data length and reserved word (8), then four 16-bit offsets and
  // lengths (8). The 2 covers a terminator for either string. With 8 and 4 characters the buffer
  // is 16 + 14 * 2 = 44 bytes.
  std::vector<char> buffer(16 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](size_t offset, size_t value) {
    uint16_t word = static_cast<uint16_t>(value);
    std::memcpy(buffer.data() + offset, &word, 2);
  };
  uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  // The data length leaves out the first 8 bytes, so the 44-byte buffer above gives 36. The system
  // refuses a buffer whose length does not agree.
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  // Offsets count in bytes from the start of the strings (byte 16), and the lengths leave out the
  // terminators. A substitute name of 8 characters puts the print name at offset 18.
  put16(12, (substitute.size() + 1) * 2);
  put16(14, print.size() * 2);
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(), (print.size() + 1) * 2);
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) return false;
  // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OPEN_REPARSE_POINT
  // makes the handle stand for the folder itself rather than for where a link leads.
  HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD returned = 0;
  bool made = handle != INVALID_HANDLE_VALUE &&
              DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                              nullptr, 0, &returned, nullptr);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  // A folder that did not become a junction is taken away again, so a failed attempt leaves no
  // plain folder under the link's name.
  if (!made) RemoveDirectoryW(wide(path).c_str());
  // The call's success is not enough: the path must also show as a link, or tests that rely on one
  // would run against an ordinary folder.
  return made && testing_util::isSymlink(path);
}

// A link made by the system's own means: a junction or a symbolic link on
// Windows; under Wine, which makes neither but shows (and follows) Unix
// links, a Unix link.
bool makeLink(const std::string& target, const std::string& path, bool directory) {
  if (!testing_util::runningUnderWine()) {
    return directory ? makeJunction(path, target) : testing_util::makeSymlink(target, path);
  }
  return testing_util::runLinuxProgram("/bin/ln", "-s " + testing_util::linuxPath(target) + " " + testing_util::linuxPath(path),
                         [&] { return testing_util::exists(path); });
}

// Wine cannot remove a Unix link without removing what it leads to.
void removeUnixLinks(const std::vector<std::string>& paths) {
  std::string arguments = "-f";
  for (const std::string& path : paths) arguments += " " + testing_util::linuxPath(path);
  EXPECT_TRUE(testing_util::runLinuxProgram("/bin/rm", arguments, [&] {
    return std::none_of(paths.begin(), paths.end(), [](const std::string& path) { return testing_util::exists(path); });
  }));
}

}  // namespace

TEST(SystemNamesTest, WindowsRefusesDevicesStreamsAndTrimmedNames) {
  // Near misses of the device names: more letters, two digits, or no digit at all. A leading dot
  // or space is kept, and so is a space inside a name; only trailing ones are trimmed by Windows.
  for (const char* name : {"a", "a/b/", "caf\xC3\xA9/\xC3\xB1", "CONSOLE", "com10", "comx", "lpt", "xcon", "nul_",
                           "a.b.c", ".hidden", "c o n", " lead", "COM\xC2\xB9x", "dir/", "d\xC3\xA9j\xC3\xA0 vu"}) {
    EXPECT_TRUE(rsync::systemKeepsName(name)) << name;
  }
  // A device name counts in either case, in a folder's place, and before an extension even with
  // spaces between. The superscript digits count as digits. The last three are not valid UTF-8: a
  // stray byte, a cut sequence and an encoded surrogate.
  for (const char* name : {"CON",  "con",         "CoN.txt",       "nul .txt", "a/aux/b", "COM1",    "lpt9.log",
                           "COM0", "COM\xC2\xB9", "lpt\xC2\xB3.x", "conin$",   "a.",      "a ",      "dir./x",
                           "x/y ", "a:b",         "C:x",           "a\\b",     "a*b",     "a?",      "a|b",
                           "a<b",  "a>b",         "\"q\"",         "a\x01",    "\xFF",    "caf\xC3", "\xED\xA0\x80"}) {
    EXPECT_FALSE(rsync::systemKeepsName(name)) << name;
  }
  // The list's name check refuses them with the invalid-name record.
  CapturedLog log;
  EXPECT_FALSE(rsync::isValidFileName("dados/NUL.txt"));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Ignorado arquivo 'dados/NUL.txt' pois o nome contém caracteres "
                                                "inválidos"});
}

TEST(FileTimeTest, FileTimesBecomeUnixSecondsAndBack) {
  // The Unix epoch in file time, which counts 100 ns units from 1601: 11644473600 seconds times
  // 10000000.
  const uint64_t epoch = 116444736000000000;
  struct Case {
    uint64_t fileTime;
    int64_t seconds;
  } toSeconds[] = {
      {0, -11644473600}, {epoch, 0}, {epoch + 9999999, 0}, {epoch - 1, -1}, {epoch + 10000000, 1},
  };
  // Seconds are rounded down, not toward zero: one unit before the epoch is second -1, while
  // 9999999 units after it is still second 0.
  for (const Case& c : toSeconds) EXPECT_EQ(rsync::unixSecondsFromFileTime(c.fileTime), c.seconds) << c.fileTime;
  struct Back {
    int64_t seconds;
    uint64_t fileTime;
  } toFileTime[] = {
      {0, epoch},
      {-1, epoch - 10000000},
      {-11644473599, 10000000},
      {-11644473600, 1},  // 0 would leave the time unchanged; reads back as the same second
      {-20000000000, 1},  // before 1601: the earliest time there is
      {4102444800, epoch + uint64_t{4102444800} * 10000000},
  };
  for (const Back& c : toFileTime) EXPECT_EQ(rsync::fileTimeFromUnixSeconds(c.seconds), c.fileTime) << c.seconds;
  // The round trip passes through file time 1 instead of 0. Rounding down brings it back to the
  // same second.
  EXPECT_EQ(rsync::unixSecondsFromFileTime(rsync::fileTimeFromUnixSeconds(-11644473600)), -11644473600);
  // INT64_MAX seconds times 10000000 does not fit in 64 bits, so the conversion has to stop at a
  // limit instead of wrapping round to some other date.
  EXPECT_LE(rsync::fileTimeFromUnixSeconds(INT64_MAX), uint64_t{INT64_MAX});
}

// Opens a fresh temporary directory as the local folder for each test. The order of the members
// matters: folder comes last and is destroyed first, before the directories it works in, and log
// comes first, so it also takes what is logged while the folder is opened.
class LocalFolderWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = rsync::openLocalFolder(dir.path());
    // A fatal failure here keeps the test's body from running, so the tests use folder without
    // checking it.
    ASSERT_NE(folder, nullptr);
  }
  std::string at(const std::string& name) const { return dir / name; }
  // Joins the sorted names, as in "a;b;", so one comparison checks names and number alike,
  // whatever order the system lists them in. A name listed twice shows twice, and an empty folder
  // gives an empty string.
  std::string listed(const std::string& directory) {
    std::vector<rsync::FolderItem> items;
    EXPECT_TRUE(folder->list(directory, items)) << directory;
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += name + ";";
    return text;
  }

  CapturedLog log;
  ScopedTempDir dir;
  // A directory that is not part of the opened folder; tests put a file here and check that no
  // operation on the folder reaches it.
  ScopedTempDir outside;
  std::unique_ptr<rsync::LocalFolder> folder;
};

TEST_F(LocalFolderWin32Test, UnicodeNamesRoundTripThroughFilesAndListing) {
  const std::string folderName = "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA1gua";  // CJK, space, accent
  // The literal is split before "car" because a hex escape takes all the hex digits that follow:
  // "\xBAcar" would read c and a as part of the number.
  const std::string fileName = folderName +
                               "/caf\xC3\xA9 com a\xC3\xA7\xC3\xBA"
                               "car.txt";
  ASSERT_TRUE(folder->createDirectory(folderName));
  {
    // The inner scope ends this File's life before the contents are read back by other means.
    rsync::File file;
    ASSERT_TRUE(folder->openForWriting(fileName, file));
    EXPECT_EQ(file.write("doce", 4), 4);
    EXPECT_EQ(file.path(), at(fileName));
  }
  EXPECT_EQ(testing_util::readFile(at(fileName)), "doce");
  EXPECT_EQ(listed(""), folderName + ";");
  EXPECT_EQ(listed(folderName + "/"), fileName.substr(folderName.size() + 1) + ";");
  rsync::File file;
  ASSERT_TRUE(folder->openForReading(fileName, file, true));
  EXPECT_EQ(file.size(), 4);
  // The position is 2^32, which a 32-bit offset would turn into 0. Seeking past the end of the
  // 4-byte file is allowed.
  EXPECT_EQ(file.seek(int64_t{1} << 32), int64_t{1} << 32);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(LocalFolderWin32Test, FilesReportFailuresAndStayClosed) {
  rsync::File file;
  EXPECT_FALSE(folder->openForWriting("missing/x", file));
  ASSERT_EQ(log.lines.size(), 1u);
  // rfind with position 0 tests only the beginning of the line. What follows the colon is left out
  // of the comparison.
  EXPECT_EQ(log.lines[0].rfind("Falha ao abrir '" + at("missing/x") + "': ", 0), 0u) << log.lines[0];
  testing_util::writeFile(at("f"), "abc");
  ASSERT_TRUE(folder->openForReading("f", file, true));
  // A failed write returns 0, logs one line and closes the file. The read after it then returns 0
  // without a line of its own, so the count stays at 2.
  EXPECT_EQ(file.write("x", 1), 0);  // opened for reading
  EXPECT_EQ(log.lines.at(1).rfind("Falha ao escrever 1 bytes em '" + at("f") + "': ", 0), 0u);
  EXPECT_FALSE(file.isOpen());
  char c;
  EXPECT_EQ(file.read(&c, 1), 0);
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST_F(LocalFolderWin32Test, TheReadOnlyAttributeIsTheOwnerWriteBit) {
  testing_util::writeFile(at("f"), "x");
  testing_util::makeDirectories(at("d"));
  rsync::EntryInfo info;
  ASSERT_EQ(folder->inspect("f", info), Lookup::kFound);
  // 0x81A4 is a regular file with 0644 and 0x8124 one with 0444; 0x41ED is a folder with 0755.
  // Windows holds only the read-only attribute, so a file's mode is one of the first two.
  EXPECT_EQ(info.mode, 0x81A4u);
  EXPECT_TRUE(folder->applyMode("f", 0x8124));
  EXPECT_NE(attributes(at("f")) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_EQ(folder->inspect("f", info), Lookup::kFound);
  EXPECT_EQ(info.mode, 0x8124u);
  std::vector<rsync::FolderItem> items;
  ASSERT_TRUE(folder->list("", items));
  // Listing and inspect must give the same mode for the same file.
  for (const auto& item : items) EXPECT_EQ(item.info.mode, item.name == "f" ? 0x8124u : 0x41EDu) << item.name;
  // A hidden read-only file is still a file; a writable mode clears both.
  SetFileAttributesW(wide(at("f")).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(folder->inspect("f", info), Lookup::kFound);
  EXPECT_EQ(info.mode, 0x8124u);
  EXPECT_TRUE(folder->applyMode("f", 0x81A4));
  EXPECT_EQ(attributes(at("f")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
  // Folders keep their attributes.
  DWORD before = attributes(at("d"));
  // For a folder applyMode succeeds and does nothing, even with 0x8124, which has no write bit.
  EXPECT_TRUE(folder->applyMode("d", 0x41ED));
  EXPECT_TRUE(folder->applyMode("d", 0x8124));
  EXPECT_EQ(attributes(at("d")), before);
  EXPECT_FALSE(folder->applyMode("missing", 0x81A4));
  EXPECT_EQ(log.lines.at(0).rfind("Chmod falhou para '" + at("missing") + "': ", 0), 0u);
}

TEST_F(LocalFolderWin32Test, AReadOnlyTargetIsReplacedStaysReadOnlyAndGetsItsTime) {
  testing_util::writeFile(at("target"), "old");
  ASSERT_TRUE(folder->applyMode("target", 0x8124));
  testing_util::writeFile(at("work"), "new");
  // The new contents arrive under the old name and the read-only attribute stays, although "work"
  // itself was writable.
  ASSERT_TRUE(folder->replace("work", "target"));
  EXPECT_EQ(testing_util::readFile(at("target")), "new");
  EXPECT_FALSE(testing_util::exists(at("work")));
  EXPECT_NE(attributes(at("target")) & FILE_ATTRIBUTE_READONLY, 0u);
  // Its time is set although it is read-only, or it would be fetched again
  // on every update.
  for (int64_t seconds : {int64_t{0}, int64_t{-100000000}, int64_t{4102444800}}) {
    // The times cover the epoch, a time before 1970 and one too large for a signed 32-bit number.
    EXPECT_TRUE(folder->setModificationTime("target", seconds));
    EXPECT_EQ(testing_util::modificationTime(at("target")), seconds);
  }
  // An empty folder holding the name goes; a full one stays.
  testing_util::writeFile(at("work"), "w");
  testing_util::makeDirectories(at("holder"));
  // Each successful replace uses up "work", so it is written anew before the next one.
  EXPECT_TRUE(folder->replace("work", "holder"));
  EXPECT_EQ(testing_util::readFile(at("holder")), "w");
  testing_util::writeFile(at("work"), "w");
  testing_util::makeDirectories(at("busy/inner"));
  // This refusal leaves no line in the log: the first line found below belongs to the failed
  // remove of the same folder.
  EXPECT_FALSE(folder->replace("work", "busy"));
  // A read-only file is removed like any other.
  EXPECT_TRUE(folder->remove("target", true));
  EXPECT_FALSE(testing_util::exists(at("target")));
  EXPECT_FALSE(folder->remove("busy", true));
  EXPECT_EQ(log.lines.at(0).rfind("Falha ao remover diretório '" + at("busy") + "': ", 0), 0u) << log.lines.at(0);
  EXPECT_FALSE(folder->setModificationTime("missing", 5));
  // Still one line, so setting the time of a missing file fails silently.
  EXPECT_EQ(log.lines.size(), 1u);
}

// A second run sees 0755 or 0777 from the server where Windows holds 0644:
// nothing may be rewritten, or the file's change time moves and the record
// of verified files no longer vouches for it.
TEST_F(LocalFolderWin32Test, ModesThatDifferOnlyInBitsWindowsCannotHoldLeaveTheFileAsItWas) {
  testing_util::writeFile(at("f"), "x");
  rsync::FileStamp before, after;
  ASSERT_TRUE(folder->stamp("f", before));
  DWORD attributesBefore = attributes(at("f"));
  // Permissions 0755, 0777, 0664, 0644 and 0600 all contain the owner's write bit, 0x80, so to
  // Windows they are the same writable file.
  for (uint32_t mode : {0x81EDu, 0x81FFu, 0x81B4u, 0x81A4u, 0x8180u}) {
    EXPECT_TRUE(folder->applyMode("f", mode)) << std::hex << mode;
    ASSERT_TRUE(folder->stamp("f", after));
    EXPECT_EQ(after, before) << std::hex << mode;
    EXPECT_EQ(attributes(at("f")), attributesBefore) << std::hex << mode;
  }
  // The owner's write bit is the one that shows.
  EXPECT_TRUE(folder->applyMode("f", 0x816D));
  // 0x816D is 0555: the owner's write bit is gone, and that alone sets the attribute.
  EXPECT_NE(attributes(at("f")) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(log.lines.empty());
}

// A FAT or exFAT drive keeps even seconds, in local time: a time read a
// second or a whole hour off there is the server's time.
TEST_F(LocalFolderWin32Test, AFolderOnAFatDriveTakesTimesWithinItsStepsAsTheSame) {
  for (const char* fileSystem : {"FAT", "FAT32", "exFAT"}) {
    // Naming the file system applies its rules to whatever drive the temporary directory is on.
    auto fat = rsync::openLocalFolderOn(dir.path(), fileSystem);
    ASSERT_NE(fat, nullptr);
    // One second off lies within the two-second step and exactly 3600 seconds off is a whole hour;
    // 3 seconds off is neither, so it counts as a change.
    EXPECT_TRUE(fat->timesMatch(1001, 1000)) << fileSystem;
    EXPECT_TRUE(fat->timesMatch(1000 - 3600, 1000)) << fileSystem;
    EXPECT_FALSE(fat->timesMatch(1003, 1000)) << fileSystem;
  }
  auto ntfs = rsync::openLocalFolderOn(dir.path(), "NTFS");
  ASSERT_NE(ntfs, nullptr);
  EXPECT_TRUE(ntfs->timesMatch(1000, 1000));
  EXPECT_FALSE(ntfs->timesMatch(1001, 1000));
  // Asked of the system: this test's drive is not FAT.
  EXPECT_FALSE(folder->timesMatch(1001, 1000));
}

TEST(SymlinkWin32Test, OnlyARefusedFlagOrAMissingPrivilegeLeadsToThePrivilegedWay) {
  for (DWORD error : {ERROR_INVALID_PARAMETER, ERROR_PRIVILEGE_NOT_HELD}) EXPECT_TRUE(rsync::privilegeMayHelp(error));
  for (DWORD error :
       {ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND, ERROR_NOT_SUPPORTED}) {
    EXPECT_FALSE(rsync::privilegeMayHelp(error)) << error;
  }
}

TEST_F(LocalFolderWin32Test, TheLastWriteTimeIsTruncatedToTheSecond) {
  testing_util::writeFile(at("f"), "x");
  // One unit short of second 1001: rounding to the nearest second would read 1001 where 1000 is
  // expected.
  uint64_t units = rsync::fileTimeFromUnixSeconds(1000) + 9999999;
  HANDLE handle =
      CreateFileW(wide(at("f")).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // FILETIME holds the 64-bit count in two halves, low half first; the first cast drops the upper
  // 32 bits.
  FILETIME time{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
  CloseHandle(handle);
  rsync::EntryInfo info;
  ASSERT_EQ(folder->inspect("f", info), Lookup::kFound);
  EXPECT_EQ(info.mtime, 1000);
}

TEST_F(LocalFolderWin32Test, HostileNamesAreRefusedAndChangeNothing) {
  testing_util::writeFile(outside / "f", "keep");
  std::string before = testing_util::describeTree(outside.path());
  testing_util::writeFile(at("work"), "new");
  // Climbs out of the folder by name: where both temporary directories have the same parent, this
  // leads to the real file "f".
  std::string sibling = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/f";
  // A drive letter without a slash, as in "C:x", means a path relative to that drive's current
  // directory, not a file in this folder.
  std::string drive = outside.path().substr(0, 2);  // "C:" or "Z:"
  std::vector<std::string> names{sibling,
                                 outside / "f",
                                 "C:/x",
                                 drive + "x",
                                 "//server/share/x",
                                 "\\\\server\\share\\x",
                                 "..",
                                 "..\\x",
                                 "a:b",
                                 "work:stream",
                                 "CON",
                                 "NUL.txt",
                                 "com1.log",
                                 "a./b",
                                 "b ",
                                 "lpt1 .txt"};
  for (const std::string& name : names) {
    rsync::File file;
    rsync::EntryInfo info;
    EXPECT_FALSE(folder->openForWriting(name, file)) << name;
    EXPECT_FALSE(folder->openForReading(name, file, false)) << name;
    EXPECT_FALSE(folder->createDirectory(name)) << name;
    EXPECT_FALSE(folder->replace("work", name)) << name;
    // The refused name is tried as the source as well, or a file from elsewhere could be moved
    // into the folder.
    EXPECT_FALSE(folder->replace(name, "stolen")) << name;
    EXPECT_FALSE(folder->remove(name, false)) << name;
    EXPECT_FALSE(folder->setModificationTime(name, 5)) << name;
    EXPECT_FALSE(folder->applyMode(name, 0x8124)) << name;
    // The answer is kBlocked, which tells a refused name from one that is merely absent.
    EXPECT_EQ(folder->inspect(name, info), Lookup::kBlocked) << name;
  }
  EXPECT_EQ(testing_util::describeTree(outside.path()), before);
  // Only "work" is left, so no "stolen" appeared and no refused name was created under a trimmed
  // form.
  EXPECT_EQ(listed(""), "work;");
  EXPECT_EQ(testing_util::readFile(at("work")), "new");
  // Applying 0x8124 to "work:stream" must not have made "work" itself read-only.
  EXPECT_EQ(attributes(at("work")) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(LocalFolderWin32Test, NamesThatDifferOnlyInCaseAreOneFile) {
  const std::string name = "Caf\xC3\xA9.txt";
  const std::string other = "CAF\xC3\x89.TXT";
  // The names differ in the case of é as well, so folding ASCII letters alone would not make them
  // equal. Folder parts are folded too.
  EXPECT_EQ(rsync::caseFoldedName("dir/" + name), rsync::caseFoldedName("DIR/" + other));
  // Folding changes case but keeps accents: é and e remain different names.
  EXPECT_NE(rsync::caseFoldedName(name), rsync::caseFoldedName("Cafe.txt"));
  EXPECT_EQ(rsync::caseFoldedName("a/b"), "A/B");
  testing_util::writeFile(at(name), "x");
  rsync::EntryInfo info;
  EXPECT_EQ(folder->inspect(other, info), Lookup::kFound);  // what the fold promises
}

TEST_F(LocalFolderWin32Test, LinksAreMadeOrSkippedWithOneLine) {
  std::string target;
  // Whether a link can be made depends on the system and the user's privileges, so either outcome
  // is accepted and checked in its own way.
  if (folder->createSymlink("l", "some/where")) {
    EXPECT_FALSE(testing_util::runningUnderWine());
    EXPECT_TRUE(folder->readLinkTarget("l", target));
    EXPECT_EQ(target, "some/where");
    EXPECT_TRUE(folder->remove("l", true));  // the link itself
    return;
  }
  // Without the privilege (Wine too), or where links are reported but not
  // made, each link is skipped with one line; the lookup is made once.
  EXPECT_FALSE(folder->createSymlink("l2", "x"));
  std::vector<std::string> lines = log.lines;
  const std::string noPrivilege = "O usuário não possui privilégio para criar links simbólicos";
  // The privilege line may be absent, but two attempts must not log it twice. It is taken out of
  // the copy so that the two skip lines can be compared exactly.
  EXPECT_LE(std::count(lines.begin(), lines.end(), noPrivilege), 1);
  lines.erase(std::remove(lines.begin(), lines.end(), noPrivilege), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Ignorado link simbólico '" + at("l") + "'",
                                             "Ignorado link simbólico '" + at("l2") + "'"}));
  EXPECT_FALSE(testing_util::exists(at("l")));
}

TEST_F(LocalFolderWin32Test, NothingPassesALinkToAFolderOrWritesThroughALinkToAFile) {
  testing_util::writeFile(outside / "f", "keep");
  testing_util::writeFile(at("work"), "new");
  // A junction needs no special privilege, so it is required here. The file link may be refused,
  // and fileLink then leaves its checks out.
  ASSERT_TRUE(makeLink(outside.path(), at("j"), true));
  bool fileLink = makeLink(outside / "f", at("fl"), false);
  // Taken after the links are made, so that any later difference comes from the folder's own
  // operations.
  std::string before = testing_util::describeTree(outside.path());
  rsync::File file;
  rsync::EntryInfo info;
  std::vector<rsync::FolderItem> items;
  EXPECT_FALSE(folder->openForWriting("j/new", file));
  EXPECT_FALSE(folder->openForReading("j/f", file, false));
  EXPECT_FALSE(folder->createDirectory("j/d"));
  EXPECT_FALSE(folder->remove("j/f", false));
  EXPECT_FALSE(folder->replace("work", "j/f"));
  EXPECT_FALSE(folder->setModificationTime("j/f", 5));
  EXPECT_FALSE(folder->applyMode("j/f", 0x8124));
  EXPECT_FALSE(folder->list("j/", items));
  // The file does exist behind the link, yet the lookup stops at "j" and says kBlocked.
  EXPECT_EQ(folder->inspect("j/f", info), Lookup::kBlocked);
  if (fileLink) {
    EXPECT_FALSE(folder->openForWriting("fl", file));
    EXPECT_FALSE(folder->openForReading("fl", file, false));
    EXPECT_FALSE(folder->setModificationTime("fl", 5));
    // Windows leaves a link's attributes alone; under Wine the link is
    // followed, so nothing is done.
    EXPECT_EQ(folder->applyMode("fl", 0x8124), !testing_util::runningUnderWine());
  }
  EXPECT_EQ(testing_util::describeTree(outside.path()), before);
  EXPECT_EQ(testing_util::readFile(outside / "f"), "keep");
  ASSERT_TRUE(folder->list("", items));
  auto link = std::find_if(items.begin(), items.end(), [](const auto& item) { return item.name == "j"; });
  ASSERT_NE(link, items.end());
  // 0xA1ED is the symbolic link type with 0755; a junction is reported as a link too, not as a
  // folder.
  EXPECT_EQ(link->info.mode, 0xA1EDu);  // listed once, as a link
  if (testing_util::runningUnderWine()) {
    // Wine follows the link when it is opened: its target cannot be read,
    // and removing it would remove what it leads to.
    EXPECT_FALSE(link->linkTarget.has_value());
    EXPECT_FALSE(folder->remove("j", false));
    EXPECT_FALSE(folder->remove("fl", false));
    EXPECT_EQ(testing_util::describeTree(outside.path()), before);
    // The links have to go before the fixture clears its directories, since a removal that follows
    // them would reach into outside.
    removeUnixLinks({at("j"), at("fl")});
  } else {
    EXPECT_EQ(link->linkTarget, outside.path());
    EXPECT_TRUE(folder->remove("j", true));
    if (fileLink) {
      EXPECT_TRUE(folder->remove("fl", true));
    }
  }
  // Removing the links, by either way, has left the target and its contents in place.
  EXPECT_EQ(testing_util::describeTree(outside.path()), before);
}
