// The launcher window's screen density (DPI) on Windows: the window's DPI,
// the system's own rescaling of a dialog turned off, and rectangles and
// fonts made for another DPI (the arithmetic in window_layout.h).
#pragma once

#include <windows.h>

namespace launcher {

// The window's DPI: per screen where the system has it (looked up at run
// time, as older systems lack it), the system's otherwise.
int dpiOf(HWND window);

// The layout follows a change of DPI in the window's own code alone: the
// dialog manager's own rescaling (Windows 10 1703 on) would move the
// controls that code places.
void takeOverDpiChanges(HWND window);

// Each edge of rect, pixels at from DPI, at to DPI.
void scaleRect(RECT& rect, int from, int to);

// A new font: look, made at fromDpi, with its height and width at toDpi;
// null when the system makes none. The caller deletes it.
HFONT fontForDpi(const LOGFONTW& look, int fromDpi, int toDpi);

}  // namespace launcher
