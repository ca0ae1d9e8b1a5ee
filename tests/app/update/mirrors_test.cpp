// Updates from several real daemons serving copies of one module: a server
// cut off mid-file, one silent before its list, one that drips, full ones,
// the spread of runs over healthy ones, and the bandwidth limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/system/reserved_folder.h"
#include "app/update/update_job.h"
#include "rsync/base/cancel.h"
#include "rsync/engine/partial_file.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_identity.h"
#include "tests/support/test_util.h"
#include "tests/support/throttled_proxy.h"

namespace {

using testing_util::RsyncDaemon;

const int64_t kBigSize = 24 << 20;
const int64_t kModuleTime = 1700000000;

// The same files, with the same times, in every copy of the module.
void fillModule(const std::string& module, int64_t bigSize) {
  testing_util::writeFile(module + "/a.txt", "first\n");
  testing_util::makeDirectories(module + "/data");
  testing_util::writeFile(module + "/data/big.pak", testing_util::randomBytes(bigSize, 21));
  testing_util::writeFile(module + "/z.txt", "last\n");
  for (const char* name : {"/a.txt", "/data/big.pak", "/z.txt", "/data"}) {
    testing_util::setModificationTime(module + name, kModuleTime);
  }
}

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

class MirrorsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    settings = launcher::settingsFor(testing_util::testIdentity());
    settings.openingStallSeconds = 2;
  }

  // A daemon of the test's protocol on a module made by fill.
  std::unique_ptr<RsyncDaemon> startDaemon(int64_t bigSize, int maxConnections = 0) {
    auto daemon = std::make_unique<RsyncDaemon>(GetParam());
    daemon->maxConnections = maxConnections;
    fillModule(daemon->module(), bigSize);
    EXPECT_TRUE(daemon->start());
    return daemon;
  }

  // runUpdate from the first server listed; its failure code, "" on success.
  std::string update(const std::string& hosts, uint32_t firstServer = 0) {
    settings.host = hosts;
    launcher::SelfUpdate self;
    try {
      launcher::runUpdate(settings, game.path(), self, progress, result, firstServer);
      return "";
    } catch (const rsync::Exception& e) {
      return e.code;
    }
  }

  std::string gameTree() { return testing_util::describeTree(game.path(), {".morvenly"}); }

  testing_util::CapturedLog log;
  testing_util::ScopedTempDir game;
  launcher::Settings settings;
  launcher::TransferProgress progress;
  launcher::UpdateResult result;
};

TEST_P(MirrorsTest, AServerCutOffMidFileIsFinishedByTheNextFromThePartialFile) {
  REQUIRE_DAEMON();
  auto dying = startDaemon(kBigSize);
  auto healthy = startDaemon(kBigSize);
  testing_util::ThrottledProxy cut(dying->port(), int64_t{1} << 40, 8 << 20);

  EXPECT_EQ(update(at(cut.port()) + ", " + at(healthy->port())), "") << log.joined();
  EXPECT_EQ(gameTree(), testing_util::describeTree(healthy->module()));
  EXPECT_TRUE(log.contains("Tentando o próximo servidor: " + at(healthy->port()))) << log.joined();
  EXPECT_EQ(result.server, at(healthy->port()));
  // The second server sent only what the partial file lacked.
  EXPECT_LT(result.bytesReceived, kBigSize + kBigSize / 5) << result.bytesReceived;
  EXPECT_FALSE(testing_util::exists(game / rsync::partialNameOf(launcher::kReservedFolder, "data/big.pak")));
  // Without the publisher's key, once.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                       "O conteúdo não é verificado: este launcher não traz a chave do publicador"),
            1);
}

// A mirror that put a new launcher in place and then failed: the next
// one's launcher replaces that copy, and the running copy stays aside to go
// back in place should the update fail in the end.
TEST_P(MirrorsTest, TheRunningLauncherStaysAsideWhenTwoMirrorsEachBringANewOne) {
  REQUIRE_DAEMON();
  auto dying = startDaemon(kBigSize);
  auto healthy = startDaemon(kBigSize);
  testing_util::writeFile(dying->module() + "/Launcher", "second");
  testing_util::writeFile(healthy->module() + "/Launcher", "third copy");
  testing_util::ThrottledProxy cut(dying->port(), int64_t{1} << 40, 8 << 20);
  testing_util::writeFile(game / "Launcher", "running");
  settings.host = at(cut.port()) + ", " + at(healthy->port());
  launcher::SelfUpdate self{"Launcher"};

  ASSERT_NO_THROW(launcher::runUpdate(settings, game.path(), self, progress, result, 0)) << log.joined();
  EXPECT_TRUE(self.replaced);
  EXPECT_EQ(testing_util::readFile(game / "Launcher"), "third copy");
  EXPECT_EQ(testing_util::readFile(game / ".morvenly/previous-launcher"), "running");
}

// A server that greets and then says nothing more.
TEST_P(MirrorsTest, AServerSilentBeforeItsListIsLeftForTheNext) {
  REQUIRE_DAEMON();
  auto healthy = startDaemon(1000);
  testing_util::LoopbackListener silent;
  std::thread script([&] {
    intptr_t client = silent.accept();
    if (client == -1) return;
    const std::string greeting = "@RSYNCD: 30.0\n";
    testing_util::sendAll(client, greeting.data(), static_cast<int>(greeting.size()));
    char buffer[256];
    while (testing_util::receiveSome(client, buffer, sizeof buffer) > 0) {
    }
    testing_util::closeSocket(client);
  });

  EXPECT_EQ(update(at(silent.port()) + ", " + at(healthy->port())), "") << log.joined();
  // The stall rule and the opening's deadline end it at about the same
  // moment: either may say so.
  EXPECT_TRUE(log.contains("bloqueado por mais de 2 segundos") ||
              log.contains("O servidor demorou mais de 2 segundos para iniciar a sessão"))
      << log.joined();
  EXPECT_TRUE(log.contains("Tentando o próximo servidor: " + at(healthy->port()))) << log.joined();
  EXPECT_EQ(gameTree(), testing_util::describeTree(healthy->module()));
  script.join();
}

