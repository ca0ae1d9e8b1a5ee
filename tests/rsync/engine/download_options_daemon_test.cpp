// What the host may ask of a download against a real daemon: room on the
// disk first, every file checked, quiet file records.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/engine/download_observer.h"
#include "rsync/engine/space_check.h"
#include "rsync/wire/socket_io.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::RsyncDaemon;
using testing_util::ScopedTempDir;

namespace {

// Counts what a progress bar is told.
struct CountingObserver : rsync::DownloadObserver {
  void toFetch(int32_t files, int64_t bytes) override {
    filesAnnounced += files;
    bytesAnnounced += bytes;
  }
  void fileStarted(const std::string&, int64_t) override { written = 0; }
  void fileProgress(int64_t count) override { written = count; }
  void fileFinished(bool updated) override {
    filesFinished += updated ? 1 : 0;
    bytesFinished += written;
  }
  int32_t filesAnnounced = 0, filesFinished = 0;
  int64_t bytesAnnounced = 0, bytesFinished = 0, written = 0;
};

// The regular files below root, by name relative to it, and their sizes.
std::map<std::string, int64_t> regularFiles(const std::string& root) {
  std::map<std::string, int64_t> files;
  namespace fs = std::filesystem;
  for (const auto& item : fs::recursive_directory_iterator(testing_util::nativePath(root))) {
    if (!item.is_regular_file() || item.is_symlink()) continue;
    std::u8string name = item.path().lexically_relative(testing_util::nativePath(root)).generic_u8string();
    files[std::string(name.begin(), name.end())] = static_cast<int64_t>(item.file_size());
  }
  return files;
}

class DownloadOptionsDaemonTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    REQUIRE_DAEMON();
    daemon = std::make_unique<RsyncDaemon>(GetParam());
    testing_util::populateSampleModule(daemon->module());
    ASSERT_TRUE(daemon->start());
    options = testing_util::clientOptions();
  }

  // The report, or the code of the fatal record that ended the download.
  rsync::DownloadReport run(const std::string& folder, const char** fatal = nullptr) {
    rsync::SocketIO transport;
    testing_util::connectTo(*daemon, transport);
    rsync::Client client(&transport, options);
    client.stream().setStallTimeout(10);
    try {
      client.download(folder);
    } catch (const rsync::Exception& e) {
      if (fatal == nullptr) ADD_FAILURE() << e.code << ": " << e.message;
      if (fatal != nullptr) *fatal = e.code;
    }
    return client.report();
  }
  std::string moduleTree() { return testing_util::describeTree(daemon->module()); }
  std::string localTree() { return testing_util::describeTree(local.path(), {".morvenly"}); }
  rsync::FileStamp stampOf(const std::string& name) {
    rsync::FileStamp stamp;
    EXPECT_TRUE(rsync::openLocalFolder(local.path())->stamp(name, stamp)) << name;
    return stamp;
  }

  CapturedLog log;
  std::unique_ptr<RsyncDaemon> daemon;
  ScopedTempDir local;
  rsync::ClientOptions options;
};

}  // namespace

TEST_P(DownloadOptionsDaemonTest, TheUpdateStartsOnlyWhenTheFreeSpaceCoversWhatItNeeds) {
  // An older, shorter copy of one file: it needs what it grows by, and its
  // old copy stays beside the work file until the end.
  testing_util::writeFile(local / "medium.bin", std::string(100000, 'o'));
  int64_t growth = 0;
  for (const auto& [name, size] : regularFiles(daemon->module())) growth += name == "medium.bin" ? size - 100000 : size;
  const int64_t needed = growth + 100000 + rsync::kSpaceMargin;
  std::string asked;
  int64_t freeSpace = needed - 1;
  options.freeSpace = [&](const std::string& folder) {
    asked = folder;
    return std::optional<int64_t>(freeSpace);
  };

  const char* fatal = nullptr;
  rsync::DownloadReport short1 = run(local.path(), &fatal);
  EXPECT_STREQ(fatal, "RSYNC_NO_SPACE");
  EXPECT_EQ(asked, local.path());
  EXPECT_TRUE(log.contains("Espaço insuficiente em " + local.path() + ": faltam 1 bytes")) << log.joined();
  // Nothing was asked for, so nothing was written.
  EXPECT_EQ(regularFiles(local.path()), (std::map<std::string, int64_t>{{"medium.bin", 100000}}));
  EXPECT_EQ(short1.receivedBytes, 0);

  freeSpace = needed;
  run(local.path());
  EXPECT_EQ(localTree(), moduleTree());
}

