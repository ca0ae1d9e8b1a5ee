// Where the window goes on the screen.
#include <gtest/gtest.h>

#include "app/ui/window_layout.h"

TEST(WindowLayoutTest, CentersAndKeepsTheWindowOnScreen) {
  int x = 0, y = 0;
  launcher::centeredPosition(450, 240, 1920, 1080, x, y);
  EXPECT_EQ(x, 735);
  EXPECT_EQ(y, 420);
  launcher::centeredPosition(451, 241, 1000, 800, x, y);
  EXPECT_EQ(x, 500 - 225);
  EXPECT_EQ(y, 400 - 120);
  // Larger than the screen: right and bottom edges meet the screen's.
  launcher::centeredPosition(800, 700, 640, 480, x, y);
  EXPECT_EQ(x, -160);
  EXPECT_EQ(y, -220);
}
