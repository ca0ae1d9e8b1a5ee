// Starting a program on Windows: CreateProcess, and the shell for a program
// that asks for administrator rights. Wine runs every program elevated, so
// ERROR_ELEVATION_REQUIRED never comes from it: CreateProcess is a fake
// here, the shell the real one.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "app/system/program_start_win32.h"
#include "rsync/fs/wide_path_win32.h"
#include "tests/support/test_util.h"

using testing_util::ScopedTempDir;

namespace {

std::wstring wide(const std::string& path) {
  std::wstring result;
  rsync::toWide(path[0] == '/' ? "Z:" + path : path, result);
  return result;
}

struct Calls {
  std::vector<std::wstring> commandLines;
  std::vector<std::wstring> shellParameters;
};

// CreateProcess failing with createError, the shell answering shellError;
// both note what they were given.
launcher::ProgramStarters fakeStarters(Calls& calls, DWORD createError, DWORD shellError) {
  launcher::ProgramStarters starters;
  starters.createProcess = [&calls, createError](const std::wstring&, std::wstring& commandLine) {
    calls.commandLines.push_back(commandLine);
    return createError;
  };
  starters.shellOpen = [&calls, shellError](const std::wstring&, const std::wstring& parameters) {
    calls.shellParameters.push_back(parameters);
    return shellError;
  };
  return starters;
}

TEST(ProgramStartWin32Test, AProgramThatAsksForElevationIsStartedByTheShellInTheCurrentFolder) {
  ScopedTempDir folder;
  std::wstring game = wide(folder / "Jogo.exe");
  ASSERT_TRUE(CopyFileW(wide(FAKE_GAME).c_str(), game.c_str(), FALSE));
  launcher::ProgramStarters starters = launcher::systemProgramStarters();
  std::vector<std::wstring> commandLines;
  starters.createProcess = [&commandLines](const std::wstring&, std::wstring& commandLine) -> DWORD {
    commandLines.push_back(commandLine);
    return launcher::kErrorElevationRequired;
  };
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(wide(folder.path()).c_str()));
  DWORD result = launcher::startProgramWith(starters, game, L"");
  SetCurrentDirectoryW(previous);

  EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(commandLines, std::vector<std::wstring>{L"\"" + game + L"\""});
  // The game notes its start in its current folder: the game folder.
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    started = testing_util::exists(folder / "game-started.txt");
    if (!started) Sleep(50);
  }
  EXPECT_TRUE(started);
}

TEST(ProgramStartWin32Test, OnlyTheElevationErrorGoesToTheShell) {
  struct Case {
    DWORD createError;
    DWORD shellError;
    DWORD result;
    bool throughShell;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, false},
      {ERROR_FILE_NOT_FOUND, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, false},
      {ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED, false},
      {launcher::kErrorElevationRequired, ERROR_SUCCESS, ERROR_SUCCESS, true},
      // The player said no at the UAC prompt.
      {launcher::kErrorElevationRequired, ERROR_CANCELLED, ERROR_CANCELLED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.createError);
    Calls calls;
    DWORD result = launcher::startProgramWith(fakeStarters(calls, c.createError, c.shellError), L"C:\\Jogos\\Jogo.exe",
                                              L"--repair");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(calls.commandLines, std::vector<std::wstring>{L"\"C:\\Jogos\\Jogo.exe\" --repair"});
    EXPECT_EQ(calls.shellParameters,
              c.throughShell ? std::vector<std::wstring>{L"--repair"} : std::vector<std::wstring>{});
  }
}

}  // namespace
