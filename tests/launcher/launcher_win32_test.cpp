// Launcher.exe as a player meets it: its window driven from outside with
// window messages (the log box and the progress read with WM_GETTEXT and
// PBM_GETPOS, "Cancelar" pressed, the question answered), against a real
// daemon (through a slow connection where the progress is watched) or a
// server that never answers. The game is a small program of ours
// (fake_game_win32). The keyboard's test presses real keys (SendInput) on
// the launcher's window brought to the foreground.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/log_queue.h"
#include "rsync/base/utf16.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"
#include "tests/support/throttled_proxy.h"
#include "tests/support/window_driver_win32.h"

using testing_util::ScopedTempDir;

namespace {

using namespace testing_util::window_driver;

const wchar_t kTitle[] = L"Launcher do Kelmo";

void copyProgram(const std::string& from, const std::string& to) {
  ASSERT_TRUE(CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE)) << to;
}

// The launcher works on its own folder: each test places a copy in its
// game folder (unless one is there) and starts it from another folder.
std::string placedLauncher(const ScopedTempDir& game) {
  std::string placed = game / "Launcher.exe";
  if (!testing_util::exists(placed)) copyProgram(LAUNCHER_BINARY, placed);
  return placed;
}
const std::string kStartFolder = windowsPath(SCREENSHOT_FOLDER);

// "<name> <digits>/<digits>": a progress count, which belongs in the
// progress area, not in the log.
bool isProgressCount(const std::wstring& line) {
  size_t space = line.rfind(L' ');
  size_t slash = line.rfind(L'/');
  if (space == std::wstring::npos || space == 0 || slash == std::wstring::npos || slash < space) return false;
  auto digits = [&](size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
      if (!std::iswdigit(line[i])) return false;
    }
    return true;
  };
  return digits(space + 1, slash) && digits(slash + 1, line.size());
}

// The window as it is on the screen, as a BMP file in the build folder
// (to look at after a run).
void saveScreenshot(HWND window, const std::string& name) { saveWindowImage(window, kStartFolder + "/" + name); }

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
  void SetUp() override {
    testing_util::startSockets();
    becomeDpiAware();
  }
};

// Wine runs every program elevated, so only the manifest's presence can
// be checked here, with the window's resources.
TEST(LauncherResourcesTest, TheProgramCarriesItsManifestDialogAndIcon) {
  HMODULE program =
      LoadLibraryExW(wide(LAUNCHER_BINARY).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(program, found))),
                       SizeofResource(program, found));
  // The execution level follows the build (VersionResourceTest).
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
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

  Process launcher(placedLauncher(game), kStartFolder);
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.exitCode(), 0u);
  EXPECT_EQ(testing_util::readFile(game / "pasta/ação.txt"), "olá");
  // Started, not waited for.
  for (DWORD waited = 0; waited < kPatienceMs && !gameStarted(game); waited += 20) Sleep(20);
  EXPECT_TRUE(gameStarted(game));
}

