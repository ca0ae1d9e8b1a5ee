/*
 * Brings a game folder to the state of a signed manifest using plain HTTP fetches. takeManifest()
 * runs first, since download() reads the manifest and the verdict on the local files from the
 * shared signedUpdate_. download() then creates folders, rebuilds files and creates links, in that
 * order. For each file, fetchFile() turns the blocks found locally and the gaps between them into
 * a list of pieces, and Rebuild joins them front to back into a work file while hashing it. Bad
 * server data throws and ends the run; most local failures to put something in place are counted
 * in the report, and the run goes on.
 */
#include "app/content/http_update.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "app/content/signed_content.h"
#include "http/block_matcher.h"
#include "http/ordered_fetch.h"
#include "http/static_tree.h"
#include "rsync/base/cancel.h"
#include "rsync/base/error_text.h"
#include "rsync/base/exception.h"
#include "rsync/base/log.h"
#include "rsync/engine/background_digest.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/partial_file.h"
#include "rsync/engine/space_check.h"
#include "rsync/fs/file.h"
#include "rsync/fs/folder_files.h"
#include "rsync/list/file_entry.h"
#include "signing/hex.h"
#include "signing/manifest.h"
#include "signing/sha256.h"

namespace launcher {

namespace {

// For data from the server that fails a check. It never returns, so callers need no branch after
// it.
[[noreturn]] void refuse(const std::string& reason) {
  rsync::raiseFatal("RSYNC_CONTENT", "Conteúdo recusado: " + reason);
}

void writeIncoming(rsync::LocalFolder& game, std::string_view name, const std::string& contents) {
  std::string path = incomingPath(name);
  if (!rsync::writeWholeFile(game, path, contents)) {
    // Taken before anything else runs: displayPath() and the building of the log record could
    // change the system's last error.
    std::string error = rsync::lastErrorText();
    rsync::raiseFatal(rsync::LogRecord("RSYNC_FOLDER", rsync::LOG_FATAL)
                      << "Não foi possível gravar '" << game.displayPath(path) << "': " << error);
  }
}

std::string hexOf(const std::array<uint8_t, signing::kSha256Length>& digest) {
  return signing::toHex(digest.data(), digest.size());
}

// The entry the rest of the library knows a listed file by.
rsync::FileEntry fileEntryOf(const signing::ManifestEntry& entry) {
  rsync::FileEntry file;
  file.name = entry.name;
  file.size = entry.size;
  file.mode = 0x8000 | entry.mode;
  return file;
}

// A part of the new file: blocks the local file holds from localOffset on,
// or bytes to fetch (localOffset -1).
struct Piece {
  // Where the piece begins in the new file. Pieces are kept in this order without gaps, so the
  // offset is needed only to ask for ranges; Rebuild just appends.
  int64_t offset = 0;
  int64_t length = 0;
  int64_t localOffset = -1;
};

// The new file in pieces, neighbours of one kind merged; pieces to fetch
// no longer than a range may be.
std::vector<Piece> piecesOf(const http::BlockIndex& index, const http::FoundBlocks& found, int64_t fileSize) {
  // For example, five blocks of 1000 bytes found at 0, 1000, -1, -1 and 5000 become three pieces:
  // 2000 bytes copied from 0, 2000 bytes to fetch (if a range may be that long) and 1000 bytes
  // copied from 5000.
  std::vector<Piece> pieces;
  auto add = [&pieces](int64_t offset, int64_t length, int64_t localOffset) {
    if (!pieces.empty()) {
      Piece& last = pieces.back();
      bool bothFetched = localOffset < 0 && last.localOffset < 0 && last.length + length <= http::kMaxRangeLength;
      // Local blocks merge only when they also follow one another in the old file, as a merged
      // piece is copied with one seek and then read straight on.
      bool bothLocal = localOffset >= 0 && last.localOffset >= 0 && last.localOffset + last.length == localOffset;
      if (bothFetched || bothLocal) {
        last.length += length;
        return;
      }
    }
    pieces.push_back({offset, length, localOffset});
  };
  // Nothing was searched or found locally, so the whole file is cut into ranges of the greatest
  // length, the last one shorter. add() cannot merge these, as a full range has no room left. An
  // empty file gives no pieces.
  if (found.localOffset.empty()) {
    for (int64_t offset = 0; offset < fileSize; offset += http::kMaxRangeLength) {
      add(offset, std::min(http::kMaxRangeLength, fileSize - offset), -1);
    }
    return pieces;
  }
  // A block is never longer than a range may be: add() keeps to the bound.
  static_assert(rsync::kMaxBlockLength <= http::kMaxRangeLength);
  for (int64_t block = 0; block < index.blockCount(); ++block) {
    add(index.blockOffset(block), index.blockSize(block), found.localOffset[static_cast<size_t>(block)]);
  }
  return pieces;
}

// Files from this size on are hashed on a second core while they are written.
constexpr int64_t kBackgroundHashBytes = 4 << 20;
// Writes gather into pieces of this size.
constexpr size_t kWriteBytes = 1 << 20;

// Writes the new file piece after piece, each byte fed to check (the
// manifest's size and SHA-256), on a helper thread for a large file.
class Rebuild {
 public:
  // Holds references to the files, pieces, name and check, so they must outlive it. local may be
  // null only when no piece has a local offset.
  Rebuild(rsync::File& work, rsync::File* local, const std::vector<Piece>& pieces, const std::string& name,
          int64_t size, rsync::FileDataCheck& check, rsync::DownloadObserver* observer)
      : work_(work), local_(local), pieces_(pieces), name_(name), check_(check), observer_(observer) {
    // From 4194304 bytes on, the helper feeds check_; one byte less and flush() feeds it directly.
    if (size >= kBackgroundHashBytes) background_.emplace(rsync::TransferChecksum::kXxh128, 0, &check_);
    pending_.reserve(kWriteBytes);
  }

