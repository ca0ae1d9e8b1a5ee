// Files another program holds for a moment: the folder's changes wait for
// it to let go, a bounded while, and then say which file and which program.
#include <gtest/gtest.h>

#include <windows.h>

#include <numeric>
#include <vector>

#include "rsync/base/cancel.h"
#include "rsync/fs/file_holder_win32.h"
#include "rsync/fs/handle_win32.h"
#include "rsync/fs/held_file_retry_win32.h"
#include "rsync/fs/local_folder.h"
#include "rsync/fs/wide_path_win32.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::ScopedTempDir;

namespace {

std::wstring wide(const std::string& path) {
  std::wstring result;
  EXPECT_TRUE(rsync::toWide(path, result)) << path;
  return result;
}

// An attempt that fails with error every time, counting its calls.
struct Failing {
  DWORD error;
  int calls = 0;
  int succeedAt = 0;  // the call that succeeds; 0 for none
  bool operator()() {
    ++calls;
    if (calls == succeedAt) return true;
    SetLastError(error);
    return false;
  }
};

}  // namespace

TEST(HeldFileRetryTest, WaitsGrowAndEndWithinAFewSeconds) {
  rsync::HeldFileRetry policy;
  std::vector<DWORD> waits;
  Failing attempt{ERROR_SHARING_VIOLATION};
  EXPECT_FALSE(rsync::retryWhileHeld(std::ref(attempt), policy, [&](DWORD milliseconds) {
    waits.push_back(milliseconds);
    SetLastError(ERROR_SUCCESS);  // what the caller reports is the attempt's error
    return true;
  }));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(attempt.calls, 8);
  EXPECT_EQ(waits, (std::vector<DWORD>{50, 100, 200, 400, 800, 1000, 1000}));
  EXPECT_LE(std::accumulate(waits.begin(), waits.end(), DWORD{0}), DWORD{4000});
}

TEST(HeldFileRetryTest, OnlyTheErrorsOfAHeldFileAreTriedAgain) {
  struct Case {
    DWORD error;
    int calls;
  } cases[] = {
      {ERROR_SHARING_VIOLATION, 8}, {ERROR_LOCK_VIOLATION, 8}, {ERROR_ACCESS_DENIED, 8}, {ERROR_DELETE_PENDING, 8},
      {ERROR_FILE_NOT_FOUND, 1},    {ERROR_PATH_NOT_FOUND, 1}, {ERROR_FILE_EXISTS, 1},   {ERROR_DISK_FULL, 1},
      {ERROR_DIR_NOT_EMPTY, 1},     {ERROR_INVALID_NAME, 1},
  };
  for (const Case& c : cases) {
    Failing attempt{c.error};
    EXPECT_FALSE(rsync::retryWhileHeld(std::ref(attempt), {}, [](DWORD) { return true; })) << c.error;
    EXPECT_EQ(attempt.calls, c.calls) << c.error;
    EXPECT_EQ(GetLastError(), c.error);
  }
  Failing third{ERROR_SHARING_VIOLATION, 0, 3};
  EXPECT_TRUE(rsync::retryWhileHeld(std::ref(third), {}, [](DWORD) { return true; }));
  EXPECT_EQ(third.calls, 3);
}

TEST(HeldFileRetryTest, ACancelEndsTheWaitingAtOnce) {
  CapturedLog log;  // clears the cancel flag again when it ends
  Failing attempt{ERROR_SHARING_VIOLATION};
  EXPECT_FALSE(rsync::retryWhileHeld(std::ref(attempt), {}, [](DWORD) { return false; }));
  EXPECT_EQ(attempt.calls, 1);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
  rsync::cancelRequested = 1;
  EXPECT_FALSE(rsync::waitUnlessCancelled(INFINITE - 1));  // would wait for weeks otherwise
}

class HeldFileWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = rsync::openLocalFolder(dir.path());
    ASSERT_NE(folder, nullptr);
  }
  void TearDown() override {
    for (HANDLE process : holders) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }
    rsync::setHolderLookup(nullptr);
  }

  // Starts a program that holds the file name for milliseconds, and
  // returns once it holds it.
  void holdFor(const std::string& name, DWORD milliseconds) {
    std::string marker = dir / (name + ".held");
    std::string command = std::string("\"") + HOLD_FILE + "\" \"" + (dir / name) + "\" \"" + marker + "\" " +
                          std::to_string(milliseconds);
    std::wstring line = wide(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    holders.push_back(process.hProcess);
    // Wine may take a while to start a program; the wait is for it to be
    // ready, not a measure of anything.
    for (int i = 0; i < 6000 && !testing_util::exists(marker); ++i) {
      ASSERT_EQ(WaitForSingleObject(process.hProcess, 10), DWORD{WAIT_TIMEOUT}) << "the holder ended early";
    }
    ASSERT_TRUE(testing_util::exists(marker));
  }

  CapturedLog log;
  ScopedTempDir dir;
  std::unique_ptr<rsync::LocalFolder> folder;
  std::vector<HANDLE> holders;
};

