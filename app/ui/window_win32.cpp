// The launcher window on Windows: dialog 105 from the resources, used from
// the thread that created it only: the notice, a read-only log that grows
// with the window, the progress (file, bar, amounts, speed and time left)
// and "Cancelar" ("Fechar" once the update has ended). A timer shows what
// the worker has queued a few times a second, so the worker never waits for
// the window. When the game does not start, the failure's text takes the
// notice's place, in bold and as tall as it needs, with its buttons. The
// window follows the screen's density (DPI) and its changes: it is sized
// and its fonts made for the screen it is on.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/log/display_text.h"
#include "app/system/reserved_folder.h"
#include "app/ui/user_interface.h"
#include "app/ui/window_dpi_win32.h"
#include "app/ui/window_layout.h"
#include "app/update/transfer_progress.h"
#include "rsync/base/cancel.h"
#include "rsync/base/utf16.h"

namespace launcher {

namespace {

const int kDialogId = 105;
const int kIconId = 104;
const int kNoticeId = 1005;
const int kLogBoxId = 1006;
const int kHeadingId = 1007;
const int kBarId = 1008;
const int kDetailId = 1009;
const int kCancelButtonId = 2;
const int kOpenLogFolderId = 1010;
const int kRepairId = 1011;
const int kLogLabelId = 1012;
// Posted by the worker when it has finished.
const int kFinishedCommand = 255;
const UINT_PTR kRefreshTimer = 1;
const int kBarRange = 1000;
// The smallest window, in dialog units: the whole notice, and a few lines
// of log above the progress.
const int kMinWidth = 285;
const int kMinLogHeight = 40;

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
  // Creates the dialog, titled title, still hidden; false when there is
  // none, with the system's error code in error.
  bool create(const std::string& title, DWORD& error) {
    window_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialogId), nullptr,
                                 &WindowInterface::dialogProc, reinterpret_cast<LPARAM>(this));
    error = window_ == nullptr ? GetLastError() : 0;
    if (window_ != nullptr) SetWindowTextW(window_, wide(title).c_str());
    return window_ != nullptr;
  }

  ~WindowInterface() override {
    // The job's state may be gone by now: WM_DESTROY must not look at it.
    state_ = nullptr;
    DestroyWindow(window_);
    if (boldFont_ != nullptr) DeleteObject(boldFont_);
    if (font_ != nullptr) DeleteObject(font_);
  }

  void show(UpdateState& state) override {
    state_ = &state;
    HWND window = window_;
    // Posted after every line the worker has queued, and the window takes
    // the queue once more when it arrives.
    state.notifyFinished = [window] { PostMessageW(window, WM_COMMAND, MAKEWPARAM(kFinishedCommand, 0), 0); };
    ShowWindow(window_, SW_SHOWDEFAULT);
    shown_ = true;
    SetTimer(window_, kRefreshTimer, kRefreshMilliseconds, nullptr);
  }

  void runUntilFinished() override { runLoop(); }

  void showError(const std::string& caption, const std::string& text) override {
    MessageBoxW(shown_ ? window_ : nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | MB_ICONERROR);
  }

  FailureChoice showFailure(const std::string& caption, const std::string& text, const std::string& logFolder,
                            bool offerRepair) override {
    if (!shown_) {
      showError(caption, text);
      return FailureChoice::kClose;
    }
    ended(window_);
    refresh(window_);
    logFolder_ = logFolder;
    HWND notice = GetDlgItem(window_, kNoticeId);
    if (boldFont_ == nullptr) boldFont_ = makeBold(reinterpret_cast<HFONT>(SendMessageW(notice, WM_GETFONT, 0, 0)));
    if (boldFont_ != nullptr) SendMessageW(notice, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), FALSE);
    SetWindowTextW(notice, withEditLineBreaks(wide(caption + "\n" + text)).c_str());
    ShowWindow(GetDlgItem(window_, kOpenLogFolderId), SW_SHOW);
    if (offerRepair) ShowWindow(GetDlgItem(window_, kRepairId), SW_SHOW);
    failing_ = true;
    layOut(window_);
    // Enter closes.
    SendMessageW(window_, DM_SETDEFID, kCancelButtonId, 0);
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, kCancelButtonId)), TRUE);
    choice_ = FailureChoice::kClose;
    runLoop();
    failing_ = false;
    return choice_;
  }

  bool confirm(const std::string& caption, const std::string& question) override {
    return MessageBoxW(shown_ ? window_ : nullptr, wide(question).c_str(), wide(caption).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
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
        if (self->ended_) {
          if (self->failing_) PostQuitMessage(0);
        } else {
          self->askToCancel(window);
        }
        return TRUE;
      case WM_DESTROY:
        if (self->state_ != nullptr && self->state_->updateRunning.load() != 0) self->cancel();
        return TRUE;
      case WM_TIMER:
        if (wParam != kRefreshTimer) return FALSE;
        self->refresh(window);
        return TRUE;
      case WM_SIZE:
        self->layOut(window);
        return TRUE;
      case WM_DPICHANGED:
        self->changeDpi(window, LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return TRUE;
      case WM_GETMINMAXINFO:
        if (self->smallest_.x == 0) return FALSE;
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = self->smallest_;
        return TRUE;
      case WM_COMMAND:
        if (HIWORD(wParam) != 0) return FALSE;
        if (LOWORD(wParam) == kCancelButtonId) {
          SendMessageW(window, WM_CLOSE, 0, 0);
          return TRUE;
        }
        if (LOWORD(wParam) == kFinishedCommand) {
          // The last lines (the outcome) and the final progress are on
          // screen before the loop ends.
          self->refresh(window);
          KillTimer(window, kRefreshTimer);
          self->ended(window);
          PostQuitMessage(0);
          return TRUE;
        }
        if (LOWORD(wParam) == kOpenLogFolderId) {
          self->openLogFolder(window);
          return TRUE;
        }
        if (LOWORD(wParam) == kRepairId && self->failing_) {
          self->choice_ = FailureChoice::kRepair;
          PostQuitMessage(0);
          return TRUE;
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  // Until WM_QUIT; Tab and Enter work as in any dialog.
  void runLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (IsDialogMessageW(window_, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Nothing is left to cancel: the button closes.
  void ended(HWND window) {
    if (ended_) return;
    ended_ = true;
    SetDlgItemTextW(window, kCancelButtonId, L"Fechar");
  }

  // The launcher's own folder in the file manager; the player is told
  // where it is when that fails.
  void openLogFolder(HWND window) {
    std::wstring folder;
    rsync::utf8ToUtf16(logFolder_, folder);
    auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(window, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return;
    showError("Pasta do log", "Não foi possível abrir a pasta do log. Ela fica em:\n" + logFolder_);
  }

  static HFONT makeBold(HFONT font) {
    LOGFONTW look{};
    if (font == nullptr || GetObjectW(font, sizeof look, &look) == 0) return nullptr;
    look.lfWeight = FW_BOLD;
    return CreateFontIndirectW(&look);
  }

  // The notice's height for its text at width (the failure's text may need
  // more lines than the notice had).
  LONG noticeHeight(HWND window, LONG width, LONG least) {
    HWND notice = GetDlgItem(window, kNoticeId);
    std::wstring text = windowText(notice);
    HDC context = GetDC(notice);
    HGDIOBJ previous = SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(notice, WM_GETFONT, 0, 0)));
    RECT measured{0, 0, width, 0};
    DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &measured,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(context, previous);
    ReleaseDC(notice, context);
    return std::max(least, measured.bottom);
  }

  static std::wstring windowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
  }

  // The controls' places and sizes, and the fonts, for the new DPI; the
  // window takes the place the system suggests.
  void changeDpi(HWND window, int dpi, const RECT& suggested) {
    if (dpi <= 0 || dpi == dpi_ || client_.right == 0) return;
    for (Placed& placed : placed_) scaleRect(placed.rect, dpi_, dpi);
    scaleRect(client_, dpi_, dpi);
    smallest_.x = scaledForDpi(smallest_.x, dpi_, dpi);
    smallest_.y = scaledForDpi(smallest_.y, dpi_, dpi);
    dpi_ = dpi;
    HFONT font = fontForDpi(templateFont_, templateDpi_, dpi);
    if (font != nullptr) {
      for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      }
      if (font_ != nullptr) DeleteObject(font_);
      font_ = font;
      // A font is deleted once no control uses it.
      if (boldFont_ != nullptr) {
        HFONT bold = makeBold(font_);
        if (failing_ && bold != nullptr) {
          SendDlgItemMessageW(window, kNoticeId, WM_SETFONT, reinterpret_cast<WPARAM>(bold), FALSE);
        }
        DeleteObject(boldFont_);
        boldFont_ = bold;
      }
    }
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // The same size sends no WM_SIZE.
    layOut(window);
  }

  void initialize(HWND window) {
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
    if (icon != nullptr) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    // No limit on the log's length (the lines it keeps are bounded).
    SendDlgItemMessageW(window, kLogBoxId, EM_LIMITTEXT, 0, 0);
    SendDlgItemMessageW(window, kBarId, PBM_SETRANGE32, 0, kBarRange);
    rememberLayout(window);
    dpi_ = templateDpi_ = dpiOf(window);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (font == nullptr || GetObjectW(font, sizeof templateFont_, &templateFont_) == 0) {
      SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof templateFont_, &templateFont_, 0);
    }
    takeOverDpiChanges(window);
    centerWindow(window);
  }

  // The controls as the resources place them, for the window's size then.
  void rememberLayout(HWND window) {
    GetClientRect(window, &client_);
    for (Placed& placed : placed_) {
      HWND control = GetDlgItem(window, placed.id);
      GetWindowRect(control, &placed.rect);
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&placed.rect), 2);
    }
    RECT frame;
    GetWindowRect(window, &frame);
    RECT units{0, 0, kMinWidth, kMinLogHeight};
    MapDialogRect(window, &units);
    const RECT& log = placed_[kPlacedLog].rect;
    int height = frame.bottom - frame.top;
    smallest_.x = std::min<LONG>(frame.right - frame.left,
                                 units.right + (frame.right - frame.left) - (client_.right - client_.left));
    smallest_.y = height - std::max<LONG>(0, (log.bottom - log.top) - units.bottom);
  }

  // The log takes what the window gains or loses, less what the failure's
  // text needs beyond the notice's height; the rest keeps its height at the
  // bottom, and the widths follow the window. The amounts end before the
  // first button shown.
  void layOut(HWND window) {
    if (client_.right == 0) return;
    RECT now;
    GetClientRect(window, &now);
    int dx = (now.right - now.left) - (client_.right - client_.left);
    int dy = (now.bottom - now.top) - (client_.bottom - client_.top);
    LONG buttonsLeft = LONG_MAX;
    for (const Placed& placed : placed_) {
      bool button = placed.id == kCancelButtonId || placed.id == kOpenLogFolderId || placed.id == kRepairId;
      if (button && IsWindowVisible(GetDlgItem(window, placed.id))) {
        buttonsLeft = std::min(buttonsLeft, placed.rect.left + dx);
      }
    }
    LONG extra = 0;
    for (const Placed& placed : placed_) {
      RECT r = placed.rect;
      if (placed.id == kLogLabelId) {
        r.right += dx;
        OffsetRect(&r, 0, extra);
      } else if (placed.id == kNoticeId) {
        r.right += dx;
        if (failing_) {
          LONG least = r.bottom - r.top;
          extra = noticeHeight(window, std::max<LONG>(1, r.right - r.left), least) - least;
          r.bottom += extra;
        }
      } else if (placed.id == kLogBoxId) {
        r.top += extra;
        r.right += dx;
        r.bottom = std::max(r.top, r.bottom + dy);
      } else if (placed.id == kCancelButtonId || placed.id == kOpenLogFolderId || placed.id == kRepairId) {
        OffsetRect(&r, dx, dy);
      } else if (placed.id == kDetailId) {
        r.right = std::min(r.right + dx, buttonsLeft - (placed_[kPlacedCancel].rect.left - placed.rect.right));
        OffsetRect(&r, 0, dy);
      } else {
        r.right += dx;
        OffsetRect(&r, 0, dy);
      }
      MoveWindow(GetDlgItem(window, placed.id), r.left, r.top, std::max<LONG>(0, r.right - r.left),
                 std::max<LONG>(0, r.bottom - r.top), FALSE);
    }
    // All of it, children too: the transparent log box shows what was
    // beneath it otherwise.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }

  // "Cancelar" and closing the window both ask; nothing closes the window.
  void askToCancel(HWND window) {
    if (state_ == nullptr || state_->updateRunning.load() == 0) return;
    int answer = MessageBoxW(window, L"Gostaria de cancelar a atualização em progresso?", L"Cancelar atualização",
                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    // A "Sim" given after the job has ended has nothing to cancel and must
    // not keep the game from starting.
    if (answer == IDYES && state_->updateRunning.load() != 0) cancel();
  }

  void cancel() {
    rsync::cancelRequested = 1;
    state_->startGameOnExit = 0;
  }

  // What has come since the last refresh: the lines in one insertion, and
  // the progress.
  void refresh(HWND window) {
    if (state_ == nullptr) return;
    showLines(window, lines_.takeAll());
    ProgressView view = display_.update(state_->progress.snapshot(), std::chrono::steady_clock::now());
    setText(window, kHeadingId, heading_, view.heading);
    setText(window, kDetailId, detail_, view.detail);
    if (view.fraction >= 0) {
      auto position = static_cast<int>(std::clamp(view.fraction, 0.0, 1.0) * kBarRange + 0.5);
      SendDlgItemMessageW(window, kBarId, PBM_SETPOS, position, 0);
    }
  }

  // Only a change is drawn again.
  static void setText(HWND window, int id, std::wstring& shown, const std::string& text) {
    std::wstring now = wide(text);
    if (now == shown) return;
    shown = now;
    SetDlgItemTextW(window, id, shown.c_str());
  }

  void showLines(HWND window, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::wstring text;
    for (size_t i = firstLineToShow(lines); i < lines.size(); ++i) {
      if (hasText_ || !text.empty()) text += L"\r\n";
      text += withEditLineBreaks(wide(lines[i]));
    }
    hasText_ = true;
    HWND box = GetDlgItem(window, kLogBoxId);
    // Follow the log unless the player has scrolled up to read; then the
    // lines and the selection stay where they were.
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_ALL;
    bool atEnd = !GetScrollInfo(box, SB_VERT, &scroll) ||
                 scroll.nPos + static_cast<int>(std::max<UINT>(scroll.nPage, 1)) > scroll.nMax;
    auto firstVisible = static_cast<LONG_PTR>(SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0));
    DWORD selectionStart = 0, selectionEnd = 0;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&selectionStart), reinterpret_cast<LPARAM>(&selectionEnd));

    int length = GetWindowTextLengthW(box);
    SendMessageW(box, EM_SETSEL, length, length);
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // The oldest lines leave the box. The box wraps long lines, so its own
    // line count is of rows on the screen: the lines are counted in its text.
    std::wstring shown = windowText(box);
    size_t lineCount = 1;
    for (size_t at = 0; (at = shown.find(L"\r\n", at)) != std::wstring::npos; at += 2) ++lineCount;
    LONG_PTR extra = 0;
    DWORD removed = 0;
    if (lineCount > kLogBoxLines) {
      size_t at = 0;
      for (size_t line = 0; line < lineCount - kLogBoxLines; ++line) at = shown.find(L"\r\n", at) + 2;
      removed = static_cast<DWORD>(at);
      extra = static_cast<LONG_PTR>(SendMessageW(box, EM_LINEFROMCHAR, removed, 0));
      SendMessageW(box, EM_SETSEL, 0, removed);
      SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    if (atEnd) {
      length = GetWindowTextLengthW(box);
      SendMessageW(box, EM_SETSEL, length, length);
      SendMessageW(box, EM_SCROLLCARET, 0, 0);
    } else {
      SendMessageW(box, EM_SETSEL, selectionStart > removed ? selectionStart - removed : 0,
                   selectionEnd > removed ? selectionEnd - removed : 0);
      LONG_PTR wanted = std::max<LONG_PTR>(0, firstVisible - extra);
      auto current = static_cast<LONG_PTR>(SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0));
      SendMessageW(box, EM_LINESCROLL, 0, wanted - current);
    }
    // A transparent edit box does not repaint what it scrolls in (seen
    // under Wine: the same line repeated), so all of it is repainted.
    InvalidateRect(box, nullptr, TRUE);
  }

  HWND window_ = nullptr;
  UpdateState* state_ = nullptr;
  bool shown_ = false;
  bool hasText_ = false;
  bool ended_ = false;
  bool failing_ = false;
  FailureChoice choice_ = FailureChoice::kClose;
  std::string logFolder_;
  HFONT boldFont_ = nullptr;
  // The controls' font made for a DPI other than the one the dialog was made
  // at, and what that was.
  HFONT font_ = nullptr;
  LOGFONTW templateFont_{};
  int templateDpi_ = USER_DEFAULT_SCREEN_DPI;
  int dpi_ = USER_DEFAULT_SCREEN_DPI;
  ProgressDisplay display_;
  std::wstring heading_;
  std::wstring detail_;
  // Where the resources put the controls, in the client area then.
  struct Placed {
    int id;
    RECT rect;
  };
  // The notice first: the label's and the log's places follow from its
  // height.
  Placed placed_[9] = {{kNoticeId, {}}, {kLogLabelId, {}},     {kLogBoxId, {}},        {kHeadingId, {}}, {kBarId, {}},
                       {kDetailId, {}}, {kCancelButtonId, {}}, {kOpenLogFolderId, {}}, {kRepairId, {}}};
  static constexpr int kPlacedLog = 2;
  static constexpr int kPlacedCancel = 6;
  RECT client_{};
  POINT smallest_{};
};

// A program without a console has nowhere else to say it: the player reads
// why there is no window and what follows, then the update goes on without
// it.
void explainMissingWindow(const std::string& title, DWORD error) {
  char code[16];
  std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(error));
  std::string text = std::string("Não foi possível abrir a janela do Launcher (código ") + code +
                     ").\n\nO Launcher vai atualizar o jogo sem mostrar o andamento e, se tudo der certo, "
                     "iniciá-lo ao final. Se o jogo não abrir, veja o que aconteceu no arquivo launcher.log, na "
                     "pasta " +
                     kReservedFolder + " dentro da pasta do jogo, ou instale o Launcher novamente.";
  MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace

std::unique_ptr<UserInterface> createWindowInterface(int*, char***, const std::string& title) {
  InitCommonControls();
  auto window = std::make_unique<WindowInterface>();
  DWORD error = 0;
  if (window->create(title, error)) return window;
  explainMissingWindow(title, error);
  return nullptr;
}

}  // namespace launcher
