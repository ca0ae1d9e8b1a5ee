// Updates from a real web server (nginx) serving the tree that
// "launcher-publish http-export" writes, plain and over TLS, through
// runUpdate: a fresh folder, a second run that fetches only the manifest,
// a changed release that fetches only the changed blocks, one that cuts
// blocks out of a file, a work file a crashed run left, a cut that
// resumes, content or an index changed on the server refused, a file the
// manifest lists in the launcher's own folder, and a scripted server's
// failures each passing the update to the next server.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#endif

#include <filesystem>
#include <map>
#include <memory>
#include <numeric>

#include "app/update/update_job.h"
#include "http/block_index.h"
#include "http/static_tree.h"
#include "rsync/engine/checksum.h"
#include "signing/block_list.h"
#include "signing/hex.h"
#include "signing/manifest.h"
#include "signing/sha256.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_identity.h"
#include "tests/support/test_util.h"
#include "tests/support/web_publisher.h"
#include "tests/support/web_server.h"

namespace {

using testing_util::FakeHttpServer;
using testing_util::HttpRequest;
using testing_util::ScriptedAnswer;
using testing_util::WebServer;

const int64_t kBigSize = 3 * 1024 * 1024 + 1234;

// The publisher's own files, which the game folder never gets.
bool isPublisherFile(const std::string& name) { return name.starts_with("morvenly-"); }

std::string sha256Hex(const std::string& bytes) {
  signing::Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  uint8_t digest[signing::kSha256Length];
  hash.finish(digest);
  return signing::toHex(digest, sizeof digest);
}

// Every file below root with its bytes' SHA-256, links as "-> target"; the
// publisher's files and the launcher's folder left out.
std::map<std::string, std::string> contents(const std::string& root) {
  std::map<std::string, std::string> out;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).generic_string();
    if (name.starts_with(".morvenly")) {
      it.disable_recursion_pending();
      continue;
    }
    if (isPublisherFile(name)) continue;
    if (it->is_symlink()) {
      out[name] = "-> " + fs::read_symlink(it->path()).generic_string();
    } else if (it->is_directory()) {
      out[name] = "/";
    } else {
      out[name] = sha256Hex(testing_util::readFile(it->path().string()));
    }
  }
  return out;
}

// Everything in from into the folder to, links as links.
void copyInto(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::directory_iterator(testing_util::nativePath(from))) {
    fs::copy(entry.path(), testing_util::nativePath(to) / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

int64_t bodyBytesFor(const std::vector<WebServer::Request>& requests, const std::string& prefix) {
  int64_t sum = 0;
  for (const auto& request : requests) {
    if (request.path.starts_with(prefix)) sum += request.bodyBytes;
  }
  return sum;
}

#ifndef _WIN32
// A publisher's key of the test's own, to sign a manifest the tool would
// not write.
class OwnKey {
 public:
  OwnKey() : key_(EVP_EC_gen("P-256")) {
    size_t length = 0;
    if (key_ == nullptr || EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, publicKey_.data(),
                                                           publicKey_.size(), &length) != 1) {
      ADD_FAILURE() << "no key";
    }
  }
  ~OwnKey() { EVP_PKEY_free(key_); }
  OwnKey(const OwnKey&) = delete;
  OwnKey& operator=(const OwnKey&) = delete;
  const signing::PublicKey& publicKey() const { return publicKey_; }

  // text's signature file.
  std::string sign(const std::string& text) const {
    std::string raw;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char der[128];
    size_t length = sizeof der;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
        EVP_DigestSign(context, der, &length, data, text.size()) == 1) {
      const unsigned char* at = der;
      ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length));
      unsigned char halves[signing::kSignatureLength];
      if (signature != nullptr && BN_bn2binpad(ECDSA_SIG_get0_r(signature), halves, 32) == 32 &&
          BN_bn2binpad(ECDSA_SIG_get0_s(signature), halves + 32, 32) == 32) {
        raw.assign(reinterpret_cast<const char*>(halves), sizeof halves);
      }
      ECDSA_SIG_free(signature);
    }
    EVP_MD_CTX_free(context);
    EXPECT_EQ(raw.size(), signing::kSignatureLength);
    return signing::writeSignatureFile(raw);
  }

 private:
  EVP_PKEY* key_;
  signing::PublicKey publicKey_{};
};
#endif

class WebUpdateTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { publisher = new testing_util::WebPublisher; }
  static void TearDownTestSuite() { delete publisher; }

  void SetUp() override {
    if (!WebServer::available()) {
      if (std::getenv("REQUIRE_RSYNC_DAEMON") != nullptr) FAIL() << "nginx is not installed";
      GTEST_SKIP() << "nginx is not installed";
    }
    settings = launcher::settingsFor(testing_util::testIdentity());
    settings.publisherKey = publisher->publicKey();
    settings.openingStallSeconds = 5;
    makeRelease(1);
  }

  // The module's files for a release: a big file that changes a little
  // from one release to the next, small files that stay, a folder and a
  // link.
  void makeRelease(int64_t release) {
    std::string big = testing_util::randomBytes(static_cast<size_t>(kBigSize), 7);
    // Scattered changes, a few bytes each, a different set per release.
    for (int64_t i = 1; i < release; ++i) {
      for (int change = 0; change < 20; ++change) {
        size_t at = static_cast<size_t>((change * 157'321 + i * 9'973) % (kBigSize - 100));
        big.replace(at, 50, testing_util::randomBytes(50, static_cast<uint32_t>(100 * i + change)));
      }
    }
    testing_util::makeDirectories(module / "data");
    testing_util::writeFile(module / "data/big.pak", big);
    testing_util::writeFile(module / "Jogo.exe", "jogo");
    testing_util::writeFile(module / "data/small.txt", testing_util::randomBytes(3000, 3));
    testing_util::makeDirectories(module / "empty");
    if (!testing_util::exists(module / "link")) testing_util::makeSymlink("data/small.txt", module / "link");
    publish(release, module.path(), tree.path());
  }

  static void publish(int64_t release, const std::string& moduleFolder, const std::string& out) {
    ASSERT_EQ(publisher->publish(moduleFolder, release, out), "");
  }

  std::string startServer(std::unique_ptr<WebServer>& server, const std::string& root) {
    server = std::make_unique<WebServer>(root, GetParam());
    EXPECT_TRUE(server->start());
    if (!GetParam()) return server->url();
    // Each server has a CA of its own.
    settings.tlsCaPem += server->caPem();
    return server->tlsUrl();
  }

  // runUpdate from the first server listed; its failure code, "" on success.
  std::string update(const std::string& hosts) {
    settings.host = hosts;
    result = launcher::UpdateResult();
    launcher::SelfUpdate self;
    try {
      launcher::runUpdate(settings, game.path(), self, progress, result, 0);
      return "";
    } catch (const rsync::Exception& e) {
      return e.code;
    }
  }

  static testing_util::WebPublisher* publisher;
  testing_util::CapturedLog log;
  testing_util::ScopedTempDir module, tree, game;
  launcher::Settings settings;
  launcher::TransferProgress progress;
  launcher::UpdateResult result;
};

testing_util::WebPublisher* WebUpdateTest::publisher = nullptr;

}  // namespace

TEST_P(WebUpdateTest, AFreshFolderBecomesTheReleaseAndASecondRunFetchesOnlyTheManifest) {
  std::unique_ptr<WebServer> server;
  std::string url = startServer(server, tree.path());
  ASSERT_EQ(update(url), "") << log.joined();
  EXPECT_EQ(contents(game.path()), contents(module.path()));
  EXPECT_TRUE(result.contentVerified);
  EXPECT_EQ(result.server, url);

  size_t before = server->requests().size();
  ASSERT_EQ(update(url), "") << log.joined();
  EXPECT_EQ(result.filesUpdated, 0);
  std::vector<WebServer::Request> requests = server->requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].path, "/morvenly-manifest.txt");
  EXPECT_EQ(requests[before + 1].path, "/morvenly-manifest.sig");
}

