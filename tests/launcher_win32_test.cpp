// Launcher.exe as a player meets it: its window driven from outside with
// window messages (the log box read with WM_GETTEXT, "Cancelar" pressed,
// the question answered), against a real daemon or a server that never
// answers. The game is a small program of ours (fake_game_win32).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "rsync/base/utf16.h"
#include "rsync/fs/wide_path_win32.h"
#include "tests/loopback_listener.h"
#include "tests/rsync_daemon.h"
#include "tests/test_util.h"

using testing_util::ScopedTempDir;

namespace {

const wchar_t kTitle[] = L"Launcher do Kelmo";
const int kLogBoxId = 1006;
// Generous: a step that takes this long has hung.
const DWORD kPatienceMs = 60000;

// Build paths are Linux paths under Wine.
std::string windowsPath(const std::string& path) { return path[0] == '/' ? "Z:" + path : path; }

std::wstring wide(const std::string& path) {
  std::wstring result;
  rsync::toWide(windowsPath(path), result);
  return result;
}

void copyProgram(const std::string& from, const std::string& to) {
  ASSERT_TRUE(CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE)) << to;
}

std::wstring windowText(HWND window) {
  std::vector<wchar_t> buffer(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0) + 1);
  SendMessageW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  return buffer.data();
}

struct Search {
  DWORD process;
  const wchar_t* title;
  HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->process || !IsWindowVisible(window) || windowText(window) != search->title) return TRUE;
  search->found = window;
  return FALSE;
}

// A visible top-level window of the process with this title, or null once
// patience runs out.
HWND waitForWindow(DWORD process, const wchar_t* title) {
  for (DWORD waited = 0; waited < kPatienceMs; waited += 20) {
    Search search{process, title, nullptr};
    EnumWindows(&matchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(20);
  }
  return nullptr;
}

void waitUntilGone(HWND window) {
  for (DWORD waited = 0; waited < kPatienceMs && IsWindow(window) && IsWindowVisible(window); waited += 20) Sleep(20);
}

// A message box's text: its static controls.
std::wstring boxText(HWND box) {
  std::wstring text;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t kind[16];
    GetClassNameW(child, kind, 16);
    if (lstrcmpiW(kind, L"Static") == 0) text += windowText(child);
  }
  return text;
}

bool isDefaultButton(HWND button) {
  return (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

// The window as it is on the screen, as a BMP file in the build folder
// (to look at after a run).
void saveScreenshot(HWND window, const std::string& name) {
  RECT rect;
  ASSERT_TRUE(GetWindowRect(window, &rect));
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  SelectObject(memory, previous);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::string pixels(rowBytes * static_cast<size_t>(height), '\0');
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
  testing_util::writeFile(windowsPath(SCREENSHOT_FOLDER) + "/" + name, bytes + pixels);
}

// Posted: the box's owner is busy until the box is gone.
void press(HWND box, int button) { PostMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0); }

class Process {
 public:
  // program in folder, with arguments after its quoted path.
  Process(const std::string& program, const std::string& folder, const std::wstring& arguments = L"") {
    std::wstring commandLine = L"\"" + wide(program) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       wide(folder).c_str(), &startup, &info)) {
      CloseHandle(info.hThread);
      handle_ = info.hProcess;
      id_ = info.dwProcessId;
    }
  }
  ~Process() {
    if (handle_ == nullptr) return;
    if (running()) TerminateProcess(handle_, 99);
    WaitForSingleObject(handle_, kPatienceMs);
    CloseHandle(handle_);
  }
  bool started() const { return handle_ != nullptr; }
  DWORD id() const { return id_; }
  bool running() const { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  // The exit code, or STILL_ACTIVE when it did not end.
  DWORD exitCode() const {
    WaitForSingleObject(handle_, kPatienceMs);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(handle_, &code);
    return code;
  }

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

void pointAt(const ScopedTempDir& game, int port) {
  testing_util::makeDirectories(game / ".morvenly");
  testing_util::writeFile(game / ".morvenly/launcher.conf", "host = 127.0.0.1\nport = " + std::to_string(port) + "\n");
}

// data.qar and the game in place, so that only a cancel keeps it from
// starting.
void installGame(const ScopedTempDir& game) {
  testing_util::writeFile(game / "data.qar", "data");
  copyProgram(FAKE_GAME, game / "Jogo.exe");
}

bool gameStarted(const ScopedTempDir& game) { return testing_util::exists(game / "game-started.txt"); }

class LauncherWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { testing_util::startSockets(); }
};