// A large file through a slow connection, between many small ones, and no
// data.qar, so that the window stays after the update. While the large file
// comes the window shows its name, a bar that moves, the amounts with the
// speed and the time left, and the log follows its end without progress
// counts; a player who has scrolled up keeps his place while lines come.
// At the end the box holds the last lines only, the summary last but one,
// the bar is full, and the missing archive is reported in the window.
TEST_F(LauncherWin32Test, ShowsTheProgressAndTheLogThenAMissingArchiveInTheWindow) {
  REQUIRE_DAEMON();
  testing_util::RsyncDaemon daemon;
  copyProgram(FAKE_GAME, daemon.module() + "/Jogo.exe");
  // Before and after the large file in the list's order: more lines than
  // the box keeps.
  const int kBefore = 100, kAfter = static_cast<int>(launcher::kLogBoxLines) - 50;
  for (int i = 0; i < kBefore + kAfter; ++i) {
    char name[32];
    snprintf(name, sizeof name, i < kBefore ? "/a%04d.txt" : "/lote%04d.txt", i);
    testing_util::writeFile(daemon.module() + name, "x");
  }
  std::string large(24 << 20, '\0');
  uint32_t seed = 1;
  for (char& c : large) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  testing_util::writeFile(daemon.module() + "/grande.pak", large);
  ASSERT_TRUE(daemon.start());
  // About four seconds for the large file.
  testing_util::ThrottledProxy proxy(daemon.port(), 6 << 20);
  ScopedTempDir game;
  pointAt(game, proxy.port());

  Process launcher(placedLauncher(game), kStartFolder);
  HWND window = waitForWindow(launcher.id(), kTitle);
  ASSERT_NE(window, nullptr);
  HWND log = GetDlgItem(window, kLogBoxId);
  // Early enough in the file that the bar has room to move.
  auto watching = [&] {
    std::wstring detail = controlText(window, kDetailId);
    int position = barPosition(window);
    return controlText(window, kHeadingId) == L"grande.pak" && position > 0 && position < 800 &&
           (detail.find(L" MB/s") != std::wstring::npos || detail.find(L" KB/s") != std::wstring::npos) &&
           detail.find(L"cerca de ") != std::wstring::npos && logLines(window).back() == L"Atualizando grande.pak";
  };
  for (DWORD waited = 0; waited < kPatienceMs && launcher.running() && !watching(); waited += 20) Sleep(20);
  ASSERT_TRUE(watching()) << controlText(window, kHeadingId) << L" | " << barPosition(window) << L" | "
                          << controlText(window, kDetailId) << L" | " << logLines(window).back();
  UpdateWindow(window);
  saveScreenshot(window, "launcher-win32-progress.bmp");
  std::vector<std::wstring> lines = logLines(window);
  for (const std::wstring& line : lines) EXPECT_FALSE(isProgressCount(line)) << line;
  auto firstVisible = [&] { return static_cast<int>(SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0)); };
  EXPECT_GT(firstVisible(), static_cast<int>(lines.size()) / 2);
  const int kReading = 80;
  SendMessageW(log, EM_LINESCROLL, 0, kReading - firstVisible());
  ASSERT_EQ(firstVisible(), kReading);
  std::wstring reading = lines[kReading];
  int before = barPosition(window);
  bool moved = false;
  for (DWORD waited = 0; waited < kPatienceMs && launcher.running() && !moved; waited += 20) {
    moved = barPosition(window) > before;
    Sleep(20);
  }
  EXPECT_TRUE(moved);

  // Hundreds of small files take Wine a while.
  EXPECT_EQ(waitForFailure(window, L"Arquivo data.qar ausente", 3 * kPatienceMs),
            L"Arquivo data.qar ausente\r\nO arquivo data.qar não foi encontrado.\r\nAdicione o arquivo na pasta para "
            L"que o jogo funcione normalmente\r\nCaso não tenha o arquivo, baixe o jogo completo do site.");
  // One line of the box for each, in order; the oldest have left.
  lines = logLines(window);
  EXPECT_EQ(lines.size(), launcher::kLogBoxLines);
  EXPECT_EQ(SendMessageW(log, EM_GETLINECOUNT, 0, 0), static_cast<LRESULT>(launcher::kLogBoxLines));
  wchar_t last[32];
  swprintf(last, 32, L"Atualizando lote%04d.txt", kBefore + kAfter - 1);
  EXPECT_EQ(lines[lines.size() - 3], last);
  std::wstring summary = lines[lines.size() - 2];
  size_t words = summary.find(L" arquivo(s) atualizado(s) (");
  ASSERT_NE(words, std::wstring::npos) << summary;
  std::wstring count;
  for (wchar_t c : summary.substr(0, words)) {
    if (std::iswdigit(c)) count += c;
  }
  EXPECT_EQ(count, std::to_wstring(kBefore + kAfter + 2)) << summary;
  EXPECT_EQ(lines.back(), L"Fim da atualização");
  EXPECT_EQ(lines[firstVisible()], reading);
  EXPECT_EQ(barPosition(window), kBarFull);
  EXPECT_TRUE(IsWindowVisible(window));
  press(window, kCancelButtonId);
  EXPECT_EQ(launcher.exitCode(), 1u);
  EXPECT_TRUE(testing_util::readFile(game / "grande.pak") == large);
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

  Process launcher(game / "Launcher.exe", kStartFolder);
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

  Process again(game / "Launcher.exe", kStartFolder);
  EXPECT_EQ(again.exitCode(), 0u);
  EXPECT_FALSE(testing_util::exists(game / ".morvenly/previous-launcher"));
  EXPECT_TRUE(testing_util::readFile(game / "Launcher.exe") == newer);
}