// A server that greets and then drips its message of the day, a byte every
// half second: it never stalls for the 2 seconds, but its opening outlasts them.
TEST_P(MirrorsTest, AServerThatDripsItsGreetingIsLeftForTheNextAtTheOpeningsDeadline) {
  REQUIRE_DAEMON();
  auto healthy = startDaemon(1000);
  testing_util::LoopbackListener dripping;
  std::atomic<bool> served{false};
  std::thread script([&] {
    intptr_t client = dripping.accept();
    if (client == -1) return;
    const std::string greeting = "@RSYNCD: 30.0\n";
    testing_util::sendAll(client, greeting.data(), static_cast<int>(greeting.size()));
    for (int i = 0; i < 40 && !served; ++i) {
      testing_util::sendAll(client, "m", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    testing_util::closeSocket(client);
  });

  EXPECT_EQ(update(at(dripping.port()) + ", " + at(healthy->port())), "") << log.joined();
  served = true;
  EXPECT_TRUE(log.contains("O servidor demorou mais de 2 segundos para iniciar a sessão")) << log.joined();
  EXPECT_TRUE(log.contains("Tentando o próximo servidor: " + at(healthy->port()))) << log.joined();
  EXPECT_EQ(gameTree(), testing_util::describeTree(healthy->module()));
  script.join();
}

// Waits until the progress area says that the run waits for full servers.
bool waitShown(const launcher::TransferProgress& progress) {
  for (int i = 0; i < 200; ++i) {
    if (progress.snapshot().status.starts_with("Servidores ocupados; nova tentativa em ")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_P(MirrorsTest, FullServersAreWaitedForWithTheWaitShownUntilOneMakesRoom) {
  REQUIRE_DAEMON();
  auto full = startDaemon(1000, 1);
  intptr_t holder = testing_util::holdDaemonPlace(*full);
  settings.busyWaits = {3, 2.0};
  std::string outcome = "running";
  std::thread run([&] { outcome = update(at(full->port())); });
  EXPECT_TRUE(waitShown(progress));
  testing_util::closeSocket(holder);
  run.join();
  EXPECT_EQ(outcome, "") << log.joined();
  EXPECT_TRUE(log.contains("Servidores ocupados; nova tentativa em ")) << log.joined();
  EXPECT_EQ(gameTree(), testing_util::describeTree(full->module()));

  // Still full after every round: the update ends as it did without waits.
  holder = testing_util::holdDaemonPlace(*full);
  settings.busyWaits = {2, 0.2};
  EXPECT_EQ(update(at(full->port())), "RSYNCD_ERROR");
  EXPECT_TRUE(log.contains("(2 de 2)")) << log.joined();
  testing_util::closeSocket(holder);
}

TEST_P(MirrorsTest, TheWaitForFullServersEndsAtOnceOnCancel) {
  REQUIRE_DAEMON();
  auto full = startDaemon(1000, 1);
  intptr_t holder = testing_util::holdDaemonPlace(*full);
  settings.busyWaits = {3, 60.0};
  std::string outcome = "running";
  std::thread run([&] { outcome = update(at(full->port())); });
  EXPECT_TRUE(waitShown(progress));
  auto cancelled = std::chrono::steady_clock::now();
  rsync::cancelRequested = 1;
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
  EXPECT_EQ(outcome, "RSYNC_CANCEL");
  testing_util::closeSocket(holder);
}

// Runs from a random server spread evenly over three healthy ones.
TEST_P(MirrorsTest, RunsSpreadEvenlyOverHealthyServers) {
  REQUIRE_DAEMON();
  std::unique_ptr<RsyncDaemon> daemons[3];
  std::string hosts;
  for (auto& daemon : daemons) {
    daemon = std::make_unique<RsyncDaemon>(GetParam());
    testing_util::writeFile(daemon->module() + "/a.txt", "a\n");
    testing_util::setModificationTime(daemon->module() + "/a.txt", kModuleTime);
    ASSERT_TRUE(daemon->start());
    hosts += (hosts.empty() ? "" : ", ") + at(daemon->port());
  }
  std::map<std::string, int> served;
  for (int run = 0; run < 200; ++run) {
    ASSERT_EQ(update(hosts, launcher::randomStart()), "") << log.joined();
    ++served[result.server];
  }
  ASSERT_EQ(served.size(), 3u);
  for (const auto& [server, count] : served) {
    EXPECT_GE(count, 40) << server;
    EXPECT_LE(count, 94) << server;
  }
}

TEST_P(MirrorsTest, TheBandwidthLimitHoldsTheAverageRate) {
  REQUIRE_DAEMON();
  auto daemon = startDaemon(3 << 20);
  settings.bwLimitKiB = 1024;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(update(at(daemon->port())), "") << log.joined();
  std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  double rate = static_cast<double>(result.bytesReceived) / taken.count();
  EXPECT_GT(rate, 0.9 * 1024 * 1024) << rate;
  EXPECT_LT(rate, 1.1 * 1024 * 1024) << rate;
}

INSTANTIATE_TEST_SUITE_P(Protocols, MirrorsTest, ::testing::Values(29, 30),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "Protocol" + std::to_string(param_info.param);
                         });

}  // namespace
