// Placement of the launcher window on the screen.
#pragma once

namespace launcher {

// Centered, then kept on screen; a window larger than the screen ends with
// its right and bottom edges on the screen's (and a negative position).
void centeredPosition(int width, int height, int screenWidth, int screenHeight, int& x, int& y);

}  // namespace launcher