  // Bytes of the piece being fetched, in order.
  void fetched(const uint8_t* data, size_t length) {
    // The data comes without offsets and in chunks of any length: a chunk may end inside a piece
    // or span several. next_ and done_ remember the position between calls, so the ranges must be
    // fetched in the order of the pieces.
    while (length > 0) {
      // Local pieces lying before the next fetched byte go in first; the work file is written
      // strictly from front to back.
      copyLocalPieces();
      // Bytes are left over but no piece is waiting for them. Too few bytes are not noticed here:
      // finish() finds that through the check.
      if (next_ == pieces_.size()) refuse("o servidor enviou mais dados que o tamanho de '" + name_ + "'");
      const Piece& piece = pieces_[next_];
      auto part = static_cast<size_t>(std::min<int64_t>(piece.length - done_, static_cast<int64_t>(length)));
      write(data, part);
      data += part;
      length -= part;
      done_ += static_cast<int64_t>(part);
      if (done_ == piece.length) {
        ++next_;
        done_ = 0;
      }
    }
  }

  // After the last fetched byte: the local pieces left, then what waits to
  // be written. Whether the data is what the check expects.
  bool finish() {
    copyLocalPieces();
    flush();
    // The helper must be done before matches() is asked, as it is the one feeding check_. Its own
    // digest is not used.
    if (background_) {
      uint8_t ignored[rsync::kMaxStrongLength];
      background_->finish(ignored);
    }
    return check_.matches();
  }

  // Written so far, also when the fetch broke: it stays as the partial file.
  void keepWhatArrived() { flush(); }

