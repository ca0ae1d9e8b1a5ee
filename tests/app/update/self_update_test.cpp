// The end of an update that replaced the launcher: the new copy runs only
// when everything went well; in every other case the previous copy is back
// in place, so the launcher in the folder always starts.
#include <gtest/gtest.h>

#include <vector>

#include "app/system/own_program.h"
#include "app/update/self_update.h"
#include "tests/support/test_util.h"

namespace {

struct Case {
  const char* what;
  launcher::UpdateEnd end;
  bool newIsExecutable;
  bool startWorks;
  bool runsNew;
};

const Case kCases[] = {
    {"all well", {true, false, false}, true, true, true},
    {"update failed", {false, false, false}, true, true, false},
    {"content refused", {true, true, false}, true, true, false},
    {"cancelled", {true, false, true}, true, true, false},
#ifndef _WIN32
    // Windows starts any file by its name.
    {"new copy not executable", {true, false, false}, false, true, false},
#endif
    {"new copy cannot start", {true, false, false}, true, false, false},
};

TEST(SelfUpdateTest, OnlyAnUpdateThatWentWellRunsTheNewLauncherOtherwiseThePreviousOneIsBackInPlace) {
  for (const Case& c : kCases) {
    testing_util::ScopedTempDir dir;
    testing_util::makeDirectories(dir / ".morvenly");
    testing_util::writeFile(dir / ".morvenly/previous-launcher", "old");
    testing_util::setExecutable(dir / ".morvenly/previous-launcher");
    testing_util::writeFile(dir / "Launcher", "new");
    if (c.newIsExecutable) testing_util::setExecutable(dir / "Launcher");
    std::unique_ptr<rsync::LocalFolder> folder = rsync::openLocalFolder(dir.path());
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> started;
    auto start = [&](const std::string& path) {
      started.push_back(path);
      return c.startWorks;
    };

    EXPECT_EQ(launcher::finishSelfUpdate(*folder, "Launcher", c.end, start), c.runsNew) << c.what;
    EXPECT_EQ(testing_util::readFile(dir / "Launcher"), c.runsNew ? "new" : "old") << c.what;
    EXPECT_TRUE(launcher::canStartProgram(dir / "Launcher")) << c.what;
    EXPECT_EQ(testing_util::exists(dir / ".morvenly/previous-launcher"), c.runsNew) << c.what;
    // Only a copy that may run is ever started.
    bool tried = c.end.succeeded && !c.end.contentRefused && !c.end.cancelled && c.newIsExecutable;
    EXPECT_EQ(started, tried ? std::vector<std::string>{dir / "Launcher"} : std::vector<std::string>{}) << c.what;
  }
}

}  // namespace
