// The launcher's log file: where it lives, what a line holds, how runs
// rotate and its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "app/log/log_file.h"
#include "tests/support/test_util.h"

namespace {

using launcher::LogFile;
using testing_util::ScopedTempDir;

rsync::LogLine line(const std::string& text, int32_t level = rsync::LOG_INFO,
                    rsync::LogKind kind = rsync::LogKind::kMessage) {
  return rsync::LogLine{"RSYNC_DOWNLOAD", level, kind, text};
}

// The expected numbers need kRunsKept to be 5: the loop makes runs 0 to 6, the newest file holds
// run 6, age 4 holds run 2, and runs 0 and 1 are gone.
TEST(LogFileTest, EachRecordIsOneStampedLineAndTheLastRunsAreKept) {
  ScopedTempDir game;
  for (int run = 0; run < LogFile::kRunsKept + 2; ++run) {
    // One LogFile per pass, so the destructor ends each run before the next open() moves the older
    // files on by one.
    LogFile log;
    ASSERT_TRUE(log.open(game.path()));
    log.write(line("execução " + std::to_string(run)));
    // \r and \n each turn into a space, hence the two spaces in the pattern, and the record stays
    // on one line.
    log.write(line("Falha:\r\nsem rede", rsync::LOG_FATAL));
  }
  std::string newest = testing_util::readFile(game / LogFile::nameOfRun(0));
  EXPECT_TRUE(std::regex_match(newest, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} 2 RSYNC_DOWNLOAD "
                                                  "execução 6\n"
                                                  "[-0-9 :.]{23} 5 RSYNC_DOWNLOAD Falha:  sem rede\n")))
      << newest;
  for (int age = 1; age < LogFile::kRunsKept; ++age) {
    std::string older = testing_util::readFile(game / LogFile::nameOfRun(age));
    EXPECT_NE(older.find("execução " + std::to_string(6 - age)), std::string::npos) << older;
  }
  EXPECT_FALSE(testing_util::exists(game / ".morvenly/launcher.5.log"));
  EXPECT_EQ(LogFile::nameOfRun(0), ".morvenly/launcher.log");
}

TEST(LogFileTest, ALongRunDropsProgressFirstThenAllButErrorsAndSaysHowMany) {
  ScopedTempDir game;
  {
    // The block ends the LogFile's life, which puts everything on disk, the omitted count
    // included, before the file is read.
    LogFile log;
    ASSERT_TRUE(log.open(game.path()));
    std::string text(1000, 'x');
    // Each line takes 1042 bytes: 23 of stamp, 19 of level, code, spaces and newline, 1000 of
    // text. So 5000 progress records and 6000 messages come to about 11.5 MB, over the 8 MB bound.
    for (int i = 0; i < 5000; ++i) log.write(line(text, rsync::LOG_INFO, rsync::LogKind::kProgress));
    log.write(line("depois do limite de progresso"));
    for (int i = 0; i < 6000; ++i) log.write(line(text));
    log.write(line("informação perdida"));
    // Errors may still use the last kErrorRoom bytes, which are closed to the message just before.
    log.write(line("erro mantido", rsync::LOG_ERROR));
  }
  std::string text = testing_util::readFile(game / LogFile::nameOfRun(0));
  EXPECT_LE(static_cast<int64_t>(text.size()), LogFile::kMaxBytes + 4096);
  EXPECT_NE(text.find("depois do limite de progresso"), std::string::npos);
  EXPECT_EQ(text.find("informação perdida"), std::string::npos);
  EXPECT_NE(text.find("erro mantido"), std::string::npos);
  EXPECT_NE(text.find(" registro(s) omitido(s)"), std::string::npos);
}

