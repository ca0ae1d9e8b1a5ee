// The session and the file list against a real rsync daemon, in both
// protocol versions.
#include <gtest/gtest.h>

#include <filesystem>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/list/file_list_reader.h"
#include "rsync/wire/socket_io.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::RsyncDaemon;

namespace {

// A desynchronised stream fails in seconds, not at the test time limit.
const int64_t kStallSeconds = 10;

// Each test body runs twice, once for each parameter, and each run gets a daemon of its own, held
// at the parameter's protocol version. SetUp fills the module and points transport at the daemon.
// A test then starts a client on that transport and compares what arrives with expectedList, which
// reads the same directory straight from disk, or with the error text it expects.
class SessionDaemonTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    REQUIRE_DAEMON();
    // The module is filled before the daemon starts, and transport is connected last, when there
    // is something to reach. A failed start ends SetUp, and googletest then leaves the test body
    // out.
    daemon = std::make_unique<RsyncDaemon>(GetParam());
    testing_util::populateSampleModule(daemon->module());
    ASSERT_TRUE(daemon->start());
    testing_util::connectTo(*daemon, transport);
  }

  // The module as the client should see it: every entry, sorted.
  rsync::FileList expectedList() {
    // The root entry has placeholder values, so the list test checks its name alone and compares
    // the other fields from index 1 on.
    rsync::FileList list{{"./", 0, 0, 0, std::nullopt}};
    std::string root = daemon->module();
    // The iterator does not follow links to directories by default, so such a link gives one entry
    // and not the tree behind it.
    for (auto& item : std::filesystem::recursive_directory_iterator(testing_util::nativePath(root))) {
      // The generic form has forward slashes on each platform. In C++20 a u8string does not
      // convert to std::string, hence the copy by iterators.
      std::u8string relative = item.path().lexically_relative(testing_util::nativePath(root)).generic_u8string();
      std::string name(relative.begin(), relative.end());
      std::string path = root + "/" + name;
      rsync::FileEntry entry{name, 0, testing_util::modificationTime(path), testing_util::fileMode(path), std::nullopt};
      if (testing_util::isDirectory(path)) {
        // The slash is added before the sort, so the ordering sees directory names in the form the
        // list has them.
        entry.name += '/';
      } else if (testing_util::isSymlink(path)) {
        entry.linkTarget = std::filesystem::read_symlink(item.path()).string();
      } else {
        entry.size = static_cast<int64_t>(std::filesystem::file_size(item.path()));
      }
      list.push_back(entry);
    }
    // Sorting starts after "./" to keep the root at index 0.
    std::sort(list.begin() + 1, list.end(), rsync::remoteOrderLess);
    return list;
  }

  CapturedLog log;
  // Members are destroyed in reverse order: transport goes first, then the daemon it is connected
  // to.
  std::unique_ptr<RsyncDaemon> daemon;
  rsync::SocketIO transport;
};

}  // namespace

TEST_P(SessionDaemonTest, ReceivedListMatchesTheModuleOnDisk) {
  rsync::Client client(&transport, testing_util::clientOptions());
  client.stream().setStallTimeout(kStallSeconds);
  client.startSession("./");
  EXPECT_EQ(client.protocolVersion(), GetParam() == 29 ? 29 : 30);
  // Version and flag format are known once startSession has returned, and the reader needs both to
  // decode the entries.
  rsync::FileList list = rsync::receiveFileList(client.stream(), client.protocolVersion(), client.varintListFlags());
  rsync::FileList expected = expectedList();
  std::string gotNames, wantNames;
  for (auto& e : list) gotNames += e.name + "\n";
  for (auto& e : expected) wantNames += e.name + "\n";
  // Comparing the joined names first shows a missing or extra entry as a readable difference. It
  // has to be an ASSERT: the loop below indexes both lists with one counter.
  ASSERT_EQ(gotNames, wantNames);
  for (size_t i = 1; i < list.size(); ++i) {
    const rsync::FileEntry& got = list[i];
    const rsync::FileEntry& want = expected[i];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.mtime, want.mtime) << got.name;
    EXPECT_EQ(testing_util::modeAsSeenHere(got.mode), want.mode) << got.name;
    EXPECT_EQ(got.linkTarget, want.linkTarget) << got.name;
    // expectedList leaves a link's size at 0, so sizes are not compared for links.
    if (!got.isSymlink()) {
      EXPECT_EQ(got.size, want.size) << got.name;
    }
  }
  EXPECT_EQ(list[0].name, "./");
}

TEST_P(SessionDaemonTest, WrongPasswordAndUnknownModuleFailWithTheDaemonsText) {
  transport.password = "wrong";
  rsync::Client client(&transport, testing_util::clientOptions());
  client.stream().setStallTimeout(kStallSeconds);
  try {
    client.startSession("./");
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNCD_ERROR");
    EXPECT_NE(e.message.find("Falha ao estabelecer a conexão: auth failed on module rs_kelmo"), std::string::npos)
        << e.message;
  }
  // The right password is put back so that the module name is the one thing wrong in the second
  // attempt.
  transport.password = "lamp";
  transport.module = "nope";
  rsync::Client other(&transport, testing_util::clientOptions());
  other.stream().setStallTimeout(kStallSeconds);
  try {
    other.startSession("./");
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_NE(e.message.find("Falha ao estabelecer a conexão: Unknown module 'nope'"), std::string::npos) << e.message;
  }
}

// Each digest the daemon lists answers its challenge, and a wrong password
// is refused with each. A daemon held at 29 lists them all the same.
TEST_P(SessionDaemonTest, EachLoginDigestLogsInAndAWrongPasswordIsRefused) {
  for (const char* digest : {"sha512", "sha256", "sha1", "md5"}) {
    for (const char* password : {"lamp", "wrong"}) {
      // A log for each attempt keeps the digest line of an earlier login from satisfying the check
      // below.
      CapturedLog loginLog(rsync::LOG_INFO);
      transport.password = password;
      rsync::ClientOptions options = testing_util::clientOptions();
      options.loginDigestOffer = digest;
      rsync::Client client(&transport, options);
      client.stream().setStallTimeout(kStallSeconds);
      bool loggedIn = true;
      try {
        client.startSession("./");
      } catch (const rsync::Exception& e) {
        loggedIn = false;
        EXPECT_NE(e.message.find("auth failed"), std::string::npos) << e.message;
      }
      // The next attempt uses the same transport, so it is closed after a login and after a
      // refusal alike.
      transport.close();
      EXPECT_EQ(loggedIn, std::string(password) == "lamp") << digest;
      // The digest is noted for the refused login too, which shows that the refusal came with the
      // digest under test.
      EXPECT_TRUE(loginLog.contains(std::string("Resumo do login: ") + digest)) << digest;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, SessionDaemonTest, ::testing::Values(30, 29),
                         [](const auto& param_info) { return "Protocol" + std::to_string(param_info.param); });