TEST_P(WebUpdateTest, AChangedReleaseFetchesOnlyTheChangedBlocksAndTheIndex) {
  std::unique_ptr<WebServer> server;
  std::string url = startServer(server, tree.path());
  ASSERT_EQ(update(url), "") << log.joined();
  makeRelease(2);
  size_t before = server->requests().size();
  ASSERT_EQ(update(url), "") << log.joined();
  EXPECT_EQ(contents(game.path()), contents(module.path()));

  std::vector<WebServer::Request> requests = server->requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
  std::string bigSha = sha256Hex(testing_util::readFile(module / "data/big.pak"));
  int64_t data = bodyBytesFor(requests, "/" + http::fileDataPath(bigSha));
  int64_t index = bodyBytesFor(requests, "/" + http::blockIndexPath(bigSha));
  EXPECT_GT(index, 0);
  // 20 changes of 50 bytes: each costs at most two blocks of a few KiB.
  EXPECT_GT(data, 0);
  EXPECT_LT(data, kBigSize / 10) << "fetched " << data << " of " << kBigSize;
  for (const auto& request : requests) {
    if (request.path.starts_with("/" + http::fileDataPath(bigSha))) {
      EXPECT_EQ(request.status, 206);
    }
  }
}

TEST_P(WebUpdateTest, ContentOrAnIndexChangedOnTheServerIsRefusedAndTheNextServerServes) {
  // The game holds release 1; release 2 is served by a tampered copy of the
  // tree first, then by a good one.
  std::unique_ptr<WebServer> good;
  std::string goodUrl = startServer(good, tree.path());
  ASSERT_EQ(update(goodUrl), "") << log.joined();
  makeRelease(2);
  std::string bigSha = sha256Hex(testing_util::readFile(module / "data/big.pak"));
  for (const std::string& tampered : {http::fileDataPath(bigSha), http::blockIndexPath(bigSha)}) {
    SCOPED_TRACE(tampered);
    testing_util::ScopedTempDir copy;
    copyInto(tree.path(), copy.path());
    std::string bytes = testing_util::readFile(copy / tampered);
    for (size_t i = 0; i < bytes.size(); i += 1000) bytes[i] ^= 1;
    testing_util::writeFile(copy / tampered, bytes);
    std::unique_ptr<WebServer> bad;
    std::string badUrl = startServer(bad, copy.path());
    testing_util::ScopedTempDir player;
    copyInto(game.path(), player.path());
    settings.host = badUrl;
    result = launcher::UpdateResult();
    launcher::SelfUpdate self;
    EXPECT_THROW(launcher::runUpdate(settings, player.path(), self, progress, result, 0), rsync::Exception);
    EXPECT_TRUE(log.contains("Conteúdo recusado")) << log.joined();

    settings.host = badUrl + ", " + goodUrl;
    ASSERT_NO_THROW(launcher::runUpdate(settings, player.path(), self, progress, result, 0)) << log.joined();
    EXPECT_EQ(contents(player.path()), contents(module.path()));
    EXPECT_EQ(result.server, goodUrl);
  }
}

TEST_P(WebUpdateTest, AWebServerAndADaemonServeOneListAndOnlyWithThePublishersKey) {
  REQUIRE_DAEMON();
  std::unique_ptr<WebServer> server;
  std::string url = startServer(server, tree.path());
  testing_util::RsyncDaemon daemon;
  copyInto(module.path(), daemon.module());
  ASSERT_TRUE(daemon.start());
  std::string daemonAt = "127.0.0.1:" + std::to_string(daemon.port());

  // A web server that lost the data: the daemon beside it serves.
  std::filesystem::remove_all(tree / "files");
  ASSERT_EQ(update(url + ", " + daemonAt), "") << log.joined();
  EXPECT_EQ(contents(game.path()), contents(module.path()));
  EXPECT_EQ(result.server, daemonAt);
  // The publisher's block list is not the game's, and not worth a word.
  EXPECT_FALSE(testing_util::exists(game / "morvenly-blocks.txt"));
  EXPECT_FALSE(log.contains("morvenly-blocks")) << log.joined();

  // Without the key nothing a web server sends could be checked.
  settings.publisherKey.reset();
  size_t asked = server->requests().size();
  EXPECT_EQ(update(url), "RSYNC_SERVERS");
  EXPECT_EQ(update(url + ", " + daemonAt), "") << log.joined();
  EXPECT_TRUE(log.contains("servidores web exigem um launcher com a chave do publicador")) << log.joined();
  EXPECT_EQ(server->requests().size(), asked);
}

