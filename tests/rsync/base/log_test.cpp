#include <gtest/gtest.h>

#include <locale>

#include "rsync/base/log.h"
#include "tests/support/test_util.h"

using rsync::LogRecord;
using testing_util::CapturedLog;

TEST(LogTest, FirstLineHasNoSeparatorAndLaterFatalCarriesIt) {
  CapturedLog log;
  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_DOWNLOAD") << "primeira " << 1;
  try {
    RSYNC_LOG(rsync::LOG_FATAL, "RSYNC_CANCEL") << "A operação foi cancelada pelo usuário";
    FAIL() << "a fatal record must raise";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_CANCEL");
    EXPECT_EQ(e.level, 5);
    // A line was shown before this one, so the message carries the separating line break; the
    // captured line below does not.
    EXPECT_EQ(e.message, "\r\nA operação foi cancelada pelo usuário");
  }
  // Shown before raising.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "primeira 1");
  EXPECT_EQ(log.lines[1], "A operação foi cancelada pelo usuário");
}

TEST(LogTest, FatalAsVeryFirstLineHasBareMessage) {
  CapturedLog log;
  try {
    // No line comes before this one, so the exception's message has no separator.
    rsync::raiseFatal(LogRecord("STREAM_INT32", rsync::LOG_FATAL) << "Overflow " << 7);
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_EQ(e.message, "Overflow 7");
  }
}

TEST(LogTest, RecordBelowThresholdIsNotBuiltAtAll) {
  CapturedLog log;
  int formatted = 0;
  // Counts its own calls, which shows whether the macro evaluates the streamed operands of a
  // record it drops.
  auto expensive = [&] {
    ++formatted;
    return std::string("x");
  };
  RSYNC_LOG(rsync::LOG_DEBUG, "RSYNC_COMMAND") << expensive();
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(log.lines.empty());
  RSYNC_LOG(rsync::LOG_INFO, "RSYNC_SKIP") << "shown";
  EXPECT_EQ(log.lines, std::vector<std::string>{"shown"});
}

// The macro is one statement: an unbraced if takes it whole, and an else
// after it belongs to that if.
TEST(LogTest, RecordUnderAnUnbracedIfKeepsItsElse) {
  CapturedLog log;
  int elseTaken = 0;
  for (bool shown : {true, false}) {
    if (shown)
      RSYNC_LOG(rsync::LOG_INFO, "RSYNC_SKIP") << "shown";
    else
      ++elseTaken;
  }
  EXPECT_EQ(elseTaken, 1);
  EXPECT_EQ(log.lines, std::vector<std::string>{"shown"});
  // Below the threshold the else of the if is still not taken.
  if (elseTaken == 1)
    RSYNC_LOG(rsync::LOG_DEBUG, "RSYNC_COMMAND") << "hidden";
  else
    ++elseTaken;
  EXPECT_EQ(elseTaken, 1);
  EXPECT_EQ(log.lines, std::vector<std::string>{"shown"});
}

TEST(LogTest, EmittingEmptiesTheMessageAndKeepsCodeAndLevel) {
  CapturedLog log;
  LogRecord record("FILE_OPEN", rsync::LOG_ERROR);
  record << "text";
  record.emit();
  EXPECT_TRUE(record.message().empty());
  EXPECT_STREQ(record.code(), "FILE_OPEN");
  EXPECT_EQ(record.level(), 4);
  EXPECT_EQ(log.lines, std::vector<std::string>{"text"});
}

// A locale whose numbers group by three with a point, as pt_BR does.
struct PointGrouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 is a group size, and the last size repeats: 1234567 becomes
  // 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

TEST(LogTest, NumbersFollowTheProcessWideLocale) {
  CapturedLog log;
  // The new locale owns the facet and deletes it, so nothing here has to.
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new PointGrouping));
  RSYNC_LOG(rsync::LOG_INFO, "X") << int32_t{1234567} << " " << int64_t{-9876543210} << " " << uint32_t{4294967295u}
                                  << " " << true << false;
  // Put back before the check, so that a failure there cannot leave the grouping on for later
  // tests.
  std::locale::global(previous);
  EXPECT_EQ(log.lines.at(0), "1.234.567 -9.876.543.210 4.294.967.295 10");
}
