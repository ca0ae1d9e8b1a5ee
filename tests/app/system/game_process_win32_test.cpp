// Ending this folder's game on Windows: when endProcess returns, the
// process is gone and its program file can be replaced. Wine signals a
// process as soon as TerminateProcess returns (Windows may take longer), so
// this shows the promise kept, not the wait itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/system/game_process.h"
#include "rsync/fs/wide_path_win32.h"
#include "tests/support/test_util.h"

using testing_util::ScopedTempDir;

namespace {

std::string windowsPath(const std::string& path) { return path[0] == '/' ? "Z:" + path : path; }

std::wstring wide(const std::string& path) {
  std::wstring result;
  rsync::toWide(windowsPath(path), result);
  return result;
}

// The game copied into folder and started there, running until it is ended.
PROCESS_INFORMATION startWaitingGame(const ScopedTempDir& folder, const std::wstring& game) {
  PROCESS_INFORMATION process{};
  EXPECT_TRUE(CopyFileW(wide(FAKE_GAME).c_str(), game.c_str(), FALSE));
  std::wstring commandLine = L"\"" + game + L"\" wait";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  EXPECT_TRUE(CreateProcessW(game.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             wide(folder.path()).c_str(), &startup, &process));
  return process;
}

TEST(GameProcessWin32Test, EndingTheGameReturnsOnceItIsGoneAndItsProgramCanBeReplaced) {
  ScopedTempDir folder;
  std::wstring game = wide(folder / "Jogo.exe");
  PROCESS_INFORMATION process = startWaitingGame(folder, game);
  ASSERT_NE(process.hProcess, nullptr);
  CloseHandle(process.hThread);
  // Wait for it to be running for good, its program mapped.
  for (int i = 0; i < 600 && !testing_util::exists(folder / "game-started.txt"); ++i) Sleep(50);
  ASSERT_TRUE(testing_util::exists(folder / "game-started.txt"));
  ASSERT_EQ(launcher::findGameProcesses(windowsPath(folder / "Jogo.exe")),
            std::vector<int64_t>{static_cast<int64_t>(process.dwProcessId)});

  EXPECT_TRUE(launcher::endProcess(process.dwProcessId));

  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exitCode));
  EXPECT_EQ(exitCode, 9u);
  EXPECT_TRUE(DeleteFileW(game.c_str())) << GetLastError();
  CloseHandle(process.hProcess);
}

}  // namespace