// An index that keeps its header and size but whose sums are not the
// signed ones is refused by name, before any block is taken from it.
TEST_P(WebUpdateTest, AnIndexWhoseSumsAreNotTheSignedOnesIsRefusedByName) {
  std::unique_ptr<WebServer> good;
  std::string goodUrl = startServer(good, tree.path());
  ASSERT_EQ(update(goodUrl), "") << log.joined();
  makeRelease(2);
  std::string bigSha = sha256Hex(testing_util::readFile(module / "data/big.pak"));
  testing_util::ScopedTempDir copy;
  copyInto(tree.path(), copy.path());
  std::string index = testing_util::readFile(copy / http::blockIndexPath(bigSha));
  // One byte of each block's weak sum: a well-formed index of other data.
  for (size_t at = http::kBlockIndexHeaderLength; at < index.size(); at += http::kBlockIndexEntryLength) {
    index[at] ^= 0x5a;
  }
  testing_util::writeFile(copy / http::blockIndexPath(bigSha), index);
  std::unique_ptr<WebServer> bad;
  std::string badUrl = startServer(bad, copy.path());
  std::map<std::string, std::string> was = contents(game.path());

  EXPECT_EQ(update(badUrl), "RSYNC_CONTENT");
  EXPECT_TRUE(log.contains("Conteúdo recusado: o índice de blocos de 'data/big.pak' difere do assinado"))
      << log.joined();
  EXPECT_EQ(contents(game.path()), was);
  // Not one byte of the file's data was asked for.
  EXPECT_EQ(bodyBytesFor(bad->requests(), "/" + http::fileDataPath(bigSha)), 0);
}

// The launcher's own folder is never the module's, even when the signed
// manifest lists a file in it and the server has its data: that file is
// neither checked nor fetched, and the update goes through as verified.
TEST_P(WebUpdateTest, AFileTheManifestListsInTheLaunchersOwnFolderIsNeitherCheckedNorFetched) {
#ifdef _WIN32
  GTEST_SKIP() << "the manifest is signed again with OpenSSL, which the Windows build has not";
#else
  // The tool never lists that folder: the exported tree's manifest is
  // signed again with the file in it, and its block list with the same key.
  const std::string planted = ".morvenly/planted.dll";
  const std::string data = "a library for the launcher's folder";
  signing::Manifest manifest;
  std::string error;
  ASSERT_TRUE(signing::parseManifest(testing_util::readFile(tree / "morvenly-manifest.txt"), manifest, error)) << error;
  signing::ManifestEntry entry;
  entry.name = planted;
  entry.size = static_cast<int64_t>(data.size());
  entry.mode = 0644;
  signing::Sha256 hash;
  hash.update(data.data(), data.size());
  hash.finish(entry.sha256.data());
  manifest.entries.push_back(entry);
  OwnKey key;
  const std::string text = signing::writeManifest(manifest);
  testing_util::writeFile(tree / "morvenly-manifest.txt", text);
  testing_util::writeFile(tree / "morvenly-manifest.sig", key.sign(text));
  const std::string blocks = testing_util::readFile(tree / std::string(signing::kBlockListFileName));
  testing_util::writeFile(tree / std::string(signing::kBlockListSignatureFileName), key.sign(blocks));
  const std::string dataPath = tree / http::fileDataPath(sha256Hex(data));
  testing_util::makeDirectories(dataPath.substr(0, dataPath.rfind('/')));
  testing_util::writeFile(dataPath, data);
  settings.publisherKey = key.publicKey();

  std::unique_ptr<WebServer> server;
  std::string url = startServer(server, tree.path());
  ASSERT_EQ(update(url), "") << log.joined();
  EXPECT_TRUE(result.contentVerified);
  EXPECT_EQ(result.contentProblem, "");
  EXPECT_EQ(contents(game.path()), contents(module.path()));
  EXPECT_FALSE(testing_util::exists(game / planted));
  EXPECT_EQ(bodyBytesFor(server->requests(), "/" + http::fileDataPath(sha256Hex(data))), 0);

  // A file of its own there, of other data, is left as it is.
  testing_util::writeFile(game / planted, "the launcher's");
  ASSERT_EQ(update(url), "") << log.joined();
  EXPECT_TRUE(result.contentVerified);
  EXPECT_EQ(testing_util::readFile(game / planted), "the launcher's");
#endif
}