 private:
  void copyLocalPieces() {
    while (next_ < pieces_.size() && pieces_[next_].localOffset >= 0) {
      const Piece& piece = pieces_[next_];
      // The search for blocks has already moved the read position, and pieces may lie anywhere in
      // the old file, so each one starts with a seek.
      if (local_->seek(piece.localOffset) != piece.localOffset) localVanished();
      for (int64_t left = piece.length; left > 0;) {
        if (rsync::cancelRequested.load() != 0) rsync::raiseCancel();
        size_t at = pending_.size();
        // pending_ is flushed as soon as it reaches kWriteBytes, so there is room here and want is
        // at least 1.
        auto want = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(kWriteBytes - at)));
        pending_.resize(at + static_cast<size_t>(want));
        int32_t got = local_->read(pending_.data() + at, want);
        if (got != want) localVanished();
        left -= got;
        if (pending_.size() == kWriteBytes) flush();
      }
      ++next_;
    }
  }
  [[noreturn]] void localVanished() {
    rsync::raiseFatal(rsync::LogRecord("RSYNC_BASE", rsync::LOG_FATAL)
                      << "Arquivo local desapareceu enquanto era transferido '" << name_ << "'");
  }
  void write(const uint8_t* data, size_t length) {
    while (length > 0) {
      size_t part = std::min(length, kWriteBytes - pending_.size());
      pending_.insert(pending_.end(), data, data + part);
      data += part;
      length -= part;
      if (pending_.size() == kWriteBytes) flush();
    }
  }
  // Writes first and hashes after, so the check covers just what reached the work file. A file of
  // 2500000 bytes goes out in writes of 1048576, 1048576 and 402848 bytes.
  void flush() {
    if (pending_.empty()) return;
    auto length = static_cast<int32_t>(pending_.size());
    if (work_.write(pending_.data(), length) != length) {
      // Emptied before the throw: fetchFile() calls keepWhatArrived() when a fetch breaks, and a
      // second flush would try the failed write again and could hide the first error.
      pending_.clear();
      if (rsync::isNoSpaceError(work_.failure())) {
        rsync::raiseFatal(rsync::LogRecord("RSYNC_DISK_FULL", rsync::LOG_FATAL)
                          << "Disco cheio ao gravar '" << name_ << "'; os dados recebidos foram guardados para "
                          << "continuar depois");
      }
      rsync::raiseFatal(rsync::LogRecord("FILE_WRITE", rsync::LOG_FATAL)
                        << "Não foi possível gravar '" << name_ << "': " << rsync::errorText(work_.failure()));
    }
    if (background_) {
      background_->update(pending_.data(), length);
    } else {
      check_.update(pending_.data(), pending_.size());
    }
    written_ += length;
    pending_.clear();
    // Counts copied local bytes as well as fetched ones, so the progress reaches the file's full
    // size.
    if (observer_ != nullptr) observer_->fileProgress(written_);
  }

  rsync::File& work_;
  rsync::File* local_;
  const std::vector<Piece>& pieces_;
  const std::string& name_;
  rsync::FileDataCheck& check_;
  rsync::DownloadObserver* observer_;
  std::optional<rsync::BackgroundDigest> background_;
  std::vector<uint8_t> pending_;
  // The piece being filled, and below it the bytes already taken of that piece. done_ is nonzero
  // only within a fetched piece; local ones are copied whole.
  size_t next_ = 0;
  int64_t done_ = 0;
  int64_t written_ = 0;
};

// The client's deadline for the files of an opening, lifted however
// their fetches end.
class OpeningDeadline {
 public:
  // Copying is ruled out because the end of a copy would lift the deadline while the original
  // still needs it.
  OpeningDeadline(http::HttpClient& client, int32_t seconds) : client_(client) { client_.setDeadline(seconds); }
  ~OpeningDeadline() { client_.setDeadline(0); }
  OpeningDeadline(const OpeningDeadline&) = delete;
  OpeningDeadline& operator=(const OpeningDeadline&) = delete;

 private:
  http::HttpClient& client_;
};

}  // namespace