TEST(LogFileTest, AFloodOfErrorsStopsAtTheHardCapAndTheFileEndsWithTheOmittedCount) {
  ScopedTempDir game;
  {
    LogFile log;
    ASSERT_TRUE(log.open(game.path()));
    std::string text(1000, 'e');
    for (int i = 0; i < 50000; ++i) log.write(line(text, rsync::LOG_ERROR));
  }
  std::string text = testing_util::readFile(game / LogFile::nameOfRun(0));
  EXPECT_LE(static_cast<int64_t>(text.size()), LogFile::kMaxBytes);
  EXPECT_GT(static_cast<int64_t>(text.size()), LogFile::kMaxBytes - LogFile::kErrorRoom);
  // The search starts before the final newline, so it finds the one that ends the line before the
  // last.
  size_t last = text.rfind('\n', text.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_TRUE(std::regex_match(text.substr(last + 1),
                               std::regex("[-0-9 :.]{23} \\d+ registro\\(s\\) omitido\\(s\\): o limite de 8 MB.*\n")))
      << text.substr(last + 1);
}

TEST(LogFileTest, ProgressCountsStopAtTheirOwnLimitWhileOtherRecordsStillGoIn) {
  ScopedTempDir game;
  {
    LogFile log;
    ASSERT_TRUE(log.open(game.path()));
    std::string text(1000, 'p');
    for (int i = 0; i < 9000; ++i) log.write(line(text, rsync::LOG_INFO, rsync::LogKind::kProgress));
    log.write(line("depois do limite de progresso"));
  }
  std::string text = testing_util::readFile(game / LogFile::nameOfRun(0));
  size_t after = text.find("depois do limite de progresso");
  ASSERT_NE(after, std::string::npos);
  // The marker's line starts here, so this offset equals the bytes of progress written before it.
  size_t progress = text.rfind('\n', after) + 1;
  EXPECT_LE(static_cast<int64_t>(progress), LogFile::kProgressBytes);
  // A 1042-byte line that does not fit leaves less than its own size unused; 2000 allows for that.
  EXPECT_GT(static_cast<int64_t>(progress), LogFile::kProgressBytes - 2000);
}

TEST(LogFileTest, AHugeRecordKeepsItsBeginningAndLeavesRoomForTheOthers) {
  ScopedTempDir game;
  {
    LogFile log;
    ASSERT_TRUE(log.open(game.path()));
    for (int i = 0; i < 3; ++i) log.write(line(std::string(LogFile::kMaxBytes, 'h')));
    log.write(line(std::string(LogFile::kMaxBytes, 'e'), rsync::LOG_FATAL));
    log.write(line("ainda registrado"));
  }
  std::string text = testing_util::readFile(game / LogFile::nameOfRun(0));
  // Four records are cut to kMaxRecordBytes each, so five times that leaves room for stamps, marks
  // and the short last line.
  EXPECT_LT(text.size(), 5 * LogFile::kMaxRecordBytes);
  EXPECT_NE(text.find(std::string(LogFile::kMaxRecordBytes, 'h') + " [...]\n"), std::string::npos);
  EXPECT_NE(text.find(" 5 RSYNC_DOWNLOAD " + std::string(LogFile::kMaxRecordBytes, 'e') + " [...]\n"),
            std::string::npos);
  EXPECT_NE(text.find("ainda registrado\n"), std::string::npos);
}

TEST(LogFileTest, ControlCharactersOfARecordBecomeReplacementCharactersOnItsOneLine) {
  ScopedTempDir game;
  {
    LogFile log;
    ASSERT_TRUE(log.open(game.path()));
    // The literal is split after \x9B so that the 1 is not read as part of the escape.
    log.write(
        line("Ignorado '\x1B]0;t\x07\x1B[2Jnome\xC2\x9B"
             "1m': ação\r\nfim\rx"));
  }
  std::string text = testing_util::readFile(game / LogFile::nameOfRun(0));
  const std::string r = "\xEF\xBF\xBD";
  // Offset 24 skips the 23-character stamp and its space. \xC2\x9B is one character and gives one
  // replacement; \r\n gives two spaces, the lone \r one.
  EXPECT_EQ(text.substr(24), "2 RSYNC_DOWNLOAD Ignorado '" + r + "]0;t" + r + r + "[2Jnome" + r + "1m': ação  fim x\n");
}

TEST(LogFileTest, AFolderThatCannotTakeTheLogLeavesTheLauncherWithoutOne) {
  ScopedTempDir game;
  testing_util::writeFile(game / ".morvenly", "a file where the folder should be");
  LogFile log;
  testing_util::CapturedLog captured;
  EXPECT_FALSE(log.open(game.path()));
  ASSERT_EQ(captured.lines.size(), 1u);
  EXPECT_NE(captured.lines[0].find(".morvenly/launcher.log"), std::string::npos) << captured.lines[0];
  // After a failed open(), write() and close() must do nothing, and the plain file in the way
  // keeps its text.
  log.write(line("nada"));
  log.close();
  EXPECT_EQ(testing_util::readFile(game / ".morvenly"), "a file where the folder should be");
}

}  // namespace

// A run that is killed loses at most the last second: an error is on disk
// at once, and any other record soon after even when nothing follows it.
TEST(LogFileTest, ErrorsAreOnDiskAtOnceAndTheRestWithoutWaitingForTheNextRecord) {
  ScopedTempDir game;
  LogFile log;
  ASSERT_TRUE(log.open(game.path()));
  log.write(line("Launcher 1.0.0"));
  log.write(line("Falha ao conectar", rsync::LOG_ERROR));
  // The log is still open here, so the read sees just what has already been flushed.
  EXPECT_NE(testing_util::readFile(game / LogFile::nameOfRun(0)).find("Falha ao conectar"), std::string::npos);
  log.write(line("Conectando ao servidor de arquivos..."));
  bool written = false;
  // Nothing is logged after that record, so no later write can push it out. The loop waits up to
  // 100 times 100 ms, 10 s, and stops once the text is there.
  for (int i = 0; i < 100 && !written; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    written = testing_util::readFile(game / LogFile::nameOfRun(0)).find("Conectando") != std::string::npos;
  }
  EXPECT_TRUE(written);
  log.close();
}
