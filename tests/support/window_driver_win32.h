// Another program's windows driven from outside, as a player meets them:
// found by their process and title, their controls read (WM_GETTEXT,
// PBM_GETPOS, their places), buttons pressed, real keys typed (SendInput),
// the screen copied; and that program started. Made for Launcher.exe's
// dialog (its controls below) and its message boxes. Every wait gives up
// after kPatienceMs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testing_util::window_driver {

// The launcher dialog's controls (app/ui/resources/launcher.rc).
const int kCancelButtonId = 2;
const int kNoticeId = 1005;
const int kLogBoxId = 1006;
const int kOpenLogFolderId = 1010;
const int kRepairId = 1011;
const int kLogLabelId = 1012;
const int kHeadingId = 1007;
const int kBarId = 1008;
const int kDetailId = 1009;
// The bar's position once the update is whole.
const int kBarFull = 1000;
// Generous: a step that takes this long has hung.
const DWORD kPatienceMs = 60000;

// Build paths are Linux paths under Wine: the same file on its Z: drive.
std::string windowsPath(const std::string& path);
// windowsPath(path) in UTF-16, for the system's calls.
std::wstring wide(const std::string& path);

std::wstring windowText(HWND window);
// The text of window's control id.
std::wstring controlText(HWND window, int id);
// The launcher's bar, 0 to kBarFull.
int barPosition(HWND window);
// The launcher's log box's lines.
std::vector<std::wstring> logLines(HWND window);
// A control's place in its window's client area.
RECT placeOf(HWND window, int id);
bool shown(HWND window, int id);

// A visible top-level window of the process with this title, or null once
// patience runs out.
HWND waitForWindow(DWORD process, const wchar_t* title, DWORD patience = kPatienceMs);
// Another process's top-level window with this title, or null.
HWND waitForWindowNotOf(DWORD process, const wchar_t* title);
void waitUntilGone(HWND window);
// The launcher's failure text once the window shows it in the notice's
// place (its caption the first line), or "" once patience runs out.
std::wstring waitForFailure(HWND window, const std::wstring& caption, DWORD patience = kPatienceMs);

// A message box's text: its static controls.
std::wstring boxText(HWND box);
bool isDefaultButton(HWND button);
// Posted: the box's owner is busy until the box is gone.
void press(HWND box, int button);

// The control with the keyboard focus in window's thread.
HWND focusIn(HWND window);
bool waitForFocus(HWND window, HWND control);
// window the one that takes the keys.
bool bringForward(HWND window);
// A key pressed and released, with Shift held when shifted.
void typeKey(WORD key, bool shifted = false);
// The ids of the controls Tab goes through from the focused one, until it
// is back (at most ten).
std::vector<int> tabCycle(HWND window);

// This process sees (and copies) the screen's pixels, whatever its DPI.
void becomeDpiAware();
// The window as it is on the screen, as a BMP file at path (a failed
// test's assertion when it has no place on the screen).
void saveWindowImage(HWND window, const std::string& path);

// The screen's density for programs started from now on (Wine reads it when
// a program starts), the previous one back at the end.
class ScreenDpi {
 public:
  explicit ScreenDpi(DWORD dpi);
  ~ScreenDpi();
  ScreenDpi(const ScreenDpi&) = delete;
  ScreenDpi& operator=(const ScreenDpi&) = delete;

 private:
  HKEY key_ = nullptr;
  DWORD previous_ = 0;
  bool had_ = false;
};

// A program started for a test; ended (if still running) when it goes.
class Process {
 public:
  // program in folder, with arguments after its quoted path.
  Process(const std::string& program, const std::string& folder, const std::wstring& arguments = L"");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const { return handle_ != nullptr; }
  DWORD id() const { return id_; }
  bool running() const;
  // The exit code, or STILL_ACTIVE when it did not end.
  DWORD exitCode() const;

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

}  // namespace testing_util::window_driver
