// Which records reach the player's view and the log file, and how refused
// names are summed up.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app/log/launcher_log.h"
#include "app/log/log_file.h"
#include "rsync/list/file_name.h"
#include "tests/support/test_util.h"

namespace {

using launcher::LogFile;
using testing_util::ScopedTempDir;

// Keeps what the player would see.
class RecordingLines : public launcher::PlayerLines {
 public:
  // The lock lets a record arrive from another thread while a test calls shown().
  void appendLine(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // Returns a copy made under the lock, so later appends cannot disturb what a test is indexing.
  std::vector<std::string> shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(LauncherLogTest, ProgressCountsGoToTheFileButNotToThePlayer) {
  ScopedTempDir game;
  LogFile file;
  ASSERT_TRUE(file.open(game.path()));
  RecordingLines ui;
  launcher::LauncherLog log(ui, &file);
  rsync::setLogView(&log);
  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Atualizando data.qar";
  rsync::LogRecord("RSYNC_DOWNLOAD", rsync::LOG_INFO, rsync::LogKind::kProgress) << "data.qar 10/20";
  // The view set above points at a local, so it is cleared before log, ui and file go out of
  // scope.
  rsync::setLogView(nullptr);
  file.close();
  EXPECT_EQ(ui.shown(), std::vector<std::string>{"Atualizando data.qar"});
  std::string text = testing_util::readFile(game / LogFile::nameOfRun(0));
  EXPECT_NE(text.find("Atualizando data.qar\n"), std::string::npos);
  EXPECT_NE(text.find("data.qar 10/20\n"), std::string::npos);
}

TEST(LauncherLogTest, RefusedNamesAreShownUpToALimitForEachCodeAndTheRestAreCountedAtTheEnd) {
  ScopedTempDir game;
  LogFile file;
  ASSERT_TRUE(file.open(game.path()));
  RecordingLines ui;
  launcher::LauncherLog log(ui, &file);
  rsync::setLogView(&log);
  const int64_t shown = launcher::LauncherLog::kRefusedShown;
  // The byte \x01 makes each name invalid, and isValidFileName logs the refusal itself. The number
  // is appended at run time, so its digits cannot run into the hex escape.
  for (int64_t i = 0; i < shown + 7; ++i) EXPECT_FALSE(rsync::isValidFileName("ruim\x01" + std::to_string(i)));
  // Three names under a second code stay below the limit, so all are shown and no summary is due
  // for them: the limit counts per code.
  for (int i = 0; i < 3; ++i) {
    RSYNC_LOG_KIND(rsync::LOG_ERROR, "RSYNC_CONTENT", rsync::LogKind::kRefusedName) << "Ignorado 'c" << i << "'";
  }
  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "Fim da atualização";
  log.finishRun();
  rsync::setLogView(nullptr);
  file.close();

  std::vector<std::string> lines = ui.shown();
  // Indexes 0 to shown - 1 hold the first code's names, the next three the second code's, then
  // come the end line and one summary for the 7 left over.
  ASSERT_EQ(lines.size(), static_cast<size_t>(shown + 3 + 2));
  EXPECT_NE(lines[shown - 1].find("ruim\x01" + std::to_string(shown - 1) + "'"), std::string::npos) << lines[shown - 1];
  EXPECT_EQ(lines[shown], "Ignorado 'c0'");
  EXPECT_EQ(lines[shown + 3], "Fim da atualização");
  EXPECT_EQ(lines.back(), "... e mais 7 nomes recusados");

  std::string text = testing_util::readFile(game / LogFile::nameOfRun(0));
  // The file obeys the same limit but holds U+FFFD where the player's view got the raw \x01.
  EXPECT_NE(text.find("'ruim" + std::string("\xEF\xBF\xBD") + std::to_string(shown - 1) + "'"), std::string::npos);
  EXPECT_EQ(text.find("'ruim" + std::string("\xEF\xBF\xBD") + std::to_string(shown) + "'"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("Fim da atualização\n[-0-9 :.]{23} 2 RSYNC_INVALID_PATH "
                                                 "\\.\\.\\. e mais 7 nomes recusados\n$")))
      << text;
}

}  // namespace