// The log takes what the window gains or loses; the progress and
// "Cancelar" keep their size at the bottom, and even the smallest window
// keeps them apart.
TEST_F(LauncherWin32Test, TheLogGrowsWithTheWindowAndTheProgressStaysAtTheBottom) {
  ScopedTempDir game;
  testing_util::LoopbackListener silentServer;
  pointAt(game, silentServer.port());
  Process launcher(placedLauncher(game), kStartFolder);
  HWND window = waitForWindow(launcher.id(), kTitle);
  ASSERT_NE(window, nullptr);
  const int ids[] = {kLogBoxId, kHeadingId, kBarId, kDetailId, kCancelButtonId};
  RECT frame, client, before[5];
  GetWindowRect(window, &frame);
  GetClientRect(window, &client);
  for (int i = 0; i < 5; ++i) before[i] = placeOf(window, ids[i]);

  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + 200, frame.bottom - frame.top + 150,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  RECT grown;
  GetClientRect(window, &grown);
  int dx = grown.right - client.right, dy = grown.bottom - client.bottom;
  EXPECT_GT(dx, 0);
  EXPECT_GT(dy, 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(ids[i]);
    RECT now = placeOf(window, ids[i]);
    RECT b = before[i];
    if (ids[i] == kLogBoxId) {
      RECT expected{b.left, b.top, b.right + dx, b.bottom + dy};
      EXPECT_TRUE(EqualRect(&now, &expected));
    } else if (ids[i] == kCancelButtonId) {
      RECT expected{b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
      EXPECT_TRUE(EqualRect(&now, &expected));
    } else {
      RECT expected{b.left, b.top + dy, b.right + dx, b.bottom + dy};
      EXPECT_TRUE(EqualRect(&now, &expected));
    }
  }

  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  RECT smallest;
  GetClientRect(window, &smallest);
  RECT log = placeOf(window, kLogBoxId), heading = placeOf(window, kHeadingId), bar = placeOf(window, kBarId),
       detail = placeOf(window, kDetailId), cancel = placeOf(window, kCancelButtonId);
  EXPECT_GE(log.bottom - log.top, (before[0].bottom - before[0].top) / 4);
  EXPECT_LE(log.bottom, heading.top);
  EXPECT_LE(heading.bottom, bar.top);
  EXPECT_LE(bar.bottom, detail.top);
  EXPECT_LE(detail.right, cancel.left);
  EXPECT_GT(detail.right - detail.left, 0);
  EXPECT_LE(cancel.right, smallest.right);
  EXPECT_LE(cancel.bottom, smallest.bottom);
}

// "Cancelar" and closing the window from its system menu ask the same
// question, "Não" the default; "Não" changes nothing, "Sim" stops the update
// and ends the launcher without the game.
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
    Process launcher(placedLauncher(game), kStartFolder);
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
    // The player asked for it: the launcher ends, with nothing more to close.
    EXPECT_EQ(launcher.exitCode(), 3u);
    EXPECT_FALSE(gameStarted(game));
  }
}