void WebUpdate::takeManifest(int64_t now) {
  signedUpdate_.takeManifest(
      [this](rsync::LocalFolder& game) {
        // One deadline spans both fetches, so a slow manifest leaves less time for its signature.
        // Both texts are in memory before either is written.
        OpeningDeadline deadline(*client_, openingSeconds_);
        std::string text =
            client_->fetchWhole(url(std::string(signing::kManifestFileName)), signing::kMaxManifestBytes);
        std::string signature =
            client_->fetchWhole(url(std::string(signing::kSignatureFileName)), signing::kMaxSignatureFileBytes);
        writeIncoming(game, signing::kManifestFileName, text);
        writeIncoming(game, signing::kSignatureFileName, signature);
      },
      now);
}

const signing::BlockList& WebUpdate::blockList() {
  if (blockList_) return *blockList_;
  OpeningDeadline deadline(*client_, openingSeconds_);
  std::string text = client_->fetchWhole(url(std::string(signing::kBlockListFileName)), signing::kMaxBlockListBytes);
  std::string signatureText =
      client_->fetchWhole(url(std::string(signing::kBlockListSignatureFileName)), signing::kMaxSignatureFileBytes);
  // The signature is checked over the text exactly as received, before any of it is parsed.
  std::string signature, error;
  if (!signing::parseSignatureFile(signatureText, signature, error) ||
      !signing::verifySignature(key_, text, signature)) {
    refuse("a assinatura da lista de blocos não confere");
  }
  signing::BlockList list;
  if (!signing::parseBlockList(text, list, error)) refuse("lista de blocos inválida (" + error + ")");
  // Kept only after both checks passed; when one throws, the next call fetches the list again.
  blockList_ = std::move(list);
  return *blockList_;
}

// The index is looked up by the file's content hash, not its name, and the signed list gives its
// expected size and hash. The size also bounds the fetch.
http::BlockIndex WebUpdate::blockIndex(const signing::ManifestEntry& entry) {
  const signing::BlockListEntry* listed = blockList().find(entry.sha256);
  if (listed == nullptr) refuse("a lista de blocos assinada não tem o índice de '" + entry.name + "'");
  std::string bytes =
      client_->fetchWhole(url(http::blockIndexPath(hexOf(entry.sha256))), static_cast<size_t>(listed->indexSize));
  signing::Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  Sha256Digest got;
  hash.finish(got.data());
  // Compared before parsing, so that parseBlockIndex() only sees the bytes the signed list names.
  if (static_cast<int64_t>(bytes.size()) != listed->indexSize || got != listed->indexSha256) {
    refuse("o índice de blocos de '" + entry.name + "' difere do assinado");
  }
  http::BlockIndex index;
  std::string error;
  if (!http::parseBlockIndex(bytes, entry.size, index, error)) {
    refuse("índice de blocos de '" + entry.name + "' inválido (" + error + ")");
  }
  return index;
}

void WebUpdate::createFolders(rsync::LocalFolder& folder, WebUpdateReport& report) {
  for (const signing::ManifestEntry& entry : signedUpdate_.manifest().entries) {
    if (entry.kind != signing::EntryKind::kDirectory) continue;
    rsync::EntryInfo info;
    if (folder.inspect(entry.name, info) == rsync::Lookup::kFound) {
      if (info.isDirectory()) continue;
      // Something other than a folder holds the name, so it makes way. Whether that worked shows
      // in createDirectory() below, whose failure is counted.
      folder.remove(entry.name, true);
    }
    if (!folder.createDirectory(entry.name)) {
      RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_MKDIR")
          << "Não foi possível criar a pasta '" << folder.displayPath(entry.name) << "': " << rsync::lastErrorText();
      ++report.filesNotUpdated;
      ++report.localFailures;
    }
  }
}

void WebUpdate::createLinks(rsync::LocalFolder& folder, WebUpdateReport& report) {
  for (const signing::ManifestEntry& entry : signedUpdate_.manifest().entries) {
    if (entry.kind != signing::EntryKind::kLink) continue;
    rsync::EntryInfo info;
    rsync::Lookup lookup = folder.inspect(entry.name, info);
    if (lookup == rsync::Lookup::kFound) {
      std::string target;
      if (info.isSymlink() && folder.readLinkTarget(entry.name, target) && target == entry.target) continue;
      // Unlike createFolders(), which clears what stands in its way, this leaves a real folder,
      // and what it may hold, in place.
      if (!info.isDirectory()) folder.remove(entry.name, true);
    }
    if (!folder.createSymlink(entry.name, entry.target)) {
      ++report.filesNotUpdated;
      ++report.localFailures;
    }
  }
}

