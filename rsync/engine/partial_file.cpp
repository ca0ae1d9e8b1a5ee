/*
 * Decides what becomes of one received file by moving or removing a single work file. Its name
 * depends on the reserved folder alone, so one update must be settled before the next one writes.
 * The caller takes a basis, fills the work file, sets mtime and then settles the update. A
 * successful commit(), keepTarget() or keepReceived() sets committed_, which makes the destructor
 * do nothing; a failed commit() leaves it unset, so the data can still become the partial file.
 */
#include "rsync/engine/partial_file.h"

#include "rsync/base/digest.h"
#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/base/text.h"

namespace rsync {

std::string workFileName(std::string_view reservedFolder) { return std::string(reservedFolder) + "/sync.part"; }

std::string partialFolderName(std::string_view reservedFolder) { return std::string(reservedFolder) + "/partial"; }

std::string partialNameOf(std::string_view reservedFolder, const std::string& target) {
  // A digest, not an escaped name: any name of any length gives one short
  // name in one flat folder.
  Digest digest(DigestAlgorithm::kMd5);
  digest.update(target.data(), target.size());
  uint8_t hash[kDigestLength];
  digest.finish(hash);
  return partialFolderName(reservedFolder) + "/" + toHex(hash, sizeof hash, HexCase::kLower);
}

// Equal sizes give false, so a tie goes to b: the target as basis, or the older partial file over
// new data.
bool isLargerFile(LocalFolder& folder, const std::string& a, const std::string& b) {
  EntryInfo infoA, infoB;
  if (folder.inspect(a, infoA) != Lookup::kFound) return false;
  if (folder.inspect(b, infoB) != Lookup::kFound) return true;
  return infoA.size > infoB.size;
}

PendingUpdate::PendingUpdate(LocalFolder& folder, std::string_view reservedFolder, std::string target, uint32_t mode,
                             std::optional<bool> partialExists)
    : folder_(folder),
      reservedFolder_(reservedFolder),
      work_(workFileName(reservedFolder)),
      target_(std::move(target)),
      partial_(partialNameOf(reservedFolder, target_)),
      mode_(mode),
      partialExists_(partialExists) {}

std::string PendingUpdate::basisName() const {
  // An unknown state (nullopt) does not equal false, so only a definite no skips the disk lookup.
  if (partialExists_ == false) return target_;
  return isLargerFile(folder_, partial_, target_) ? partial_ : target_;
}

bool PendingUpdate::commit() {
  if (!folder_.replace(work_, target_)) {
    // Saved first, before another call can change the last error.
    std::string error = lastErrorText();
    RSYNC_LOG(LOG_ERROR, "RSYNC_REPLACE") << "Falha ao substituir '" << folder_.displayPath(target_) << "': " << error;
    return false;
  }
  committed_ = true;
  folder_.setModificationTime(target_, mtime);
  folder_.applyMode(target_, mode_);
  EntryInfo info;
  if (partialExists_ != false && folder_.inspect(partial_, info) == Lookup::kFound) folder_.remove(partial_, false);
  return true;
}

void PendingUpdate::keepTarget() {
  committed_ = true;
  folder_.remove(work_, false);
  EntryInfo info;
  if (folder_.inspect(target_, info) == Lookup::kFound && !folder_.timesMatch(info.mtime, mtime)) {
    folder_.setModificationTime(target_, mtime);
  }
  folder_.applyMode(target_, mode_);
  if (partialExists_ != false && folder_.inspect(partial_, info) == Lookup::kFound) folder_.remove(partial_, false);
}

bool PendingUpdate::keepReceived() {
  committed_ = true;
  bool kept = false;
  // With 3 MB received, an older partial file of 5 MB stays; with 6 MB received, it is replaced.
  if (!discarded_ && isLargerFile(folder_, work_, partial_)) {
    folder_.createDirectory(partialFolderName(reservedFolder_));
    kept = folder_.replace(work_, partial_);
  }
  folder_.remove(work_, false);
  return kept;
}

PendingUpdate::~PendingUpdate() {
  // The work file has become the target: nothing is left to keep.
  if (committed_) return;
  keepReceived();
}

}  // namespace rsync