// The keyboard alone, real key presses: the log has the focus first and
// Tab reaches "Cancelar" (the failure's hidden buttons are skipped); Enter
// on it asks, and Enter takes the default "Não"; Esc asks the same, and
// "Sim" reached with Tab and pressed with Enter ends the launcher without
// the game.
TEST_F(LauncherWin32Test, TheKeyboardAloneReachesCancelAndAnswersTheQuestion) {
  ScopedTempDir game;
  testing_util::LoopbackListener silentServer;
  pointAt(game, silentServer.port());
  installGame(game);
  Process launcher(placedLauncher(game), kStartFolder);
  HWND window = waitForWindow(launcher.id(), kTitle);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(bringForward(window));
  HWND log = GetDlgItem(window, kLogBoxId), cancel = GetDlgItem(window, kCancelButtonId);
  ASSERT_TRUE(waitForFocus(window, log));
  EXPECT_EQ(tabCycle(window), (std::vector<int>{kCancelButtonId, kLogBoxId}));
  typeKey(VK_TAB);
  ASSERT_TRUE(waitForFocus(window, cancel));

  typeKey(VK_RETURN);
  HWND question = waitForWindow(launcher.id(), L"Cancelar atualização");
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(waitForFocus(question, GetDlgItem(question, IDNO)));
  typeKey(VK_RETURN);
  waitUntilGone(question);
  EXPECT_TRUE(launcher.running());

  ASSERT_TRUE(bringForward(window));
  typeKey(VK_ESCAPE);
  question = waitForWindow(launcher.id(), L"Cancelar atualização");
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(waitForFocus(question, GetDlgItem(question, IDNO)));
  typeKey(VK_TAB, true);
  ASSERT_TRUE(waitForFocus(question, GetDlgItem(question, IDYES)));
  typeKey(VK_RETURN);
  EXPECT_EQ(launcher.exitCode(), 3u);
  EXPECT_FALSE(gameStarted(game));
}

// A screen reader names the log by the static label just before it in the
// dialog's order (Wine's oleacc gives no object for the log to ask).
TEST_F(LauncherWin32Test, TheLogIsNamedForScreenReaders) {
  ScopedTempDir game;
  testing_util::LoopbackListener silentServer;
  pointAt(game, silentServer.port());
  Process launcher(placedLauncher(game), kStartFolder);
  HWND window = waitForWindow(launcher.id(), kTitle);
  ASSERT_NE(window, nullptr);
  HWND log = GetDlgItem(window, kLogBoxId);
  HWND label = GetWindow(log, GW_HWNDPREV);
  EXPECT_EQ(label, GetDlgItem(window, kLogLabelId));
  EXPECT_EQ(windowText(label), L"Registro da atualização");
  EXPECT_TRUE(IsWindowVisible(label));
  EXPECT_LE(placeOf(window, kLogLabelId).bottom, placeOf(window, kLogBoxId).top);
}

// A move to a screen of another density (sent here as Windows sends it:
// the new DPI, and the window's place there): the window takes that place,
// and the controls' places and sizes follow, 100% to 200% and to 150%.
TEST_F(LauncherWin32Test, TheWindowFollowsAChangeOfScreenDensity) {
  ScopedTempDir game;
  testing_util::LoopbackListener silentServer;
  pointAt(game, silentServer.port());
  Process launcher(placedLauncher(game), kStartFolder);
  HWND window = waitForWindow(launcher.id(), kTitle);
  ASSERT_NE(window, nullptr);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, launcher.id());
  ASSERT_NE(process, nullptr);
  // The suggested place lives in the launcher's memory, as the system's.
  void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(remote, nullptr);
  // From the smallest window, so that twice its size fits on the screen.
  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 50, 50, SWP_NOZORDER | SWP_NOACTIVATE));
  RECT frame, clientBefore;
  GetWindowRect(window, &frame);
  GetClientRect(window, &clientBefore);
  const int ids[] = {kNoticeId, kLogLabelId, kLogBoxId, kBarId, kCancelButtonId};
  RECT before[5];
  for (int i = 0; i < 5; ++i) before[i] = placeOf(window, ids[i]);

  for (int dpi : {192, 144}) {
    SCOPED_TRACE(dpi);
    auto scaled = [&](LONG pixels) { return MulDiv(pixels, dpi, 96); };
    RECT suggested{0, 0, scaled(frame.right - frame.left), scaled(frame.bottom - frame.top)};
    ASSERT_TRUE(WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr));
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote));
    RECT now;
    GetWindowRect(window, &now);
    EXPECT_TRUE(EqualRect(&now, &suggested));
    RECT client;
    GetClientRect(window, &client);
    // The log takes what the frame's scaling leaves over; the rest keeps
    // its distance to the top or the bottom, scaled.
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(ids[i]);
      RECT r = placeOf(window, ids[i]), b = before[i];
      // The button keeps its width at the right; the rest is as wide as
      // the window allows.
      if (ids[i] == kCancelButtonId) {
        EXPECT_NEAR(r.right - r.left, scaled(b.right - b.left), 1);
      } else {
        EXPECT_NEAR(r.left, scaled(b.left), 1);
      }
      EXPECT_NEAR(client.right - r.right, scaled(clientBefore.right - b.right), 1);
      if (ids[i] == kBarId || ids[i] == kCancelButtonId) {
        EXPECT_NEAR(client.bottom - r.bottom, scaled(clientBefore.bottom - b.bottom), 1);
      } else {
        EXPECT_NEAR(r.top, scaled(b.top), 1);
      }
      if (ids[i] != kLogBoxId) { EXPECT_NEAR(r.bottom - r.top, scaled(b.bottom - b.top), 1); }
    }
    EXPECT_LE(placeOf(window, kLogBoxId).bottom, placeOf(window, kBarId).top);
    UpdateWindow(window);
    saveScreenshot(window, "launcher-win32-dpi-" + std::to_string(dpi) + ".bmp");
  }
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
}