// The small files' clients stay open after download(), so their bytes still count afterwards.
int64_t WebUpdate::bytesReceived() const {
  int64_t sum = client_->bytesReceived();
  for (const auto& client : smallFileClients_) sum += client->bytesReceived();
  return sum;
}

// False means only that the commit failed; bad data, a broken connection or a failed write throws.
bool WebUpdate::fetchFile(rsync::LocalFolder& folder, const rsync::ClientOptions& options,
                          const signing::ManifestEntry& entry, const std::string* body) {
  rsync::PendingUpdate pending(folder, options.reservedFolder, entry.name, 0x8000 | entry.mode);
  std::string basisName = pending.basisName();
  rsync::File local;
  // With a body at hand, or with an empty basis, no index is requested: there would be nothing to
  // gain from searching.
  bool fromLocal = body == nullptr && folder.openForReading(basisName, local, false) && local.size() > 0;
  http::BlockIndex index;
  http::FoundBlocks found;
  if (fromLocal) {
    index = blockIndex(entry);
    found = http::findBlocks(index, [&local](uint8_t* buffer, int64_t size) -> int64_t {
      if (rsync::cancelRequested.load() != 0) rsync::raiseCancel();
      // Capped at 1 GiB so that the size fits the 32-bit count read() takes.
      return local.read(buffer, static_cast<int32_t>(std::min<int64_t>(size, 1 << 30)));
    });
  }
  std::vector<Piece> pieces = piecesOf(index, found, entry.size);

  std::string workName = rsync::workFileName(options.reservedFolder);
  rsync::File work;
  folder.remove(workName, false);  // a fresh one, so nothing planted there is written through
  if (!folder.createNewFile(workName, work))
    rsync::raiseFatal("RSYNC_OPEN", "Operação abortada devido a um erro de abertura");
  rsync::FileEntry file = fileEntryOf(entry);
  std::unique_ptr<rsync::FileDataCheck> check = signedUpdate_.check().startFile(file);
  Rebuild rebuild(work, fromLocal ? &local : nullptr, pieces, entry.name, entry.size, *check, options.observer);
  std::vector<http::ByteRange> ranges;
  for (const Piece& piece : pieces) {
    // Same order as the pieces, which is what lets Rebuild place the bytes without offsets. If the
    // local file holds every block, there are no ranges and no data is requested.
    if (piece.localOffset < 0) ranges.push_back({piece.offset, piece.length});
  }
  std::string dataUrl = url(http::fileDataPath(hexOf(entry.sha256)));
  if (body != nullptr) {
    rebuild.fetched(reinterpret_cast<const uint8_t*>(body->data()), body->size());
  } else if (!ranges.empty()) {
    try {
      client_->fetchRanges(dataUrl, entry.size, ranges,
                           [&rebuild](const uint8_t* data, size_t length) { rebuild.fetched(data, length); });
    } catch (...) {
      // Up to 1 MiB may still be gathered in memory; it is written out so that a later run can
      // find its blocks in the partial file.
      rebuild.keepWhatArrived();
      throw;
    }
  }
  bool matches = rebuild.finish();
  work.close();
  // Windows replaces no file that is open, and the old file may be the
  // basis.
  local.close();
  if (!matches) {
    // Unlike the bytes of a broken fetch, a complete but wrong result is not worth continuing
    // from.
    pending.discard();
    refuse("'" + entry.name + "' recebido difere do manifesto assinado");
  }
  rsync::InstallHook* hook = options.installHook;
  bool hooked = hook != nullptr && hook->beforeInstall(folder, file);
  bool committed = pending.commit();
  // Called also when the commit failed, so that the hook can undo what beforeInstall() did;
  // skipped when beforeInstall() returned false.
  if (hooked) hook->afterInstall(folder, file, committed);
  if (committed) signedUpdate_.check().installed(file);
  return committed;
}

