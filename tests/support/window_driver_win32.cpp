/*
 * Reads and drives another process's windows with window messages, window queries and injected
 * keys. The readers return what a window shows at that instant; the waiting functions look again
 * every 20 ms and count only their sleeps, so slow calls can stretch a wait beyond its patience.
 * Typed keys go to whichever window is in the foreground, so bringForward has to come before
 * typeKey and tabCycle. ScreenDpi changes a per-user registry value, so it has to be alive before
 * the Process that should see it is created.
 */
#include "tests/support/window_driver_win32.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include "rsync/fs/wide_path_win32.h"
#include "tests/support/test_util.h"

namespace testing_util::window_driver {

namespace {

// Carries the question and the answer through the single LPARAM of EnumWindows. It can live on
// waitForWindow's stack because EnumWindows returns only after its last callback.
struct Search {
  DWORD process;
  const wchar_t* title;
  HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // TRUE goes on to the next window, FALSE ends the enumeration, so the first match wins. The
  // title comes last, so that text is asked only of the process's own visible windows: windowText
  // waits for the window's thread to answer.
  if (process != search->process || !IsWindowVisible(window) || windowText(window) != search->title) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

// Only a leading '/' adds the drive: "/tmp/a" becomes "Z:/tmp/a", its slashes kept, while "C:/a"
// and an empty path pass unchanged.
std::string windowsPath(const std::string& path) { return path[0] == '/' ? "Z:" + path : path; }

std::wstring wide(const std::string& path) {
  std::wstring result;
  rsync::toWide(windowsPath(path), result);
  return result;
}

std::wstring windowText(HWND window) {
  // WM_GETTEXT is sent outright because GetWindowTextW cannot read a control of another process.
  // The length leaves out the terminating null, hence the 1. The text may change between the two
  // messages: a longer one is cut to the buffer, a shorter one ends at its own null.
  std::vector<wchar_t> buffer(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0) + 1);
  SendMessageW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  return buffer.data();
}

std::wstring controlText(HWND window, int id) { return windowText(GetDlgItem(window, id)); }

int barPosition(HWND window) { return static_cast<int>(SendDlgItemMessageW(window, kBarId, PBM_GETPOS, 0, 0)); }

std::vector<std::wstring> logLines(HWND window) {
  std::wstring text = controlText(window, kLogBoxId);
  std::vector<std::wstring> lines;
  size_t start = 0;
  // The text after the last line break is a line too: "a\r\nb\r\n" gives "a", "b" and "", and an
  // empty box gives one empty line, so the result has at least one element.
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

RECT placeOf(HWND window, int id) {
  RECT rect{};
  GetWindowRect(GetDlgItem(window, id), &rect);
  // The null window stands for the screen, and the RECT is passed as its two corner points, hence
  // the 2.
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool shown(HWND window, int id) { return IsWindowVisible(GetDlgItem(window, id)) != FALSE; }

HWND waitForWindow(DWORD process, const wchar_t* title, DWORD patience) {
  for (DWORD waited = 0; waited < patience; waited += 20) {
    Search search{process, title, nullptr};
    EnumWindows(&matchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(20);
  }
  return nullptr;
}

HWND waitForWindowNotOf(DWORD process, const wchar_t* title) {
  for (DWORD waited = 0; waited < kPatienceMs; waited += 20) {
    // FindWindowW gives just the first window with the title, which may belong to the process to
    // be left out; FindWindowExW then goes on from there. Hidden windows count here, unlike in
    // waitForWindow.
    for (HWND found = FindWindowW(nullptr, title); found != nullptr;
         found = FindWindowExW(nullptr, found, nullptr, title)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(found, &owner);
      if (owner != process) return found;
    }
    Sleep(20);
  }
  return nullptr;
}

void waitUntilGone(HWND window) {
  for (DWORD waited = 0; waited < kPatienceMs && IsWindow(window) && IsWindowVisible(window); waited += 20) Sleep(20);
}

std::wstring waitForFailure(HWND window, const std::wstring& caption, DWORD patience) {
  for (DWORD waited = 0; waited < patience; waited += 20) {
    std::wstring notice = controlText(window, kNoticeId);
    // Read whole: the length asked for first may be the previous text's.
    bool whole = notice.size() == static_cast<size_t>(SendDlgItemMessageW(window, kNoticeId, WM_GETTEXTLENGTH, 0, 0));
    // The line break is part of the match: for the caption "Error", neither "Error" alone nor
    // "Error 5\r\n..." is taken.
    if (whole && notice.starts_with(caption + L"\r\n")) return notice;
    Sleep(20);
  }
  return L"";
}

// Looks at direct children only and joins their texts in sibling order with nothing between them.
std::wstring boxText(HWND box) {
  std::wstring text;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t kind[16];
    GetClassNameW(child, kind, 16);
    if (lstrcmpiW(kind, L"Static") == 0) text += windowText(child);
  }
  return text;
}

// The button type is a number in the low bits, not a flag: BS_AUTOCHECKBOX is 3 and shares a bit
// with BS_DEFPUSHBUTTON, which is 1, so the whole field is compared.
bool isDefaultButton(HWND button) { return (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }

void press(HWND box, int button) { PostMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0); }

HWND focusIn(HWND window) {
  // GetFocus would answer only for the calling thread. The call fails unless cbSize is set.
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

bool waitForFocus(HWND window, HWND control) {
  for (DWORD waited = 0; waited < kPatienceMs && focusIn(window) != control; waited += 20) Sleep(20);
  return focusIn(window) == control;
}

bool bringForward(HWND window) {
  SetForegroundWindow(window);
  // The system may refuse or delay SetForegroundWindow, so the outcome is read from
  // GetForegroundWindow instead of its return value.
  for (DWORD waited = 0; waited < kPatienceMs && GetForegroundWindow() != window; waited += 20) Sleep(20);
  return GetForegroundWindow() == window;
}

void typeKey(WORD key, bool shifted) {
  std::vector<INPUT> inputs;
  auto add = [&](WORD code, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = code;
    input.ki.dwFlags = flags;
    inputs.push_back(input);
  };
  if (shifted) add(VK_SHIFT, 0);
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  if (shifted) add(VK_SHIFT, KEYEVENTF_KEYUP);
  // One call for all events keeps other input from slipping in between Shift going down and coming
  // up.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The starting control's id comes last: from 1 through 2 and 3 the result is 2, 3, 1. If the focus
// does not move within the patience, the unchanged control's id is added and the loop ends.
std::vector<int> tabCycle(HWND window) {
  HWND start = focusIn(window);
  std::vector<int> ids;
  for (int i = 0; i < 10; ++i) {
    HWND before = focusIn(window);
    typeKey(VK_TAB);
    for (DWORD waited = 0; waited < kPatienceMs && focusIn(window) == before; waited += 20) Sleep(20);
    HWND now = focusIn(window);
    ids.push_back(GetDlgCtrlID(now));
    if (now == start || now == before) break;
  }
  return ids;
}

void becomeDpiAware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  // Looked up at run time because older Windows versions lack the function; there the awareness
  // stays as it was.
  if (set != nullptr) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

void saveWindowImage(HWND window, const std::string& path) {
  RECT rect;
  ASSERT_TRUE(GetWindowRect(window, &rect));
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  // Copies from the screen, not from the window, so whatever covers the window is in the image.
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GetDIBits requires a bitmap that is not selected into a device context.
  SelectObject(memory, previous);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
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
  testing_util::writeFile(path, bytes + pixels);
}

// The old value is read before the new one is written, and had_ remembers whether there was one.
// Two objects alive at once must end in reverse order, or the older one's density stays behind.
ScreenDpi::ScreenDpi(DWORD dpi) {
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                  nullptr);
  DWORD size = sizeof previous_;
  had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&previous_), &size) ==
         ERROR_SUCCESS;
  RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
}

ScreenDpi::~ScreenDpi() {
  if (had_) {
    RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous_), sizeof previous_);
  } else {
    // No value existed before, so it is removed; writing previous_ back would leave a 0 behind.
    RegDeleteValueW(key_, L"LogPixels");
  }
  RegCloseKey(key_);
}

Process::Process(const std::string& program, const std::string& folder, const std::wstring& arguments) {
  // The quotes keep a path with spaces in one argument. CreateProcessW may write into the command
  // line, so it has to be a modifiable buffer.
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

Process::~Process() {
  if (handle_ == nullptr) return;
  // TerminateProcess returns before the process has ended, so the wait below is needed in this
  // case too.
  if (running()) TerminateProcess(handle_, 99);
  WaitForSingleObject(handle_, kPatienceMs);
  CloseHandle(handle_);
}

bool Process::running() const { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }

DWORD Process::exitCode() const {
  WaitForSingleObject(handle_, kPatienceMs);
  // STILL_ACTIVE is 259, so a program that exits with 259 looks as if it had not ended.
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(handle_, &code);
  return code;
}

}  // namespace testing_util::window_driver
