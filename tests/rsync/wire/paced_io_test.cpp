// The transport that paces what the server sends.
#include <gtest/gtest.h>

#include "rsync/wire/paced_io.h"
#include "tests/support/fake_io.h"

namespace {

// Reads total bytes the way the stream does (a read, and a wait when it
// gives nothing) on a clock that only sleeps move; the seconds it took.
double secondsToRead(rsync::PacedIO& io, int64_t total, int32_t piece, int64_t& now) {
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  int64_t start = now;
  for (int64_t got = 0; got < total;) {
    int32_t n = io.read(buffer.data(), piece);
    if (n == 0) {
      io.waitReadable(100);
      now += 10;  // the work between two waits
    }
    got += n;
  }
  return static_cast<double>(now - start) / 1e6;
}

TEST(PacedIOTest, TheAverageRateStaysAtTheLimit) {
  for (int64_t rate : {int64_t{64} * 1024, int64_t{1024} * 1024}) {
    testing_util::FakeIO server;
    server.addInput(std::string(static_cast<size_t>(rate * 8), 'x'));
    int64_t now = 0;
    rsync::PacedIO paced(
        &server, rate, [&] { return now; }, [&](int64_t us) { now += us; });
    double seconds = secondsToRead(paced, rate * 8, 65536, now);
    EXPECT_GT(seconds, 8 * 0.9) << rate;
    EXPECT_LT(seconds, 8 * 1.1) << rate;
  }
}

// A pause of the server gives no credit beyond a tenth of a second's worth.
TEST(PacedIOTest, IdleTimeDoesNotBuildABurst) {
  testing_util::FakeIO server;
  const int64_t rate = 100000;
  server.addInput(std::string(200000, 'x'));
  int64_t now = 0;
  rsync::PacedIO paced(
      &server, rate, [&] { return now; }, [&](int64_t us) { now += us; });
  now += 60 * 1000000;  // a minute with nothing to read
  std::vector<uint8_t> buffer(200000);
  EXPECT_EQ(paced.read(buffer.data(), 200000), 10000);
  EXPECT_EQ(paced.read(buffer.data(), 200000), 0);
  EXPECT_FALSE(paced.waitReadable(100));
  EXPECT_GT(now, 60 * 1000000);  // it waited for the budget
}

// After a pause in the middle of a transfer, the credit is still one burst,
// and a read waits until a chunk of budget is there rather than taking
// crumbs.
TEST(PacedIOTest, APauseRefillsNoMoreThanABurstAndReadsWaitForAChunk) {
  testing_util::FakeIO server;
  const int64_t rate = 100000;  // a burst of 10,000 bytes, chunks of 8,192
  server.addInput(std::string(1000000, 'x'));
  int64_t now = 0;
  rsync::PacedIO paced(
      &server, rate, [&] { return now; }, [&](int64_t us) { now += us; });
  std::vector<uint8_t> buffer(1000000);
  EXPECT_EQ(paced.read(buffer.data(), 1000000), 10000);

  now += 4 * 1000000;  // four seconds without a read
  EXPECT_EQ(paced.read(buffer.data(), 1000000), 10000);

  now += 10000;  // a hundredth of a second: 1,000 bytes of budget
  EXPECT_EQ(paced.read(buffer.data(), 1000000), 0);
  EXPECT_FALSE(paced.waitReadable(100));
  EXPECT_EQ(now, 4 * 1000000 + 81920);  // it slept until 8,192 bytes were due
  EXPECT_EQ(paced.read(buffer.data(), 1000000), 8192);
}

}  // namespace
