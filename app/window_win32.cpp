// The launcher window on Windows: dialog 105 from the resources, used from
// the thread that created it only. The worker queues its log lines and
// posts one message when the queue was empty; the window thread appends
// everything pending at once, so the worker never waits for the window.
#include <windows.h>
#include <commctrl.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/display_text.h"
#include "app/user_interface.h"
#include "app/window_layout.h"
#include "rsync/base/cancel.h"
#include "rsync/base/utf16.h"

namespace launcher {

namespace {

const int kDialogId = 105;
const int kIconId = 104;
const int kLogBoxId = 1006;
const int kCancelButtonId = 2;
// Posted by the worker when it has finished.
const int kFinishedCommand = 255;
// Posted by the worker when lines wait in the queue.
const UINT kLinesPending = WM_APP + 1;

std::wstring wide(const std::string& utf8) {
  std::wstring text;
  rsync::utf8ToUtf16(displayText(utf8), text);
  return text;
}

// The edit box breaks lines at "\r\n" only.
std::wstring withEditLineBreaks(const std::wstring& text) {
  std::wstring result;
  for (wchar_t c : text) {
    if (c == L'\n') result += L'\r';
    result += c;
  }
  return result;
}

void centerWindow(HWND window) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return;
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  int x = 0, y = 0;
  centeredPosition(width, height, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), x, y);
  MoveWindow(window, x, y, width, height, FALSE);
}

class WindowInterface : public UserInterface {
 public:
  // Creates the dialog, still hidden; false when there is none.
  bool create() {
    window_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialogId), nullptr,
                                 &WindowInterface::dialogProc, reinterpret_cast<LPARAM>(this));
    return window_ != nullptr;
  }

  ~WindowInterface() override {
    // The job's state may be gone by now: WM_DESTROY must not look at it.
    state_ = nullptr;
    DestroyWindow(window_);
  }

  // Any thread.
  void appendLine(const std::string& line) override {
    bool wasEmpty = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wasEmpty = pending_.empty();
      pending_.push_back(line);
    }
    if (wasEmpty) PostMessageW(window_, kLinesPending, 0, 0);
  }

  void show(SyncState& state) override {
    state_ = &state;
    HWND window = window_;
    // Posted after every line the worker has queued, and the window drains
    // the queue once more when it arrives.
    state.notifyFinished = [window] { PostMessageW(window, WM_COMMAND, MAKEWPARAM(kFinishedCommand, 0), 0); };
    ShowWindow(window_, SW_SHOWDEFAULT);
    shown_ = true;
  }

  void runUntilFinished() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void showError(const std::string& caption, const std::string& text) override {
    MessageBoxW(shown_ ? window_ : nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | MB_ICONERROR);
  }

 private:
  static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* self = reinterpret_cast<WindowInterface*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) return FALSE;
    switch (message) {
      case WM_INITDIALOG:
        self->initialize(window);
        return TRUE;
      case WM_CLOSE:
        self->askToCancel(window);
        return TRUE;
      case WM_DESTROY:
        if (self->state_ != nullptr && self->state_->syncRunning.load() != 0) self->cancel();
        return TRUE;
      case kLinesPending:
        self->showPendingLines(window);
        return TRUE;
      case WM_COMMAND:
        if (HIWORD(wParam) != 0) return FALSE;
        if (LOWORD(wParam) == kCancelButtonId) {
          SendMessageW(window, WM_CLOSE, 0, 0);
          return TRUE;
        }
        if (LOWORD(wParam) == kFinishedCommand) {
          // The last lines (the outcome) are on screen before the loop ends.
          self->showPendingLines(window);
          PostQuitMessage(0);
          return TRUE;
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  static void initialize(HWND window) {
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
    if (icon != nullptr) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    // No limit on the log's length.
    SendDlgItemMessageW(window, kLogBoxId, EM_LIMITTEXT, 0, 0);
    centerWindow(window);
  }

  // "Cancelar" and closing the window both ask; nothing closes the window.
  void askToCancel(HWND window) {
    if (state_ == nullptr || state_->syncRunning.load() == 0) return;
    int answer = MessageBoxW(window, L"Gostaria de cancelar a atualização em progresso?", L"Cancelar atualização",
                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    // A "Sim" given after the job has ended has nothing to cancel and must
    // not keep the game from starting.
    if (answer == IDYES && state_->syncRunning.load() != 0) cancel();
  }

  void cancel() {
    rsync::cancelRequested = 1;
    state_->startGameOnExit = 0;
  }

  void showPendingLines(HWND window) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines.swap(pending_);
    }
    if (lines.empty()) return;
    std::wstring text;
    for (const std::string& line : lines) {
      if (hasText_ || !text.empty()) text += L"\r\n";
      text += withEditLineBreaks(wide(line));
    }
    hasText_ = true;
    // At the end, wherever the user has put the caret.
    HWND box = GetDlgItem(window, kLogBoxId);
    int length = GetWindowTextLengthW(box);
    SendMessageW(box, EM_SETSEL, length, length);
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(box, EM_SCROLLCARET, 0, 0);
    // A transparent edit box does not repaint what it scrolls in (seen
    // under Wine: the same line repeated), so all of it is repainted.
    InvalidateRect(box, nullptr, TRUE);
  }

  HWND window_ = nullptr;
  SyncState* state_ = nullptr;
  bool shown_ = false;
  bool hasText_ = false;
  std::mutex mutex_;
  std::vector<std::string> pending_;
};

}  // namespace

std::unique_ptr<UserInterface> createWindowInterface(int*, char***) {
  InitCommonControls();
  auto window = std::make_unique<WindowInterface>();
  if (!window->create()) return nullptr;
  return window;
}

}  // namespace launcher
