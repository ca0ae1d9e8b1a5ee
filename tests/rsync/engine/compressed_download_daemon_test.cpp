// Downloads from a real rsync daemon with each compression this build has,
// fresh and as a delta.
#include <gtest/gtest.h>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/engine/negotiation.h"
#include "rsync/wire/socket_io.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

using rsync::Compression;
using testing_util::RsyncDaemon;
using testing_util::ScopedTempDir;

namespace {

std::string text(int lines) {
  std::string all;
  for (int i = 0; i < lines; ++i) all += "line " + std::to_string(i) + " of a text that compresses well\n";
  return all;
}

class CompressedDownloadDaemonTest : public ::testing::TestWithParam<Compression> {
 protected:
  void SetUp() override {
    REQUIRE_DAEMON();
    daemon = std::make_unique<RsyncDaemon>();
    testing_util::writeFile(daemon->module() + "/text.txt", textData);
    testing_util::writeFile(daemon->module() + "/noise.bin", noiseData);
    ASSERT_TRUE(daemon->start());
  }
  // The bytes of file data that crossed the wire. One client for every
  // run: zstd's stream starts again with each connection.
  int64_t run() {
    if (!client) {
      testing_util::connectTo(*daemon, transport);
      rsync::ClientOptions options = testing_util::clientOptions();
      options.compression = GetParam();
      client = std::make_unique<rsync::Client>(&transport, options);
      client->stream().setStallTimeout(10);  // a desynchronised stream fails fast
    }
    client->download(local.path());
    EXPECT_EQ(client->compression(), GetParam());
    EXPECT_TRUE(testing_util::readFile(local / "text.txt") == textData);
    EXPECT_TRUE(testing_util::readFile(local / "noise.bin") == noiseData);
    return client->report().wireBytes;
  }

  testing_util::CapturedLog log;
  std::unique_ptr<RsyncDaemon> daemon;
  ScopedTempDir local;
  rsync::SocketIO transport;
  std::unique_ptr<rsync::Client> client;
  const std::string textData = text(8000);
  const std::string noiseData = testing_util::randomBytes(70000, 4);
};

}  // namespace

TEST_P(CompressedDownloadDaemonTest, FilesComeCompressedFreshAndAsADelta) {
  int64_t fresh = run();
  // The noise as it is, the text at a fraction of its size.
  EXPECT_LT(fresh, static_cast<int64_t>(noiseData.size() + textData.size() / 4)) << fresh;

  std::string edited = textData;
  edited.replace(edited.size() / 2, 10, "EDITED....");
  testing_util::writeFile(local / "text.txt", edited);
  testing_util::setModificationTime(local / "text.txt", 12345);  // surely not the server's time
  int64_t delta = run();
  EXPECT_LT(delta, 4000) << delta;  // one block's data and the references to the rest
}

INSTANTIATE_TEST_SUITE_P(EachCompression, CompressedDownloadDaemonTest, ::testing::ValuesIn(rsync::compressionsBuilt()),
                         [](const ::testing::TestParamInfo<Compression>& param_info) {
                           return std::string(rsync::compressionName(param_info.param));
                         });
