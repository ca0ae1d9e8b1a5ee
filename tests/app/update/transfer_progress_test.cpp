// The progress that the download feeds and the window shows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/update/transfer_progress.h"

namespace {

using launcher::ProgressDisplay;
using launcher::TransferProgress;
using std::chrono::milliseconds;

TEST(TransferProgressTest, TheBarFollowsTheFilesAndEndsFullAlsoAfterARetry) {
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

TEST(TransferProgressTest, AnUpdateWithNothingToFetchEndsWithAFullBar) {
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

TEST(TransferProgressTest, SpeedAndTimeLeftComeFromTheLastSeconds) {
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

}  // namespace