// A screen at 150% (Wine's LogPixels 144): the window is made at that
// density, half again as large as at 100%, its text drawn for it. The
// screenshot, of a server that is down, is for the eye: nothing cut.
TEST_F(LauncherWin32Test, AtOneHundredAndFiftyPercentTheWindowIsMadeForTheScreen) {
  auto windowAt = [&](DWORD dpi, SIZE& client, LONG& buttonHeight) {
    ScreenDpi screen(dpi);
    ScopedTempDir game;
    pointAt(game, testing_util::RsyncDaemon::freePort());
    copyProgram(FAKE_GAME, game / "Jogo.exe");
    Process launcher(placedLauncher(game), kStartFolder);
    HWND window = waitForWindow(launcher.id(), kTitle);
    ASSERT_NE(window, nullptr);
    RECT area;
    GetClientRect(window, &area);
    client = {area.right, area.bottom};
    RECT button = placeOf(window, kCancelButtonId);
    buttonHeight = button.bottom - button.top;
    ASSERT_NE(waitForFailure(window, L"Sem conexão com o servidor"), L"");
    if (dpi == 144) {
      Sleep(300);
      UpdateWindow(window);
      saveScreenshot(window, "launcher-win32-150.bmp");
    }
    press(window, kCancelButtonId);
    EXPECT_EQ(launcher.exitCode(), 4u);
  };
  SIZE normal{}, large{};
  LONG normalButton = 0, largeButton = 0;
  windowAt(96, normal, normalButton);
  windowAt(144, large, largeButton);
  ASSERT_GT(normal.cx, 0);
  EXPECT_NEAR(static_cast<double>(large.cx) / normal.cx, 1.5, 0.1);
  EXPECT_NEAR(static_cast<double>(large.cy) / normal.cy, 1.5, 0.1);
  EXPECT_NEAR(static_cast<double>(largeButton) / normalButton, 1.5, 0.1);
}

// Only this folder's game is ended, and only after the player says yes
// over the window ("Não" the default ends the launcher, and the game runs
// on); a second launcher says that one runs and leaves with code 7.
TEST_F(LauncherWin32Test, OnlyThisFoldersGameIsEndedAfterAYesAndASecondLauncherLeaves) {
  ScopedTempDir elsewhere, folder;
  copyProgram(FAKE_GAME, elsewhere / "Jogo.exe");
  copyProgram(FAKE_GAME, folder / "Jogo.exe");
  Process otherCopy(elsewhere / "Jogo.exe", elsewhere.path(), L"wait");
  Process game(folder / "Jogo.exe", folder.path(), L"wait");
  ASSERT_TRUE(otherCopy.started() && game.started());
  testing_util::LoopbackListener silentServer;
  pointAt(folder, silentServer.port());

  for (int answer : {IDNO, IDYES}) {
    Process launcher(placedLauncher(folder), kStartFolder);
    HWND window = waitForWindow(launcher.id(), kTitle);
    ASSERT_NE(window, nullptr);
    HWND question = waitForWindow(launcher.id(), L"Jogo aberto");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(GetWindow(question, GW_OWNER), window);
    EXPECT_EQ(boxText(question), L"O jogo está aberto. Fechar o jogo e atualizar?");
    EXPECT_TRUE(isDefaultButton(GetDlgItem(question, IDNO)));
    press(question, answer);
    if (answer == IDNO) {
      EXPECT_EQ(launcher.exitCode(), 3u);
      EXPECT_TRUE(game.running());
      continue;
    }
    EXPECT_EQ(game.exitCode(), 9u);
    EXPECT_TRUE(otherCopy.running());

    Process second(placedLauncher(folder), kStartFolder);
    ASSERT_TRUE(second.started());
    HWND box = waitForWindow(second.id(), L"Launcher em execução");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_EQ(boxText(box), L"Outra instância do Launcher já está em execução.");
    press(box, IDOK);
    EXPECT_EQ(second.exitCode(), 7u);
    EXPECT_TRUE(launcher.running());
  }
}

