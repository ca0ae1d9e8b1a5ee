#include "app/ui/window_layout.h"

namespace launcher {

void centeredPosition(int width, int height, int screenWidth, int screenHeight, int& x, int& y) {
  x = screenWidth / 2 - width / 2;
  y = screenHeight / 2 - height / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x + width > screenWidth) x = screenWidth - width;
  if (y + height > screenHeight) y = screenHeight - height;
}

}  // namespace launcher