// A release that cuts whole blocks out of the middle of a big file: the
// old file's later blocks now sit earlier in the new one, each still
// taken from where it is in the old file.
TEST_P(WebUpdateTest, AReleaseThatCutsBlocksOutOfTheMiddleOfAFileIsRebuiltFromTheOldOne) {
  std::unique_ptr<WebServer> server;
  std::string url = startServer(server, tree.path());
  ASSERT_EQ(update(url), "") << log.joined();
  const int64_t length = rsync::computeBlockLength(kBigSize);
  const int64_t cut = 5 * length;
  ASSERT_EQ(rsync::computeBlockLength(kBigSize - cut), length);
  std::string big = testing_util::readFile(module / "data/big.pak");
  big.erase(static_cast<size_t>(600 * length), static_cast<size_t>(cut));
  testing_util::writeFile(module / "data/big.pak", big);
  publish(2, module.path(), tree.path());
  size_t before = server->requests().size();

  ASSERT_EQ(update(url), "") << log.joined();
  EXPECT_EQ(contents(game.path()), contents(module.path()));
  EXPECT_EQ(result.filesUpdated, 1);
  std::vector<WebServer::Request> requests = server->requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
  EXPECT_LT(bodyBytesFor(requests, "/" + http::fileDataPath(sha256Hex(big))), kBigSize / 10);
}