// No server answers on a fresh folder (the game is there, its archive is
// not): the window says so in bold above the log, on as many lines as the
// width asks for, "Cancelar" reads "Fechar", "Abrir pasta do log" is there,
// and "Fechar" ends the launcher without the game.
TEST_F(LauncherWin32Test, AServerThatIsDownOnAFreshFolderIsExplainedInTheWindowUntilClosed) {
  ScopedTempDir game;
  pointAt(game, testing_util::RsyncDaemon::freePort());
  copyProgram(FAKE_GAME, game / "Jogo.exe");
  Process launcher(placedLauncher(game), kStartFolder);
  HWND window = waitForWindow(launcher.id(), kTitle);
  ASSERT_NE(window, nullptr);
  RECT noticeBefore = placeOf(window, kNoticeId);
  EXPECT_EQ(waitForFailure(window, L"Sem conexão com o servidor"),
            L"Sem conexão com o servidor\r\nNão foi possível contatar o servidor de atualização. Verifique sua "
            L"conexão com a internet e tente novamente.");
  Sleep(300);
  UpdateWindow(window);
  saveScreenshot(window, "launcher-win32-server-down.bmp");
  EXPECT_EQ(controlText(window, kCancelButtonId), L"Fechar");
  EXPECT_TRUE(shown(window, kOpenLogFolderId));
  EXPECT_FALSE(shown(window, kRepairId));
  // Wrapped, never cut: in the narrowest window taller than in a wide one,
  // always above the log.
  auto noticeHeight = [&] { return placeOf(window, kNoticeId).bottom - placeOf(window, kNoticeId).top; };
  RECT frame;
  GetWindowRect(window, &frame);
  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, (frame.right - frame.left) * 2, frame.bottom - frame.top,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  LONG wideHeight = noticeHeight();
  EXPECT_GE(wideHeight, noticeBefore.bottom - noticeBefore.top);
  EXPECT_LE(placeOf(window, kNoticeId).bottom, placeOf(window, kLogBoxId).top);
  ASSERT_TRUE(
      SetWindowPos(window, nullptr, 0, 0, 50, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_GT(noticeHeight(), wideHeight);
  EXPECT_LE(placeOf(window, kNoticeId).bottom, placeOf(window, kLogBoxId).top);
  EXPECT_LE(placeOf(window, kDetailId).right, placeOf(window, kOpenLogFolderId).left);

  press(window, kCancelButtonId);
  EXPECT_EQ(launcher.exitCode(), 4u);
  EXPECT_FALSE(gameStarted(game));
  // The log for support: who ran where and on what, the system's refusal
  // in our words with its code, and the outcome last.
  std::string log = testing_util::readFile(game / ".morvenly/launcher.log");
  EXPECT_NE(log.find(" RSYNC_HEADER Launcher 1.0.0 (kelmo, "), std::string::npos) << log;
  EXPECT_NE(log.find(" RSYNC_HEADER Sistema: Windows "), std::string::npos) << log;
  EXPECT_NE(log.find("o servidor recusou a conexão (código 10061)"), std::string::npos) << log;
  EXPECT_TRUE(
      log.ends_with(" RSYNC_OUTCOME Resultado: o jogo não foi iniciado: Não foi possível contatar o servidor "
                    "de atualização. Verifique sua conexão com a internet e tente novamente. (código de saída "
                    "4)\n"))
      << log;
}

// A server that cannot give the update (here it has no such module) and no
// game: "Verificar e reparar" is offered, and starts a new launcher in this
// one's place.
TEST_F(LauncherWin32Test, TheRepairStartsANewLauncher) {
  REQUIRE_DAEMON();
  testing_util::RsyncDaemon daemon;
  ASSERT_TRUE(daemon.start());
  ScopedTempDir game;
  pointAt(game, daemon.port());
  testing_util::writeFile(game / ".morvenly/launcher.conf",
                          testing_util::readFile(game / ".morvenly/launcher.conf") + "module = nenhum\n");
  Process launcher(placedLauncher(game), kStartFolder);
  HWND window = waitForWindow(launcher.id(), kTitle);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(waitForFailure(window, L"Falha no servidor"), L"");
  EXPECT_TRUE(shown(window, kRepairId));
  // Every button by the keyboard too, from "Fechar".
  ASSERT_TRUE(bringForward(window));
  ASSERT_TRUE(waitForFocus(window, GetDlgItem(window, kCancelButtonId)));
  EXPECT_EQ(tabCycle(window), (std::vector<int>{kLogBoxId, kOpenLogFolderId, kRepairId, kCancelButtonId}));
  press(window, kRepairId);
  EXPECT_EQ(launcher.exitCode(), 4u);
  HWND repairing = waitForWindowNotOf(launcher.id(), kTitle);
  ASSERT_NE(repairing, nullptr);
  DWORD process = 0;
  GetWindowThreadProcessId(repairing, &process);
  HANDLE other = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process);
  ASSERT_NE(other, nullptr);
  TerminateProcess(other, 99);
  WaitForSingleObject(other, kPatienceMs);
  CloseHandle(other);
}

// A reserved folder that is a link stops the run at once, before anything
// is written: a box says what is wrong and what to do, and the exit code is
// a local failure's. Wine makes neither a junction nor a symbolic link of
// its own (it says it did and makes nothing), but shows a Unix link as a
// symbolic link: that is the link there.
TEST_F(LauncherWin32Test, AReservedFolderThatIsALinkIsRefusedBeforeAnythingIsWritten) {
  ScopedTempDir game, elsewhere;
  installGame(game);
  const std::string program = placedLauncher(game), link = game / ".morvenly";
  const std::string linkArguments = testing_util::linuxPath(elsewhere.path()) + " " + testing_util::linuxPath(link);
  bool made = testing_util::runningUnderWine()
                  ? testing_util::runLinuxProgram("/bin/ln", "-s " + linkArguments, [&] { return testing_util::isSymlink(link); })
                  : testing_util::makeSymlink(elsewhere.path(), link);
  if (!made) GTEST_SKIP() << "no link can be made here";
  const std::string before = testing_util::describeTree(game.path(), {".morvenly"});

  Process launcher(program, kStartFolder);
  HWND box = waitForWindow(launcher.id(), L"Pasta .morvenly inválida");
  EXPECT_NE(box, nullptr);
  std::wstring text;
  rsync::utf8ToUtf16("A pasta .morvenly dentro da pasta do jogo (" + game.path() +
                         ") é um link para outra pasta, e o Launcher só guarda seus arquivos numa pasta comum.\n"
                         "Apague o link .morvenly ou troque-o por uma pasta comum e abra o Launcher novamente.",
                     text);
  if (box != nullptr) {
    EXPECT_EQ(boxText(box), text);
    press(box, IDOK);
  }
  EXPECT_EQ(launcher.exitCode(), 5u);
  EXPECT_TRUE(testing_util::isSymlink(link));
  EXPECT_EQ(testing_util::describeTree(elsewhere.path()), "");
  EXPECT_EQ(testing_util::describeTree(game.path(), {".morvenly"}), before);
  // Also after a failure: Wine would remove what a Unix link leads to
  // with it, and leave the link.
  if (testing_util::runningUnderWine()) {
    EXPECT_TRUE(testing_util::runLinuxProgram("/bin/rm", testing_util::linuxPath(link), [&] { return !testing_util::exists(link); }));
  }
}

}  // namespace