TEST_P(DownloadOptionsDaemonTest, CheckingEveryFileRepairsACorruptedCopyAndRewritesNoIntactOne) {
  run(local.path());
  // Damage that keeps the size and the time, as a bad disk or a crash does.
  int64_t time = testing_util::modificationTime(local / "data/large.bin");
  std::string large = testing_util::readFile(local / "data/large.bin");
  std::string damaged = large;
  damaged.replace(2 << 20, 4, "BAD!");
  testing_util::writeFile(local / "data/large.bin", damaged);
  testing_util::setModificationTime(local / "data/large.bin", time);
  // Intact data with another time only needs the time: fetched, found
  // identical, left in place.
  testing_util::setModificationTime(local / "small.txt", 12345);
  rsync::DownloadReport plain = run(local.path());
  EXPECT_EQ(plain.filesUnchanged, 1);
  EXPECT_TRUE(plain.updatedPaths.empty());
  EXPECT_TRUE(testing_util::readFile(local / "data/large.bin") == damaged);  // trusted for its size and time

  testing_util::setModificationTime(local / "medium.bin", 12345);
  const char* intact[] = {"medium.bin", "empty.bin", "readonly.txt", "data/maps/x.map", "small.txt"};
  std::map<std::string, rsync::FileStamp> before;
  for (const char* name : intact) before[name] = stampOf(name);
  CountingObserver progress;
  options.checkEveryFile = true;
  options.observer = &progress;
  rsync::DownloadReport repair = run(local.path());

  EXPECT_TRUE(testing_util::readFile(local / "data/large.bin") == large);
  ASSERT_EQ(repair.updatedPaths.size(), 1u);
  EXPECT_TRUE(repair.updatedPaths[0].ends_with("large.bin")) << repair.updatedPaths[0];
  const auto files = static_cast<int32_t>(regularFiles(daemon->module()).size());
  EXPECT_EQ(repair.filesUnchanged, files - 1);
  EXPECT_EQ(repair.filesNotUpdated, 0);
  EXPECT_EQ(localTree(), moduleTree());
  for (const char* name : intact) {
    rsync::FileStamp after = stampOf(name);
    EXPECT_EQ(after.fileId, before[name].fileId) << name;
    // Only the file whose time was set back got a new change time.
    if (std::string(name) != "medium.bin") {
      EXPECT_EQ(after.changedNs, before[name].changedNs) << name;
    }
  }
  EXPECT_EQ(testing_util::modificationTime(local / "medium.bin"),
            testing_util::modificationTime(daemon->module() + "/medium.bin"));
  // Every file went through the bar.
  EXPECT_EQ(progress.filesAnnounced, files);
  EXPECT_EQ(progress.filesFinished, files);
  EXPECT_EQ(progress.bytesFinished, progress.bytesAnnounced);
}

TEST_P(DownloadOptionsDaemonTest, QuietDownloadsKeepTheirFileRecordsAsNotes) {
  const struct {
    bool announce;
    rsync::LogKind name, count;
  } cases[] = {
      {true, rsync::LogKind::kMessage, rsync::LogKind::kProgress},
      {false, rsync::LogKind::kNote, rsync::LogKind::kNote},
  };
  for (const auto& c : cases) {
    ScopedTempDir folder;
    log.lines.clear();
    log.kinds.clear();
    options.announceFiles = c.announce;
    run(folder.path());
    int names = 0, counts = 0;
    for (size_t i = 0; i < log.lines.size(); ++i) {
      if (log.lines[i].starts_with("Atualizando ")) {
        ++names;
        EXPECT_EQ(log.kinds[i], c.name) << log.lines[i];
      } else if (log.lines[i].starts_with("data/large.bin ")) {
        ++counts;
        EXPECT_EQ(log.kinds[i], c.count) << log.lines[i];
      }
    }
    EXPECT_EQ(names, 10) << c.announce;
    EXPECT_GT(counts, 0) << c.announce;
  }
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, DownloadOptionsDaemonTest, ::testing::Values(30, 29),
                         [](const auto& param_info) { return "Protocol" + std::to_string(param_info.param); });