// What a run that crashed left in the work file is never taken for data:
// the next update from a web server ends with the release's bytes.
TEST_P(WebUpdateTest, AWorkFileLeftByACrashedRunDoesNotGetIntoTheUpdate) {
  std::unique_ptr<WebServer> server;
  std::string url = startServer(server, tree.path());
  ASSERT_EQ(update(url), "") << log.joined();
  const std::string workFile = game / ".morvenly/sync.part";
  // Longer than the big file, and partly its own data.
  testing_util::writeFile(workFile, testing_util::readFile(game / "data/big.pak").substr(0, 1 << 20) +
                                        testing_util::randomBytes(static_cast<size_t>(kBigSize), 41));
  makeRelease(2);

  ASSERT_EQ(update(url), "") << log.joined();
  EXPECT_EQ(contents(game.path()), contents(module.path()));
  EXPECT_TRUE(result.contentVerified);
  EXPECT_FALSE(testing_util::exists(workFile));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebUpdateTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Tls" : "Plain"; });

// A scripted server in front of the same tree: each of its failures is
// said and the update passes to the next server (nginx); alone, it leaves
// the game folder as it was outside the launcher's own folder.
class ScriptedServerTest : public WebUpdateTest {};

struct Failure {
  const char* name;
  const char* code;
  // The answer to a request for a file's data, of size bytes; body its
  // bytes (for the range asked).
  std::function<ScriptedAnswer(const HttpRequest&, const std::string& whole)> answer;
};

TEST_P(ScriptedServerTest, EachFailureIsSaidAndTheNextServerServes) {
  std::unique_ptr<WebServer> server;
  std::string goodUrl = startServer(server, tree.path());
  ASSERT_EQ(update(goodUrl), "") << log.joined();
  makeRelease(2);
  settings.tlsCaPem.clear();

  auto rangeOf = [](const HttpRequest& request, int64_t size, int64_t& first, int64_t& last) {
    first = 0;
    last = size - 1;
    if (request.range.empty()) return false;
    std::sscanf(request.range.c_str(), "bytes=%lld-%lld", reinterpret_cast<long long*>(&first),
                reinterpret_cast<long long*>(&last));
    return true;
  };
  const Failure failures[] = {
      {"a shorter body than its length", "RSYNC_HTTP RSYNC_SOCKET",
       [&](const HttpRequest& r, const std::string& whole) {
         int64_t first, last;
         rangeOf(r, static_cast<int64_t>(whole.size()), first, last);
         std::string body = whole.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
         ScriptedAnswer a = FakeHttpServer::ok(body.substr(0, body.size() / 2), 206,
                                               "Content-Range: bytes " + std::to_string(first) + "-" +
                                                   std::to_string(last) + "/" + std::to_string(whole.size()) + "\r\n");
         // The length says the whole range; the body stops at half.
         size_t at = a.bytes.find("Content-Length: ");
         a.bytes.replace(at, a.bytes.find("\r\n", at) - at, "Content-Length: " + std::to_string(body.size()));
         a.closeAtEnd = true;
         return a;
       }},
      {"a range answered with the whole file", "RSYNC_HTTP",
       [](const HttpRequest&, const std::string& whole) {
         // The head says it all; the rest would wait on a client that
         // reads no more (under Wine a send that waits cannot be woken).
         ScriptedAnswer a = FakeHttpServer::ok(whole);
         a.closeAfter = static_cast<int64_t>(a.bytes.size() - whole.size()) + 4096;
         return a;
       }},
      {"a busy server", "RSYNC_HTTP",
       [](const HttpRequest&, const std::string&) { return FakeHttpServer::ok("ocupado", 503); }},
      {"a redirect to another host", "RSYNC_HTTP",
       [](const HttpRequest& r, const std::string&) {
         return FakeHttpServer::ok("", 302, "Location: http://other.example" + r.path + "\r\n");
       }},
      {"a slow drip", "STREAM_TIMEOUT",
       [&](const HttpRequest& r, const std::string& whole) {
         int64_t first, last;
         rangeOf(r, static_cast<int64_t>(whole.size()), first, last);
         std::string body = whole.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
         ScriptedAnswer a = FakeHttpServer::ok(body, 206,
                                               "Content-Range: bytes " + std::to_string(first) + "-" +
                                                   std::to_string(last) + "/" + std::to_string(whole.size()) + "\r\n");
         a.dripBytes = 1;
         a.dripMilliseconds = 3000;
         return a;
       }},
  };
  settings.openingStallSeconds = 2;
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    FakeHttpServer fake([&](const HttpRequest& request) {
      std::string path = tree / request.path.substr(1);
      if (!testing_util::exists(path)) return FakeHttpServer::ok("não há", 404);
      std::string whole = testing_util::readFile(path);
      if (request.path.starts_with("/files/")) return failure.answer(request, whole);
      return FakeHttpServer::ok(whole);
    });
    testing_util::ScopedTempDir player;
    copyInto(game.path(), player.path());
    std::map<std::string, std::string> was = contents(player.path());
    launcher::SelfUpdate self;
    settings.host = fake.url();
    try {
      launcher::runUpdate(settings, player.path(), self, progress, result, 0);
      ADD_FAILURE() << "the scripted server was taken";
    } catch (const rsync::Exception& e) {
      EXPECT_NE(std::string(failure.code).find(e.code), std::string::npos) << e.code << ": " << e.message;
    }
    EXPECT_EQ(contents(player.path()), was);

    if (GetParam()) settings.tlsCaPem = server->caPem();
    settings.host = fake.url() + ", " + goodUrl;
    ASSERT_NO_THROW(launcher::runUpdate(settings, player.path(), self, progress, result, 0)) << log.joined();
    EXPECT_EQ(contents(player.path()), contents(module.path()));
    EXPECT_TRUE(log.contains("Tentando o próximo servidor")) << log.joined();
    settings.tlsCaPem.clear();
  }
}

