// Where the window goes on the screen.
#include <gtest/gtest.h>

#include <string>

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

// 100%, 150% and 200%, both ways: positions, odd sizes that round, and a
// font's negative height.
TEST(WindowLayoutTest, ScalesPixelsFromOneDpiToAnother) {
  struct Case {
    int pixels, from, to, expected;
  };
  const Case cases[] = {
      {100, 96, 144, 150}, {150, 144, 192, 200}, {200, 192, 96, 100},   {7, 96, 144, 11},
      {11, 144, 96, 7},    {-11, 96, 144, -17},  {-16, 96, 192, -32},   {0, 96, 192, 0},
      {265, 96, 96, 265},  {5, 0, 144, 5},       {1000, 96, 120, 1250}, {9, 192, 144, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixels) + " at " + std::to_string(c.from) + " to " + std::to_string(c.to));
    EXPECT_EQ(launcher::scaledForDpi(c.pixels, c.from, c.to), c.expected);
  }
}
