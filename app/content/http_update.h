// One web server's update under the publisher's key, from the tree that
// "launcher-publish http-export" writes (http/static_tree.h). The manifest
// and its signature come first and are accepted as from a daemon
// (SignedUpdate). Then each listed file that does not hold what the
// manifest says is rebuilt in the work file: the blocks the old file or
// the partial file already holds are found with the file's block index,
// whose SHA-256 the signed block list gives; the others are fetched by
// byte ranges of the file's data. The result must hold the manifest's
// size and SHA-256 before it is put in place. Files with nothing local to
// start from are fetched without an index; small files are fetched whole,
// several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/signed_update.h"
#include "http/block_index.h"
#include "http/http_client.h"
#include "rsync/engine/client_options.h"
#include "signing/block_list.h"
#include "signing/signature.h"

namespace launcher {

// Files at most this size are fetched whole, also when an old copy is
// there: their index would save little and cost one more request.
constexpr int64_t kWholeFileBytes = 128 * 1024;

struct WebUpdateReport {
  int32_t filesUpdated = 0;
  // Files it meant to put in place and did not; of them, those that failed
  // on this computer's side.
  int32_t filesNotUpdated = 0;
  int32_t localFailures = 0;
  // The size of what was put in place.
  int64_t bytesUpdated = 0;
};

// A new client with the run's settings (http::openHttpClient).
using OpenClient = std::function<std::unique_ptr<http::HttpClient>()>;

// Small files fetched at once, each by a client of its own.
constexpr int kSmallFileClients = 4;

class WebUpdate {
 public:
  // baseUrl: the address of the exported tree, ending in "/". Clients are
  // opened with openClient: one at once, more when small files are to be
  // fetched. signedUpdate stays the caller's. openingSeconds (0: none): the
  // time the manifest and its signature have from the first connect, and
  // the block list from its request, else "STREAM_DEADLINE" and the run
  // goes to the next server.
  WebUpdate(std::string baseUrl, const OpenClient& openClient, SignedUpdate& signedUpdate,
            const signing::PublicKey& key, int32_t openingSeconds)
      : baseUrl_(std::move(baseUrl)),
        openClient_(openClient),
        client_(openClient()),
        signedUpdate_(signedUpdate),
        key_(key),
        openingSeconds_(openingSeconds) {}

  // What every client of this update received.
  int64_t bytesReceived() const;

  // Fetches the manifest and its signature and accepts them at now (Unix
  // seconds); throws as SignedUpdate::takeManifest does, and what the
  // client throws.
  void takeManifest(int64_t now);

  // Puts in place every listed folder, link and file that is not as the
  // manifest says, in folder (opened by the caller). options: the reserved
  // folder, observer, install hook and free-space probe of any session.
  // A server that sends what the manifest does not list, or an index that
  // does not match the signed block list, is refused ("RSYNC_CONTENT");
  // a local failure to create a folder or link, or to put a file in place,
  // counts in the report. Throws what the client throws; what arrived of a
  // file stays as its partial file.
  void download(rsync::LocalFolder& folder, const rsync::ClientOptions& options, WebUpdateReport& report);

 private:
  std::string url(const std::string& path) const { return baseUrl_ + http::urlPathEncode(path); }
  // The signed block list, fetched and checked the first time it is needed.
  const signing::BlockList& blockList();
  // The checked block index of a listed file.
  http::BlockIndex blockIndex(const signing::ManifestEntry& entry);
  void createFolders(rsync::LocalFolder& folder, WebUpdateReport& report);
  void createLinks(rsync::LocalFolder& folder, WebUpdateReport& report);
  // Rebuilds one file and puts it in place; false when it could not be put
  // in place for a local reason. body: the whole file, already fetched.
  bool fetchFile(rsync::LocalFolder& folder, const rsync::ClientOptions& options, const signing::ManifestEntry& entry,
                 const std::string* body);
  // Whether a file is fetched whole by the small files' clients.
  static bool fetchedWhole(const signing::ManifestEntry& entry) { return entry.size <= kWholeFileBytes; }

  std::string baseUrl_;
  OpenClient openClient_;
  std::unique_ptr<http::HttpClient> client_;
  std::vector<std::unique_ptr<http::HttpClient>> smallFileClients_;
  SignedUpdate& signedUpdate_;
  const signing::PublicKey& key_;
  int32_t openingSeconds_;
  std::optional<signing::BlockList> blockList_;
};

}  // namespace launcher