TEST_P(ScriptedServerTest, ACutConnectionResumesFromWhatArrived) {
  std::unique_ptr<WebServer> server;
  std::string goodUrl = startServer(server, tree.path());
  std::string bigSha = sha256Hex(testing_util::readFile(module / "data/big.pak"));
  const int64_t kCut = 1536 * 1024;
  // The first server cuts the big file's data at kCut, whatever ranges
  // are asked: the answer across it stops there.
  FakeHttpServer fake([&](const HttpRequest& request) {
    std::string path = tree / request.path.substr(1);
    if (!testing_util::exists(path)) return FakeHttpServer::ok("não há", 404);
    std::string whole = testing_util::readFile(path);
    if (!request.path.starts_with("/" + http::fileDataPath(bigSha))) return FakeHttpServer::ok(whole);
    long long first = 0, last = 0;
    std::sscanf(request.range.c_str(), "bytes=%lld-%lld", &first, &last);
    std::string body = whole.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    ScriptedAnswer a = FakeHttpServer::ok(body, 206,
                                          "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                              "/" + std::to_string(whole.size()) + "\r\n");
    if (first < kCut && last >= kCut) a.closeAfter = static_cast<int64_t>(a.bytes.size() - body.size()) + kCut - first;
    return a;
  });
  settings.host = fake.url() + ", " + goodUrl;
  launcher::SelfUpdate self;
  ASSERT_NO_THROW(launcher::runUpdate(settings, game.path(), self, progress, result, 0)) << log.joined();
  EXPECT_EQ(contents(game.path()), contents(module.path()));
  int64_t fromGood = bodyBytesFor(server->requests(), "/" + http::fileDataPath(bigSha));
  EXPECT_GT(fromGood, 0);
  EXPECT_LT(fromGood, kBigSize - kCut + 256 * 1024) << "the second server sent " << fromGood;
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ScriptedServerTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Tls" : "Plain"; });

// Mirrors that never stop sending, each first in the list. The opening's
// files: a manifest dripped a byte a second (above the stall window), a
// head dripped a line a second for ever, a manifest fast enough for the
// minimum rate that would take two minutes; all meet the opening's
// deadline. After it, a file's data dripped some 60 bytes a second meets
// the minimum rate. Each time the next server updates the folder.
TEST_P(ScriptedServerTest, AMirrorThatDripsIsLeftForTheNext) {
  std::unique_ptr<WebServer> server;
  std::string goodUrl = startServer(server, tree.path());
  const std::string deadline = "para entregar o início da atualização";
  struct Drip {
    const char* name;
    bool onFiles;      // else on the opening's files
    std::string said;  // in the log
    std::function<ScriptedAnswer(const std::string& whole)> answer;
  };
  const Drip drips[] = {
      {"a byte a second", false, deadline,
       [](const std::string& whole) {
         ScriptedAnswer a = FakeHttpServer::ok(whole);
         a.dripBytes = 1;
         a.dripMilliseconds = 1000;
         return a;
       }},
      {"a head line a second", false, deadline,
       [](const std::string&) {
         ScriptedAnswer a;
         a.bytes = "HTTP/1.1 200 OK\r\n";
         a.repeated = "X-Drip: 1\r\n";
         a.dripMilliseconds = 1000;
         return a;
       }},
      {"a megabyte at 8 KB/s", false, deadline,
       [](const std::string& whole) {
         ScriptedAnswer a = FakeHttpServer::ok(whole + std::string(1000000, '\n'));
         a.dripBytes = 800;
         a.dripMilliseconds = 100;
         return a;
       }},
      {"a file's data a head's length a second", true, "ficou lento demais",
       [](const std::string& whole) {
         ScriptedAnswer a = FakeHttpServer::ok(whole);
         a.dripBytes = a.bytes.size() - whole.size();
         a.dripMilliseconds = 1000;
         return a;
       }},
  };
  settings.openingStallSeconds = 2;
  for (const Drip& drip : drips) {
    SCOPED_TRACE(drip.name);
    FakeHttpServer fake([&](const HttpRequest& request) {
      std::string path = tree / request.path.substr(1);
      if (!testing_util::exists(path)) return FakeHttpServer::ok("não há", 404);
      std::string whole = testing_util::readFile(path);
      if (request.path.starts_with("/files/") == drip.onFiles) return drip.answer(whole);
      return FakeHttpServer::ok(whole);
    });
    testing_util::ScopedTempDir player;
    settings.host = fake.url() + ", " + goodUrl;
    launcher::SelfUpdate self;
    ASSERT_NO_THROW(launcher::runUpdate(settings, player.path(), self, progress, result, 0)) << log.joined();
    EXPECT_EQ(contents(player.path()), contents(module.path()));
    EXPECT_EQ(result.server, goodUrl);
    EXPECT_TRUE(log.contains(drip.said)) << log.joined();
  }
}
