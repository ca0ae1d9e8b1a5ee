// A real small disk (an 8 MiB tmpfs, mounted when this runs as root) and a
// real daemon serving more than fits: the space check stops the update
// before anything is written, and a disk that fills anyway ends it at once.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/engine/partial_file.h"
#include "rsync/wire/socket_io.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::RsyncDaemon;
using testing_util::ScopedTempDir;

namespace fs = std::filesystem;

namespace {

class SmallDiskTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    REQUIRE_DAEMON();
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=8m") != 0) {
      GTEST_SKIP() << "no tmpfs could be mounted here: " << std::strerror(errno);
    }
    mounted = true;
    daemon = std::make_unique<RsyncDaemon>(GetParam());
    // 20 MiB in four files, and a small one.
    for (char c : std::string("abcd")) {
      testing_util::writeFile(daemon->module() + "/" + c + ".pak", testing_util::randomBytes(5 << 20, c));
    }
    testing_util::writeFile(daemon->module() + "/readme.txt", "small\n");
    ASSERT_TRUE(daemon->start());
    game = disk / "game";
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.path().c_str(), MNT_DETACH);
  }

  // The code of the fatal record that ended the download, or "".
  std::string run(const rsync::ClientOptions& options) {
    rsync::SocketIO transport;
    testing_util::connectTo(*daemon, transport);
    rsync::Client client(&transport, options);
    client.stream().setStallTimeout(10);
    try {
      client.download(game);
    } catch (const rsync::Exception& e) {
      return e.code;
    }
    return "";
  }
  // Every regular file below the game folder, the reserved folder included.
  std::vector<std::string> filesOnDisk() const {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(game)) {
      if (item.is_regular_file()) files.push_back(item.path().lexically_relative(game).string());
    }
    return files;
  }

  CapturedLog log;
  ScopedTempDir disk;
  bool mounted = false;
  std::unique_ptr<RsyncDaemon> daemon;
  std::string game;
};

}  // namespace

TEST_P(SmallDiskTest, AnUpdateThatCannotFitWritesNothing) {
  EXPECT_EQ(run(testing_util::clientOptions()), "RSYNC_NO_SPACE");
  EXPECT_TRUE(log.contains("Espaço insuficiente em " + game + ": faltam ")) << log.joined();
  EXPECT_EQ(filesOnDisk(), std::vector<std::string>{});
}

TEST_P(SmallDiskTest, ADiskThatFillsAnywayEndsTheUpdateKeepingOnlyThePartialFileBeingWritten) {
  rsync::ClientOptions options = testing_util::clientOptions();
  options.freeSpace = [](const std::string&) { return std::optional<int64_t>(INT64_MAX); };  // it lies
  EXPECT_EQ(run(options), "RSYNC_DISK_FULL");

  // The one file being written when the disk filled is named, its data kept.
  std::string full;
  for (const std::string& line : log.lines) {
    if (line.starts_with("Disco cheio em ")) full = line;
  }
  const std::string prefix = "Disco cheio em " + game + " ao gravar '";
  const std::string suffix = "'; os dados recebidos foram guardados para continuar depois";
  ASSERT_TRUE(full.starts_with(prefix) && full.ends_with(suffix)) << log.joined();
  std::string name = full.substr(prefix.size(), full.size() - prefix.size() - suffix.size());
  EXPECT_FALSE(log.contains("Tentando transferir")) << log.joined();

  std::vector<std::string> partials;
  for (const auto& item :
       fs::directory_iterator(game + "/" + rsync::partialFolderName(testing_util::kReservedFolder))) {
    partials.push_back(item.path().string());
  }
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_EQ(partials[0], game + "/" + rsync::partialNameOf(testing_util::kReservedFolder, name));
  std::string kept = testing_util::readFile(partials[0]);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_TRUE(testing_util::readFile(daemon->module() + "/" + name).starts_with(kept));
  EXPECT_FALSE(testing_util::exists(game + "/" + rsync::workFileName(testing_util::kReservedFolder)));
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, SmallDiskTest, ::testing::Values(30, 29),
                         [](const auto& param_info) { return "Protocol" + std::to_string(param_info.param); });
