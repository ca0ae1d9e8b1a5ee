/*
 * Keeps the record of the last accepted manifest, its signature and the highest release known.
 * readAcceptedState moves a string_view forward over the header and the counted blocks, and stops
 * at the first part that does not read, keeping what came before. It turns to the two legacy files
 * only when the state file is missing. writeAcceptedState puts out the same blocks in the same
 * order, so the two must change together. Both raise the highest release to the one the manifest
 * text states.
 */
#include "app/content/accepted_state.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "rsync/fs/folder_files.h"
#include "signing/manifest.h"

namespace launcher {

const char* const kAcceptedStatePath = ".morvenly/accepted-state";

namespace {

const char* const kLegacyManifest = ".morvenly/accepted-manifest.txt";
const char* const kLegacySignature = ".morvenly/accepted-manifest.sig";
const std::string_view kHeader = "morvenly-accepted-state 1\n";
// Two manifests while one replaces the other.
const size_t kMaxStateBytes = 2 * (signing::kMaxManifestBytes + signing::kMaxSignatureFileBytes) + 1024;

// "<key> <decimal>\n" at the start of text, which is consumed.
bool readField(std::string_view& text, std::string_view key, int64_t& value) {
  if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ') return false;
  const char* start = text.data() + key.size() + 1;
  const char* end = text.data() + text.size();
  // from_chars may store a number that the next test still refuses, such as -5, so value can have
  // changed when the result is false. A number too large for int64_t is an error and leaves value
  // alone.
  auto [stop, error] = std::from_chars(start, end, value);
  if (error != std::errc() || stop == start || stop == end || *stop != '\n' || value < 0) return false;
  text.remove_prefix(static_cast<size_t>(stop - text.data()) + 1);
  return true;
}

// "<key> <length>\n" and that many bytes, which are consumed.
bool readBlock(std::string_view& text, std::string_view key, std::string& block) {
  int64_t length = 0;
  // readField has refused a negative length, so the cast is exact. The length is held against what
  // is left after the key's own line.
  if (!readField(text, key, length) || static_cast<uint64_t>(length) > text.size()) return false;
  block.assign(text.substr(0, static_cast<size_t>(length)));
  text.remove_prefix(static_cast<size_t>(length));
  return true;
}

// The release a manifest's text states on its second line, without
// checking anything else; 0 when it cannot be read.
int64_t statedRelease(std::string_view manifest) {
  size_t firstLine = manifest.find('\n');
  if (firstLine == std::string_view::npos) return 0;
  manifest.remove_prefix(firstLine + 1);
  int64_t release = 0;
  return readField(manifest, "release", release) ? release : 0;
}

bool readSmall(rsync::LocalFolder& game, const std::string& name, size_t limit, std::string& contents) {
  return rsync::readWholeFile(game, name, limit, contents) && contents.size() <= limit;
}

}  // namespace

AcceptedState readAcceptedState(rsync::LocalFolder& game) {
  AcceptedState state;
  std::string contents;
  if (rsync::readWholeFile(game, kAcceptedStatePath, kMaxStateBytes, contents)) {
    // Each part as far as it reads: a damaged or overlong state still tells
    // the highest release at its start.
    std::string_view text = contents;
    if (text.starts_with(kHeader)) {
      text.remove_prefix(kHeader.size());
      if (readField(text, "highest", state.highestRelease) && readBlock(text, "signature", state.signatureText)) {
        if (readBlock(text, "manifest", state.manifestText) &&
            !(readBlock(text, "replaced-signature", state.replacedSignatureText) &&
              readBlock(text, "replaced-manifest", state.replacedManifestText))) {
          state.replacedSignatureText.clear();
        }
      }
    }
  } else {
    rsync::EntryInfo info;
    // A state file that exists but cannot be read gives an empty state and does not bring the
    // legacy texts back.
    if (game.inspect(kAcceptedStatePath, info) == rsync::Lookup::kMissing) {
      bool manifest = readSmall(game, kLegacyManifest, signing::kMaxManifestBytes, state.manifestText);
      bool signature = readSmall(game, kLegacySignature, signing::kMaxSignatureFileBytes, state.signatureText);
      state.fromLegacyFiles = manifest || signature;
    }
  }
  // statedRelease is never below 0, so this also lifts a negative number left by a refused
  // "highest" line.
  state.highestRelease = std::max(state.highestRelease, statedRelease(state.manifestText));
  return state;
}

bool writeAcceptedState(rsync::LocalFolder& game, const AcceptedState& state) {
  std::string text(kHeader);
  text += "highest " + std::to_string(std::max(state.highestRelease, statedRelease(state.manifestText))) + "\n";
  // The length counts bytes and lets the text hold newlines of its own: "ab\n" is written as
  // "signature 3\nab\n".
  text += "signature " + std::to_string(state.signatureText.size()) + "\n" + state.signatureText;
  text += "manifest " + std::to_string(state.manifestText.size()) + "\n" + state.manifestText;
  if (!state.replacedManifestText.empty()) {
    text +=
        "replaced-signature " + std::to_string(state.replacedSignatureText.size()) + "\n" + state.replacedSignatureText;
    text +=
        "replaced-manifest " + std::to_string(state.replacedManifestText.size()) + "\n" + state.replacedManifestText;
  }
  // The legacy files go only after the new state is written; a failed write leaves them to be read
  // next time.
  if (!rsync::writeWholeFile(game, kAcceptedStatePath, text)) return false;
  game.remove(kLegacyManifest, false);
  game.remove(kLegacySignature, false);
  return true;
}

}  // namespace launcher