void WebUpdate::download(rsync::LocalFolder& folder, const rsync::ClientOptions& options, WebUpdateReport& report) {
  const signing::Manifest& manifest = signedUpdate_.manifest();
  createFolders(folder, report);
  const ContentVerdict& before = signedUpdate_.verdictBefore();
  // The verdict only selects names. The loop below goes through the manifest, so files are fetched
  // in its order, and listed folders and links are left to their own methods.
  std::unordered_set<std::string> toFetch(before.wrong.begin(), before.wrong.end());
  toFetch.insert(before.missing.begin(), before.missing.end());
  std::vector<const signing::ManifestEntry*> files;
  std::vector<rsync::FileToFetch> sizes;
  int64_t bytes = 0;
  for (const signing::ManifestEntry& entry : manifest.entries) {
    if (entry.kind != signing::EntryKind::kFile || !toFetch.contains(entry.name)) continue;
    files.push_back(&entry);
    rsync::EntryInfo info;
    bool present = folder.inspect(entry.name, info) == rsync::Lookup::kFound && info.isRegular();
    sizes.push_back({entry.size, present ? info.size : 0});
    // Full sizes, not what will travel: fileProgress() counts copied bytes too, so the two agree.
    bytes += entry.size;
  }
  // Asked before any file data is fetched, so that a lack of space shows at the start and not
  // halfway through.
  rsync::checkFreeSpace(options, folder.path(), rsync::spaceNeeded(sizes));
  rsync::DownloadObserver* observer = options.observer;
  if (observer != nullptr && !files.empty()) observer->toFetch(static_cast<int32_t>(files.size()), bytes);
  // The small files come in beside the large ones, in the same order.
  std::vector<http::WholeFetch> wholeFetches;
  for (const signing::ManifestEntry* entry : files) {
    // Must pick the same files as the call to next() below, which hands out bodies by position.
    // With sizes 0, 500, 200000 and 131072, the second and fourth are queued; the first needs no
    // request and the third goes through client_.
    if (fetchedWhole(*entry) && entry->size > 0) {
      wholeFetches.push_back({url(http::fileDataPath(hexOf(entry->sha256))), static_cast<size_t>(entry->size)});
    }
  }
  std::optional<http::OrderedFetch> smallFiles;
  if (!wholeFetches.empty()) {
    // Three small files need three clients, ten need four. Clients left from an earlier call are
    // used again.
    int count = static_cast<int>(std::min<size_t>(wholeFetches.size(), kSmallFileClients));
    while (static_cast<int>(smallFileClients_.size()) < count) smallFileClients_.push_back(openClient_());
    std::vector<http::HttpClient*> clients;
    for (const auto& client : smallFileClients_) clients.push_back(client.get());
    smallFiles.emplace(clients, wholeFetches);
  }
  for (const signing::ManifestEntry* entry : files) {
    if (observer != nullptr) observer->fileStarted(entry->name, entry->size);
    bool updated = false;
    try {
      std::optional<std::string> body;
      if (fetchedWhole(*entry)) body = entry->size > 0 ? smallFiles->next() : std::string();
      updated = fetchFile(folder, options, *entry, body ? &*body : nullptr);
    } catch (...) {
      // Pairs with fileStarted() also when the fetch throws; the files after this one are then not
      // tried, nor are the links.
      if (observer != nullptr) observer->fileFinished(false);
      throw;
    }
    if (observer != nullptr) observer->fileFinished(updated);
    if (updated) {
      ++report.filesUpdated;
      report.bytesUpdated += entry->size;
    } else {
      ++report.filesNotUpdated;
      ++report.localFailures;
    }
  }
  createLinks(folder, report);
}

}  // namespace launcher
