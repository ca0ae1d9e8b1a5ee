/*
 * Looks up the newer user32 calls at run time, so the program still loads on a Windows without
 * them, and scales rectangles and fonts through the same scaledForDpi.
 */
#include "app/ui/window_dpi_win32.h"

#include "app/ui/window_layout.h"

namespace launcher {

int dpiOf(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Looked up on the first call only; a null result is kept too.
  static auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr) {
    UINT dpi = getDpiForWindow(window);
    // 0 means an invalid window; the screen's DPI answers then.
    if (dpi != 0) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

void takeOverDpiChanges(HWND window) {
  using SetDialogDpiChangeBehaviorFunction = BOOL(WINAPI*)(HWND, int, int);
  auto setBehavior = reinterpret_cast<SetDialogDpiChangeBehaviorFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetDialogDpiChangeBehavior")));
  const int kDisableAll = 1;  // DDC_DISABLE_ALL
  // The mask of bits to change, then their values.
  if (setBehavior != nullptr) setBehavior(window, kDisableAll, kDisableAll);
}

void scaleRect(RECT& rect, int from, int to) {
  // Edges, not width and height, are scaled, so rectangles sharing an edge still share it.
  rect.left = scaledForDpi(rect.left, from, to);
  rect.top = scaledForDpi(rect.top, from, to);
  rect.right = scaledForDpi(rect.right, from, to);
  rect.bottom = scaledForDpi(rect.bottom, from, to);
}

HFONT fontForDpi(const LOGFONTW& look, int fromDpi, int toDpi) {
  LOGFONTW scaled = look;
  // A negative height stays negative: -12 at 96 DPI becomes -18 at 144.
  scaled.lfHeight = scaledForDpi(look.lfHeight, fromDpi, toDpi);
  scaled.lfWidth = scaledForDpi(look.lfWidth, fromDpi, toDpi);
  return CreateFontIndirectW(&scaled);
}

}  // namespace launcher
