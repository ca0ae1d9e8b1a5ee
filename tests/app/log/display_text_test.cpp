// What a server sends, made safe to show in the window, the console and
// the log.
#include <gtest/gtest.h>

#include <string>

#include "app/log/display_text.h"

TEST(DisplayTextTest, InvalidUtf8BecomesReplacementCharactersAndLineBreaksArePlain) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::pair<std::string, std::string> cases[] = {
      {"Atualizando ação/日本/😀", "Atualizando ação/日本/😀"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\nc", "a" + r + "b\nc"},
      {"caf\xE9.txt", "caf" + r + ".txt"},      // Latin-1
      {"\x80\xBF", r + r},                      // lone continuation bytes
      {"\xC0\xAF\xC1\xBF", r + r + r + r},      // overlong two-byte forms
      {"\xE0\x80\xAF", r + r + r},              // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},              // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
      {"\xF5\xFF", r + r},                      // bytes never used
      {"\xE6\x97x", r + "x"},                   // cut short: one replacement
      {"\xF0\x9F\x98", r},                      // cut short at the end
      {std::string("a\0b", 3), "a" + r + "b"},  // GTK refuses NUL too
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(launcher::displayText(raw), shown) << raw;
  }
}

// What a server sends (names, its messages) must not drive the terminal or
// fake a line of the window.
TEST(DisplayTextTest, ControlCharactersBecomeReplacementCharactersAndLineBreaksAreKeptOrSpaces) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::string kept = "Ignorado 'ação/日本/😀.txt' (ok)\nlinha dois";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // text, shown in the window, shown on one line
      {"a\x1B[2J\x1B]0;title\x07"
       "b",
       "a" + r + "[2J" + r + "]0;title" + r + "b", "a" + r + "[2J" + r + "]0;title" + r + "b"},
      {"a\xC2\x9B"
       "31mb\xC2\x85",
       "a" + r + "31mb" + r, "a" + r + "31mb" + r},  // C1: CSI, NEL
      {"del\x7F", "del" + r, "del" + r},
      {"bell\x07", "bell" + r, "bell" + r},
      {"tab\there", "tab" + r + "here", "tab" + r + "here"},
      {"fake\r[100%] ok", "fake" + r + "[100%] ok", "fake [100%] ok"},
      {"a\r\nb\nc", "a\nb\nc", "a  b c"},
      {"\xC2\xA0\xC2\xBF\x7E", "\xC2\xA0\xC2\xBF~", "\xC2\xA0\xC2\xBF~"},  // just past the C1 range
      {kept, kept, "Ignorado 'ação/日本/😀.txt' (ok) linha dois"},
  };
  for (const auto& [raw, shown, oneLine] : cases) {
    EXPECT_EQ(launcher::displayText(raw), shown) << raw;
    EXPECT_EQ(launcher::displayText(raw, launcher::LineBreaks::kAsSpaces), oneLine) << raw;
  }
}
