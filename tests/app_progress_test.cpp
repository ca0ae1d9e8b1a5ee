// The player's view of an update: sizes and times in words, the progress
// that the download feeds, and the queue that carries lines to the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/log_queue.h"
#include "app/progress_text.h"
#include "app/transfer_progress.h"

namespace {

using launcher::ProgressDisplay;
using launcher::TransferProgress;
using std::chrono::milliseconds;

TEST(AppProgressTextTest, SizesSpeedsAndTimesReadAsAPlayerSaysThem) {
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 bytes"},          {1023, "1023 bytes"},         {1024, "1,0 KB"},
      {12897485, "12,3 MB"},   {350224384, "334 MB"},         {1610612736, "1,5 GB"},
      {104805171, "99,9 MB"}, {104805172, "100 MB"},   {int64_t{5} << 40, "5,0 TB"}, {-5, "0 bytes"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(launcher::formatBytes(bytes), text) << bytes;
  EXPECT_EQ(launcher::formatRate(8.2 * 1024 * 1024), "8,2 MB/s");

  const std::pair<double, const char*> left[] = {
      {0, "cerca de 5 s"},     {7, "cerca de 10 s"},   {59, "cerca de 1 min"},
      {170, "cerca de 3 min"}, {3599, "cerca de 1 h"}, {7500, "cerca de 2 h 5 min"}, {7200, "cerca de 2 h"},
  };
  for (const auto& [seconds, text] : left) EXPECT_EQ(launcher::formatTimeLeft(seconds), text) << seconds;

  const std::pair<double, const char*> taken[] = {
      {0.42, "0,4 s"}, {42.3, "42 s"}, {200, "3 min 20 s"}, {180, "3 min"}, {3900, "1 h 5 min"},
  };
  for (const auto& [seconds, text] : taken) EXPECT_EQ(launcher::formatDuration(seconds), text) << seconds;

  EXPECT_EQ(launcher::progressDetail(12897485, 1610612736, 8.2 * 1024 * 1024),
            "12,3 MB de 1,5 GB - 8,2 MB/s - cerca de 3 min");
  EXPECT_EQ(launcher::progressDetail(1024, 2048, 0), "1,0 KB de 2,0 KB");
  EXPECT_EQ(launcher::progressDetail(2048, 2048, 100), "2,0 KB de 2,0 KB");
}

TEST(AppTransferProgressTest, TheBarFollowsTheFilesAndEndsFullAlsoAfterARetry) {
  TransferProgress progress;
  ProgressDisplay display;
  auto now = std::chrono::steady_clock::now();
  progress.setStatus("Indexando diretório remoto ./");
  launcher::ProgressView view = display.update(progress.snapshot(), now);
  EXPECT_LT(view.fraction, 0);
  EXPECT_EQ(view.heading, "Indexando diretório remoto ./");
  EXPECT_EQ(view.detail, "");

  progress.toFetch(2, 3000);
  progress.fileStarted("a.bin", 1000);
  progress.fileProgress(500);
  view = display.update(progress.snapshot(), now);
  EXPECT_DOUBLE_EQ(view.fraction, 500.0 / 3000);
  EXPECT_EQ(view.heading, "a.bin");
  EXPECT_EQ(view.detail, "500 bytes de 2,9 KB");  // no speed before a second has passed

  // A server whose file grew since the list: the bar never passes the file.
  progress.fileProgress(5000);
  EXPECT_EQ(progress.snapshot().bytesDone, 1000);
  progress.fileFinished(false);
  // The retry is announced with its own size.
  progress.fileStarted("b.bin", 2000);
  progress.fileProgress(2000);
  progress.fileFinished(true);
  progress.toFetch(1, 1000);
  progress.fileStarted("a.bin", 1000);
  // Blocks matched from the local copy move the bar like data.
  progress.fileProgress(1000);
  view = display.update(progress.snapshot(), now + milliseconds(2000));
  EXPECT_DOUBLE_EQ(view.fraction, 1.0);
  progress.fileFinished(true);
  launcher::ProgressSnapshot end = progress.snapshot();
  EXPECT_EQ(end.bytesDone, 4000);
  EXPECT_EQ(end.bytesTotal, 4000);
  EXPECT_EQ(end.filesDone, 3);
  EXPECT_EQ(end.file, "");
}

TEST(AppTransferProgressTest, AnUpdateWithNothingToFetchEndsWithAFullBar) {
  TransferProgress progress;
  ProgressDisplay display;
  auto now = std::chrono::steady_clock::now();
  progress.setStatus("Transferência iniciada...");
  EXPECT_LT(display.update(progress.snapshot(), now).fraction, 0);
  progress.setStatus("Nenhum arquivo atualizado em 0,1 s; recebidos 695 bytes do servidor");
  progress.markComplete();
  launcher::ProgressView view = display.update(progress.snapshot(), now);
  EXPECT_DOUBLE_EQ(view.fraction, 1.0);
  EXPECT_EQ(view.heading, "Nenhum arquivo atualizado em 0,1 s; recebidos 695 bytes do servidor");
}

TEST(AppTransferProgressTest, SpeedAndTimeLeftComeFromTheLastSeconds) {
  TransferProgress progress;
  ProgressDisplay display;
  auto start = std::chrono::steady_clock::now();
  const int64_t mib = 1024 * 1024;
  progress.toFetch(1, 100 * mib);
  progress.fileStarted("data.qar", 100 * mib);
  // 1 MiB/s for ten seconds, then 4 MiB/s: the speed is that of the last
  // five seconds.
  int64_t done = 0;
  launcher::ProgressView view;
  for (int tenth = 0; tenth <= 150; ++tenth) {
    progress.fileProgress(done);
    view = display.update(progress.snapshot(), start + milliseconds(100 * tenth));
    done += tenth < 100 ? mib / 10 : 4 * mib / 10;
  }
  EXPECT_EQ(view.detail, "30,0 MB de 100 MB - 4,0 MB/s - cerca de 20 s");

  // Another server takes over with what is left: the counts start again
  // and the speed is measured afresh, never from the old counts.
  progress.startOver();
  EXPECT_EQ(progress.snapshot().bytesDone, 0);
  progress.toFetch(1, 70 * mib);
  progress.fileStarted("data.qar", 70 * mib);
  progress.fileProgress(mib);
  view = display.update(progress.snapshot(), start + milliseconds(15200));
  EXPECT_EQ(view.detail, "1,0 MB de 70,0 MB");
  progress.fileProgress(3 * mib);
  view = display.update(progress.snapshot(), start + milliseconds(16200));
  EXPECT_EQ(view.detail, "3,0 MB de 70,0 MB - 2,0 MB/s - cerca de 35 s");
}

TEST(AppLogQueueTest, LinesArriveInOrderAndAWriterFarAheadWaitsForTheReader) {
  launcher::LogQueue queue;
  const size_t total = launcher::LogQueue::kCapacity * 3;
  std::atomic<size_t> pushed{0};
  std::thread writer([&] {
    for (size_t i = 0; i < total; ++i) {
      queue.push(std::to_string(i));
      ++pushed;
    }
  });
  // Without a reader the writer stops at the capacity.
  while (pushed < launcher::LogQueue::kCapacity) std::this_thread::sleep_for(milliseconds(1));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(pushed.load(), launcher::LogQueue::kCapacity);

  std::vector<std::string> seen;
  while (seen.size() < total) {
    std::vector<std::string> batch = queue.takeAll();
    EXPECT_LE(batch.size(), launcher::LogQueue::kCapacity + 1);
    seen.insert(seen.end(), batch.begin(), batch.end());
    std::this_thread::sleep_for(milliseconds(1));
  }
  writer.join();
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(seen[i], std::to_string(i));
}

}  // namespace
