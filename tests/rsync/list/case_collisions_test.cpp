// Names that a case-blind folder takes as one: the first is kept, the rest
// (and everything below a skipped folder) skipped. The rule runs here with
// an ASCII fold, so it is checked on every system.
#include <gtest/gtest.h>

#include <algorithm>

#include "rsync/fs/system_names.h"
#include "rsync/list/case_collisions.h"
#include "tests/support/test_util.h"

namespace {

std::string asciiUpper(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

rsync::FileList sortedList(const std::vector<std::string>& names) {
  rsync::FileList list{{"./", 0, 0, 0x4000, std::nullopt}};
  for (const std::string& name : names) {
    list.push_back({name, 0, 0, name.ends_with('/') ? 0x41EDu : 0x81A4u, std::nullopt});
  }
  std::sort(list.begin() + 1, list.end(), rsync::remoteOrderLess);
  return list;
}

}  // namespace

TEST(CaseCollisionsTest, TheFirstNameIsKeptAndASkippedFolderTakesItsContentsAlong) {
  testing_util::CapturedLog log;
  struct Case {
    std::string name;
    bool skipped;
  } cases[] = {
      {"A.txt", false},
      {"a.txt", true},
      {"Dir/", false},
      {"Dir/x", false},
      {"dir/", true},
      {"dir/x", true},
      {"dir/only-here", true},  // no twin, but its folder is skipped
      {"dIR/deep/y", true},     // no entry of its own for "dIR/"
      {"f", false},
      {"F/", true},  // a folder where a file has the name
      {"F/z", true},
      {".morvenly/", false},         // the reserved folder: passed over elsewhere
      {".Morvenly/settings", true},  // would land in the reserved folder
      {"same", false},
      {"a/../A.TXT", false},  // refused anyway: takes no place
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  rsync::FileList list = sortedList(names);
  std::vector<bool> skipped = rsync::findCaseCollisions(list, testing_util::kReservedFolder, asciiUpper);
  ASSERT_EQ(skipped.size(), list.size());
  EXPECT_FALSE(skipped[0]);
  for (const Case& c : cases) {
    auto at = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.name == c.name; });
    EXPECT_EQ(skipped[static_cast<size_t>(at - list.begin())], c.skipped) << c.name;
  }
  auto line = [](const std::string& name) {
    return "Ignorado arquivo '" + name + "' pois difere de outro apenas em maiúsculas e minúsculas";
  };
  // One line per skipped name, none for what goes along with its folder.
  std::vector<std::string> expected{line(".Morvenly/settings"), line("dIR/deep/y"), line("F/"), line("a.txt"),
                                    line("dir/")};
  std::vector<std::string> lines = log.lines;
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST(CaseCollisionsTest, NothingIsSkippedWhereTheSystemKeepsCase) {
  rsync::FileList list = sortedList({"a", "A", "b/", "B/", "B/x"});
  std::vector<bool> skipped = rsync::findCaseCollisions(list, testing_util::kReservedFolder);
  EXPECT_EQ(std::count(skipped.begin(), skipped.end(), true), rsync::namesIgnoreCase() ? 2 : 0);
}
