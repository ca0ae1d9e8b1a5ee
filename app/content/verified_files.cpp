/*
 * Keeps a map from file name to stamp and SHA-256 in memory, and turns it into text lines and
 * back. load replaces the whole map and drops changes not yet saved, so it belongs before the
 * first record. Lookups use the map alone and never look at the disk, so the caller brings the
 * current stamp. Changes only set changed_, and nothing is written until save.
 */
#include "app/content/verified_files.h"

#include <charconv>
#include <string_view>

#include "rsync/fs/folder_files.h"
#include "signing/hex.h"

namespace launcher {

namespace {

const size_t kMaxRecordBytes = 256 * 1024 * 1024;

// Reads one decimal field and the space after it.
template <typename T>
bool readNumber(std::string_view& text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number that runs to the very end is refused too, before end is read, so a line cut short
  // cannot pass.
  if (error != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
  return true;
}

}  // namespace

// One line a file: size, modified, changed, volume, id, SHA-256, the name's
// length, then the name (any bytes) and "\n".
void VerifiedFiles::load(rsync::LocalFolder& folder) {
  records_.clear();
  changed_ = false;
  std::string contents;
  if (!rsync::readWholeFile(folder, kVerifiedFilesPath, kMaxRecordBytes, contents) ||
      contents.size() > kMaxRecordBytes) {
    return;
  }
  std::string_view text = contents;
  while (!text.empty()) {
    Record record;
    size_t nameLength = 0;
    if (!readNumber(text, record.stamp.size) || !readNumber(text, record.stamp.modifiedNs) ||
        !readNumber(text, record.stamp.changedNs) || !readNumber(text, record.stamp.volume) ||
        !readNumber(text, record.stamp.fileId) || text.size() < 2 * signing::kSha256Length + 1 ||
        !signing::parseLowerHex(text.substr(0, 2 * signing::kSha256Length), record.sha256.data(),
                                record.sha256.size())) {
      // Lines read before the damaged one stay in the map; it and all after it are dropped.
      return;
    }
    text.remove_prefix(2 * signing::kSha256Length + 1);
    if (!readNumber(text, nameLength) || text.size() < nameLength + 1 || text[nameLength] != '\n') return;
    // The length decides where the name ends, so a name may hold line breaks: "a\nb" is stored
    // with length 3. If a name comes twice, the later line wins.
    records_[std::string(text.substr(0, nameLength))] = record;
    text.remove_prefix(nameLength + 1);
  }
}

bool VerifiedFiles::save(rsync::LocalFolder& folder) {
  if (!changed_) return true;
  std::string text;
  for (const auto& [name, record] : records_) {
    const rsync::FileStamp& stamp = record.stamp;
    text += std::to_string(stamp.size) + " " + std::to_string(stamp.modifiedNs) + " " +
            std::to_string(stamp.changedNs) + " " + std::to_string(stamp.volume) + " " + std::to_string(stamp.fileId) +
            " " + signing::toHex(record.sha256.data(), record.sha256.size()) + " " + std::to_string(name.size()) + " " +
            name + "\n";
  }
  // After a failed write changed_ stays true, so the next save tries again.
  changed_ = !rsync::writeWholeFile(folder, kVerifiedFilesPath, text);
  return !changed_;
}

bool VerifiedFiles::vouchesFor(const std::string& name, const rsync::FileStamp& stamp,
                               const Sha256Digest& sha256) const {
  auto found = records_.find(name);
  return found != records_.end() && found->second.stamp == stamp && found->second.sha256 == sha256;
}

void VerifiedFiles::record(const std::string& name, const rsync::FileStamp& stamp, const Sha256Digest& sha256) {
  records_[name] = {stamp, sha256};
  changed_ = true;
}

}  // namespace launcher
