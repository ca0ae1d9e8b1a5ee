/*
 * Computes window placement and density scaling in integer arithmetic.
 */
#include "app/ui/window_layout.h"

#include <cstdint>

namespace launcher {

void centeredPosition(int width, int height, int screenWidth, int screenHeight, int& x, int& y) {
  x = screenWidth / 2 - width / 2;
  y = screenHeight / 2 - height / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // Comes after the clamp to 0 and overrides it: width 1000 on a screen of 800 gives -200.
  if (x + width > screenWidth) x = screenWidth - width;
  if (y + height > screenHeight) y = screenHeight - height;
}

int scaledForDpi(int pixels, int fromDpi, int toDpi) {
  if (fromDpi <= 0 || toDpi <= 0) return pixels;
  int64_t product = static_cast<int64_t>(pixels) * toDpi;
  int64_t half = fromDpi / 2;
  // Division truncates toward zero, so half takes the product's sign: -13 from 96 to 144 gives
  // -1920 / 96 = -20.
  return static_cast<int>(product >= 0 ? (product + half) / fromDpi : (product - half) / fromDpi);
}

}  // namespace launcher