// Wine runs every program elevated, so only the manifest's presence can
// be checked here, with the window's resources.
TEST(LauncherResourcesTest, TheProgramCarriesItsManifestDialogAndIcon) {
  HMODULE program = LoadLibraryExW(wide(LAUNCHER_BINARY).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(program, found))),
                       SizeofResource(program, found));
  EXPECT_NE(manifest.find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
  EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(105), MAKEINTRESOURCEW(5)), nullptr);   // RT_DIALOG
  EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(104), MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
  FreeLibrary(program);
}

TEST_F(LauncherWin32Test, UpdatesTheFolderAndStartsTheGame) {
  REQUIRE_DAEMON();
  testing_util::RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/data.qar", "data");
  testing_util::makeDirectories(daemon.module() + "/pasta");
  testing_util::writeFile(daemon.module() + "/pasta/ação.txt", "olá");
  copyProgram(FAKE_GAME, daemon.module() + "/Jogo.exe");
  ASSERT_TRUE(daemon.start());
  ScopedTempDir game;
  pointAt(game, daemon.port());

  Process launcher(LAUNCHER_BINARY, game.path());
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.exitCode(), 0u);
  EXPECT_EQ(testing_util::readFile(game / "pasta/ação.txt"), "olá");
  // Started, not waited for.
  for (DWORD waited = 0; waited < kPatienceMs && !gameStarted(game); waited += 20) Sleep(20);
  EXPECT_TRUE(gameStarted(game));
}

TEST_F(LauncherWin32Test, TheLogIsShownAndAMissingArchiveIsReportedOverTheWindow) {
  REQUIRE_DAEMON();
  testing_util::RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/a.txt", "a");
  copyProgram(FAKE_GAME, daemon.module() + "/Jogo.exe");
  ASSERT_TRUE(daemon.start());
  ScopedTempDir game;
  pointAt(game, daemon.port());

  Process launcher(LAUNCHER_BINARY, game.path());
  HWND window = waitForWindow(launcher.id(), kTitle);
  ASSERT_NE(window, nullptr);
  HWND box = waitForWindow(launcher.id(), L"Arquivo data.qar ausente");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(GetWindow(box, GW_OWNER), window);
  EXPECT_EQ(boxText(box),
            L"O arquivo data.qar não foi encontrado.\nAdicione o arquivo na pasta para que o jogo funcione "
            L"normalmente\nCaso não tenha o arquivo, baixe o jogo completo do site.");
  // Every line, in order, one per line of the box; the window stays until
  // the process ends.
  std::wstring log = windowText(GetDlgItem(window, kLogBoxId));
  EXPECT_EQ(log.rfind(L"Conectando ao servidor de arquivos...\r\n", 0), 0u) << log;
  EXPECT_NE(log.find(L"\r\na.txt"), std::wstring::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 20), L"\r\nFim da atualização") << log;
  EXPECT_TRUE(IsWindowVisible(window));
  press(box, IDOK);
  EXPECT_EQ(launcher.exitCode(), 0u);
  EXPECT_FALSE(gameStarted(game));
}

// Windows lets no one overwrite a running program: the module's new
// launcher takes the running one's place, runs once instead of the game,
// finds nothing to do and starts the game; the previous copy is gone by the
// next start.
TEST_F(LauncherWin32Test, ANewLauncherFromTheModuleTakesOverAndStartsTheGame) {
  REQUIRE_DAEMON();
  testing_util::RsyncDaemon daemon;
  testing_util::writeFile(daemon.module() + "/data.qar", "data");
  copyProgram(FAKE_GAME, daemon.module() + "/Jogo.exe");
  std::string running = testing_util::readFile(windowsPath(LAUNCHER_BINARY));
  // Bytes after the program change nothing when it runs.
  std::string newer = running + "newer";
  testing_util::writeFile(daemon.module() + "/Launcher.exe", newer);
  ASSERT_TRUE(daemon.start());
  ScopedTempDir game;
  pointAt(game, daemon.port());
  copyProgram(LAUNCHER_BINARY, game / "Launcher.exe");

  Process launcher(game / "Launcher.exe", game.path());
  EXPECT_EQ(launcher.exitCode(), 0u);
  EXPECT_TRUE(testing_util::readFile(game / "Launcher.exe") == newer);
  for (DWORD waited = 0; waited < kPatienceMs && !gameStarted(game); waited += 20) Sleep(20);
  EXPECT_TRUE(gameStarted(game));
  // The new launcher's window goes when it has started the game.
  HWND window = FindWindowW(nullptr, kTitle);
  for (DWORD waited = 0; waited < kPatienceMs && window != nullptr; waited += 20) {
    Sleep(20);
    window = FindWindowW(nullptr, kTitle);
  }

  Process again(game / "Launcher.exe", game.path());
  EXPECT_EQ(again.exitCode(), 0u);
  EXPECT_FALSE(testing_util::exists(game / ".morvenly/previous-launcher"));
  EXPECT_TRUE(testing_util::readFile(game / "Launcher.exe") == newer);
}

