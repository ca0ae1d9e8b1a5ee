#include "app/content/signed_update.h"

#include <utility>

#include "app/content/manifest_session.h"
#include "app/content/released_files.h"
#include "app/system/own_program.h"
#include "rsync/base/error_text.h"
#include "rsync/base/exception.h"
#include "rsync/base/log.h"

namespace launcher {

namespace {

// The running program's file name, which a release may stop listing: never
// removed from the folder's root, wherever it runs from.
std::string runningProgramName() {
  std::string path = ownProgramPath();
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

SignedUpdate::SignedUpdate(const std::string& folder, const signing::PublicKey& key, bool trustRecord)
    : game_(rsync::openLocalFolder(folder)),
      checkedFolder_(rsync::openLocalFolder(folder)),
      key_(key),
      trustRecord_(trustRecord) {
  if (!game_ || !checkedFolder_) {
    rsync::raiseFatal(rsync::LogRecord("RSYNC_FOLDER", rsync::LOG_FATAL)
                      << "Não foi possível abrir a pasta '" << folder << "': " << rsync::lastErrorText());
  }
}

SignedUpdate::~SignedUpdate() {
  if (before_.valid()) before_.wait();
}

void SignedUpdate::takeManifest(rsync::IO* transport, rsync::ClientOptions options, int64_t now) {
  ManifestSession session(transport, std::move(options));
  session.fetch(*game_);
  accept(now);
}

void SignedUpdate::takeManifest(const ManifestFetch& fetch, int64_t now) {
  emptyIncomingFolder(*game_);
  fetch(*game_);
  accept(now);
}

void SignedUpdate::accept(int64_t now) {
  // A refused manifest cannot pass for the next server's: each session
  // starts from an empty incoming folder.
  manifest_ = acceptManifest(*game_, key_, now);
  // The merge waits for this verdict, so that a file that differs is
  // fetched again even when its size and time agree with the list.
  before_ = std::async(std::launch::async, [this] {
              if (trustRecord_) verified_.load(*checkedFolder_);
              return verifyFiles(*checkedFolder_, *manifest_, verified_);
            }).share();
  check_.emplace(*manifest_, before_);
}

void SignedUpdate::keepWhatWasHashed() {
  if (!before_.valid()) return;
  before_.wait();
  verified_.save(*game_);
}

void SignedUpdate::finish() {
  ContentVerdict verdict = afterUpdate(*game_, *manifest_, before_.get(), check_->installedFiles(), verified_);
  if (verdict.holds()) clearReleasedFiles(*game_, key_, *manifest_, verified_, runningProgramName());
  if (!verified_.save(*game_)) {
    RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_CONTENT")
        << "Não foi possível guardar '" << game_->displayPath(kVerifiedFilesPath) << "'";
  }
  // What this server did not send right, the next one may.
  if (!verdict.holds()) rsync::raiseFatal("RSYNC_CONTENT", "Conteúdo recusado: " + describeVerdict(verdict));
}

}  // namespace launcher
