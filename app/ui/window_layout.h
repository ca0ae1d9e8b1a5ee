// Placement of the launcher window on the screen, and its pixel sizes at
// another screen density.
#pragma once

namespace launcher {

// Centered, then kept on screen; a window larger than the screen ends with
// its right and bottom edges on the screen's (and a negative position).
void centeredPosition(int width, int height, int screenWidth, int screenHeight, int& x, int& y);

// A length or position of pixels at fromDpi (dots per inch; 96 is 100%)
// at toDpi, rounded to the nearest pixel, halves away from zero (a font's
// negative height too). Scaling both edges of a control, not its size,
// keeps neighbours touching. A DPI of 0 or less leaves pixels as it is.
int scaledForDpi(int pixels, int fromDpi, int toDpi);

}  // namespace launcher