// "Cancelar" and closing the window from its system menu ask the same
// question, "Não" the default; "Não" changes nothing, "Sim" stops the update
// and the game is not started.
TEST_F(LauncherWin32Test, CancelAsksAndOnlyYesStopsTheUpdateWithoutTheGame) {
  struct Way {
    const char* name;
    void (*ask)(HWND window);
  };
  const Way ways[] = {
      {"Cancelar", [](HWND window) { press(window, 2); }},
      {"close", [](HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ScopedTempDir game;
    testing_util::LoopbackListener silentServer;
    pointAt(game, silentServer.port());
    installGame(game);
    Process launcher(LAUNCHER_BINARY, game.path());
    HWND window = waitForWindow(launcher.id(), kTitle);
    ASSERT_NE(window, nullptr);
    // Once it shows the first line (and has painted it).
    for (DWORD waited = 0; waited < kPatienceMs && windowText(GetDlgItem(window, kLogBoxId)).empty(); waited += 20) {
      Sleep(20);
    }
    UpdateWindow(window);
    Sleep(200);
    saveScreenshot(window, "launcher-win32-during-update.bmp");

    way.ask(window);
    HWND question = waitForWindow(launcher.id(), L"Cancelar atualização");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(GetWindow(question, GW_OWNER), window);
    EXPECT_EQ(boxText(question), L"Gostaria de cancelar a atualização em progresso?");
    EXPECT_TRUE(isDefaultButton(GetDlgItem(question, IDNO)));
    EXPECT_FALSE(isDefaultButton(GetDlgItem(question, IDYES)));
    press(question, IDNO);
    waitUntilGone(question);
    EXPECT_TRUE(launcher.running());
    EXPECT_TRUE(IsWindowVisible(window));

    way.ask(window);
    question = waitForWindow(launcher.id(), L"Cancelar atualização");
    ASSERT_NE(question, nullptr);
    press(question, IDYES);
    EXPECT_EQ(launcher.exitCode(), 0u);
    EXPECT_FALSE(gameStarted(game));
  }
}

// Before its window, the launcher ends every process whose name contains
// "Jogo.exe"; a second launcher says that one runs and leaves with code 1.
TEST_F(LauncherWin32Test, RunningGamesAreEndedAndASecondLauncherLeaves) {
  ScopedTempDir elsewhere;
  copyProgram(FAKE_GAME, elsewhere / "Jogo.exe");
  copyProgram(FAKE_GAME, elsewhere / "MeuJogo.exe");
  copyProgram(FAKE_GAME, elsewhere / "Outro.exe");
  Process game(elsewhere / "Jogo.exe", elsewhere.path(), L"wait");
  Process longerName(elsewhere / "MeuJogo.exe", elsewhere.path(), L"wait");
  Process other(elsewhere / "Outro.exe", elsewhere.path(), L"wait");
  ASSERT_TRUE(game.started() && longerName.started() && other.started());

  ScopedTempDir folder;
  testing_util::LoopbackListener silentServer;
  pointAt(folder, silentServer.port());
  Process launcher(LAUNCHER_BINARY, folder.path());
  ASSERT_NE(waitForWindow(launcher.id(), kTitle), nullptr);
  EXPECT_EQ(game.exitCode(), 9u);
  EXPECT_EQ(longerName.exitCode(), 9u);
  EXPECT_TRUE(other.running());

  Process second(LAUNCHER_BINARY, folder.path());
  ASSERT_TRUE(second.started());
  HWND box = waitForWindow(second.id(), L"Launcher em execução");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  EXPECT_EQ(boxText(box), L"Outra instância do Launcher já está em execução.");
  press(box, IDOK);
  EXPECT_EQ(second.exitCode(), 1u);
  EXPECT_TRUE(launcher.running());
}

}  // namespace