TEST_F(HeldFileWin32Test, ReplaceAndRemoveSucceedOnceTheHolderLetsGo) {
  testing_util::writeFile(dir / "target", "old");
  testing_util::writeFile(dir / "work", "new");
  testing_util::writeFile(dir / "gone", "x");
  holdFor("target", 1000);
  // Held now: a single try fails.
  EXPECT_FALSE(MoveFileExW(wide(dir / "work").c_str(), wide(dir / "target").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(folder->replace("work", "target"));
  EXPECT_EQ(testing_util::readFile(dir / "target"), "new");
  holdFor("gone", 1000);
  EXPECT_FALSE(DeleteFileW(wide(dir / "gone").c_str()));
  EXPECT_TRUE(folder->remove("gone", true));
  EXPECT_FALSE(testing_util::exists(dir / "gone"));
  EXPECT_TRUE(log.lines.empty());
}

std::wstring askedPath;

std::string steamHolds(const std::wstring& path) {
  askedPath = path;
  return "Steam";
}

std::string nobodyKnown(const std::wstring&) { return ""; }

TEST_F(HeldFileWin32Test, AFileHeldThroughEveryTryIsNamedWithItsProgram) {
  testing_util::writeFile(dir / "Jogo.exe", "old");
  testing_util::writeFile(dir / "work", "new");
  holdFor("Jogo.exe", 120000);
  rsync::setHolderLookup(steamHolds);
  EXPECT_FALSE(folder->replace("work", "Jogo.exe"));
  EXPECT_TRUE(std::wstring_view(askedPath).ends_with(L"\\Jogo.exe")) << rsync::toUtf8(askedPath);
  rsync::File file;
  EXPECT_FALSE(folder->openForWriting("Jogo.exe", file));
  rsync::setHolderLookup(nobodyKnown);
  EXPECT_FALSE(folder->remove("Jogo.exe", true));
  const std::string steam =
      "O arquivo 'Jogo.exe' está em uso por outro programa (Steam). Feche esse programa e tente novamente.";
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0], steam);
  EXPECT_EQ(log.lines[1], steam);
  EXPECT_EQ(log.lines[2].rfind("Falha ao abrir '" + (dir / "Jogo.exe") + "': ", 0), 0u) << log.lines[2];
  EXPECT_EQ(log.lines[3],
            "O arquivo 'Jogo.exe' está em uso por outro programa. Feche esse programa e tente novamente.");
  EXPECT_EQ(log.lines[4].rfind("Falha ao remover arquivo '" + (dir / "Jogo.exe") + "': ", 0), 0u) << log.lines[4];
  EXPECT_EQ(testing_util::readFile(dir / "work"), "new");
}

TEST_F(HeldFileWin32Test, ANameRemovedWhileOpenElsewhereCanBeMadeAgainAtOnce) {
  testing_util::writeFile(dir / "probe", "x");
  {
    // Wine 8 refuses the POSIX deletion's class; Windows before 10 1809
    // too. There the name stays taken until the last handle closes.
    rsync::Handle probe(CreateFileW(wide(dir / "probe").c_str(), DELETE, rsync::kShareAll, nullptr, OPEN_EXISTING,
                                    rsync::kNoFollow, nullptr));
    DWORD flags = 0x1 | 0x2;  // delete, POSIX semantics
    if (!SetFileInformationByHandle(probe.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &flags, sizeof flags)) {
      GTEST_SKIP() << "no POSIX deletion here (error " << GetLastError() << ")";
    }
  }
  testing_util::writeFile(dir / "f", "old");
  // A scanner's handle, sharing everything.
  rsync::Handle scanner(
      CreateFileW(wide(dir / "f").c_str(), GENERIC_READ, rsync::kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(scanner.valid());
  ASSERT_TRUE(folder->applyMode("f", 0x8124));  // read-only goes too
  EXPECT_TRUE(folder->remove("f", true));
  rsync::File file;
  ASSERT_TRUE(folder->createNewFile("f", file));
  EXPECT_EQ(file.write("new", 3), 3);
  file.close();
  EXPECT_EQ(testing_util::readFile(dir / "f"), "new");
  EXPECT_TRUE(log.lines.empty());
}

// Systems that Wine is not, through a fake of the call: the POSIX deletion
// is asked for first, and only its refusal as unknown leads to the classic
// deletion (a read-only file losing the attribute for it).
TEST(DeleteOpenedTest, ThePosixDeletionComesFirstAndTheClassicOneOnlyWhereItIsUnknown) {
  constexpr auto kEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  struct Case {
    DWORD exError;  // 0: the POSIX deletion is done
    DWORD attributes;
    bool deleted;
    std::vector<FILE_INFO_BY_HANDLE_CLASS> calls;
  };
  const Case cases[] = {
      {0, FILE_ATTRIBUTE_READONLY, true, {kEx}},
      {ERROR_INVALID_PARAMETER, FILE_ATTRIBUTE_NORMAL, true, {kEx, FileDispositionInfo}},
      {ERROR_NOT_SUPPORTED, FILE_ATTRIBUTE_READONLY, true, {kEx, FileBasicInfo, FileDispositionInfo}},
      {ERROR_INVALID_FUNCTION, FILE_ATTRIBUTE_NORMAL, true, {kEx, FileDispositionInfo}},
      // A real refusal is the answer: the classic deletion would only say it again.
      {ERROR_DIR_NOT_EMPTY, FILE_ATTRIBUTE_DIRECTORY, false, {kEx}},
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_NORMAL, false, {kEx}},
  };
  static std::vector<FILE_INFO_BY_HANDLE_CLASS> calls;
  static DWORD exError;
  static DWORD exFlags;
  auto fake = [](HANDLE, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID data, DWORD) -> BOOL {
    calls.push_back(kind);
    if (kind != kEx) return TRUE;
    exFlags = *static_cast<DWORD*>(data);
    SetLastError(exError);
    return exError == 0;
  };
  rsync::SetInformationCall system = rsync::replaceSetInformationCall(fake);
  for (const Case& c : cases) {
    calls.clear();
    exError = c.exError;
    EXPECT_EQ(rsync::deleteOpened(INVALID_HANDLE_VALUE, c.attributes), c.deleted) << c.exError;
    EXPECT_EQ(calls, c.calls) << c.exError;
    EXPECT_EQ(exFlags, 0x1u | 0x2u | 0x10u);  // delete, POSIX semantics, even when read-only
  }
  rsync::replaceSetInformationCall(system);
}
