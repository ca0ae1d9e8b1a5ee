#include "app/content/released_files.h"

#include <string_view>
#include <unordered_set>

#include "app/content/accepted_state.h"
#include "app/content/signed_content.h"
#include "app/system/reserved_folder.h"
#include "rsync/base/cancel.h"
#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/fs/system_names.h"
#include "rsync/list/local_index.h"

namespace launcher {

namespace {

// The names now lists and the folders above them, as the folder compares
// names: on Windows "Data/x.pak" is the file a release lists as "data/x.pak".
std::unordered_set<std::string> listedNames(const signing::Manifest& now) {
  std::unordered_set<std::string> names;
  for (const signing::ManifestEntry& entry : now.entries) {
    std::string name = rsync::caseFoldedName(entry.name);
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      names.insert(name.substr(0, slash));
    }
    names.insert(std::move(name));
  }
  return names;
}

class Removal {
 public:
  Removal(rsync::LocalFolder& game, VerifiedFiles& record) : game_(game), record_(record) {}

  // A file or a link, when it still is what before listed.
  void entry(const signing::ManifestEntry& listed) {
    rsync::EntryInfo info;
    if (game_.inspect(listed.name, info) != rsync::Lookup::kFound) return;
    if (!unchanged(listed, info)) return keep(listed.name, "alterado localmente");
    if (!game_.remove(listed.name, false)) return notRemoved(listed.name);
    record_.forget(listed.name);
    removed(listed.name);
  }

  // A folder, when nothing is left in it.
  void folder(const std::string& name) {
    std::string shown = name + "/";
    rsync::EntryInfo info;
    if (game_.inspect(name, info) != rsync::Lookup::kFound) return;
    if (!info.isDirectory()) return keep(shown, "alterado localmente");
    std::vector<rsync::FolderItem> items;
    if (!game_.list(name, items)) return notRemoved(shown);
    if (!items.empty()) return keep(shown, "a pasta contém outros arquivos");
    if (!game_.remove(name, false)) return notRemoved(shown);
    removed(shown);
  }

  void keep(const std::string& shown, const char* why) {
    report_.kept.push_back(shown);
    RSYNC_LOG(rsync::LOG_INFO, "RSYNC_KEPT") << "Mantido (" << why << "): " << shown;
  }

  ReleasedFiles& report() { return report_; }

 private:
  bool unchanged(const signing::ManifestEntry& listed, const rsync::EntryInfo& info) {
    if (listed.kind == signing::EntryKind::kLink) {
      std::string target;
      return info.isSymlink() && game_.readLinkTarget(listed.name, target) && target == listed.target;
    }
    rsync::FileStamp stamp;
    return info.isRegular() && game_.stamp(listed.name, stamp) &&
           (record_.vouchesFor(listed.name, stamp, listed.sha256) || fileHolds(game_, listed, stamp));
  }

  // Never a failure of the update: the file stays, as a changed one would.
  void notRemoved(const std::string& shown) {
    report_.kept.push_back(shown);
    RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_KEPT")
        << "Mantido (não foi possível remover: " << rsync::lastErrorText() << "): " << shown;
  }

  void removed(const std::string& shown) {
    report_.removed.push_back(shown);
    RSYNC_LOG(rsync::LOG_INFO, "RSYNC_REMOVED") << "Removido (não faz mais parte do jogo): " << shown;
  }

  rsync::LocalFolder& game_;
  VerifiedFiles& record_;
  ReleasedFiles report_;
};

}  // namespace

ReleasedFiles removeReleasedFiles(rsync::LocalFolder& game, const signing::Manifest& before,
                                  const signing::Manifest& now, VerifiedFiles& record, const std::string& keep) {
  std::unordered_set<std::string> listed = listedNames(now);
  auto dropped = [&](const signing::ManifestEntry& entry) {
    return !listed.contains(rsync::caseFoldedName(entry.name)) && !rsync::isReservedName(entry.name, kReservedFolder);
  };
  Removal removal(game, record);
  auto cancelled = [&removal] {
    if (rsync::cancelRequested.load() == 0) return false;
    removal.report().finished = false;
    return true;
  };
  std::string running = rsync::caseFoldedName(keep);
  for (const signing::ManifestEntry& entry : before.entries) {
    if (entry.kind == signing::EntryKind::kDirectory || !dropped(entry)) continue;
    if (cancelled()) return removal.report();
    // A release that stops shipping the launcher must not take the running
    // copy: the launcher in the folder always starts.
    if (!keep.empty() && rsync::caseFoldedName(entry.name) == running) {
      removal.keep(entry.name, "é o launcher em uso");
      continue;
    }
    removal.entry(entry);
  }
  // Sorted by name, a folder comes before what it holds: backwards, the
  // deepest go first.
  for (auto it = before.entries.rbegin(); it != before.entries.rend(); ++it) {
    const signing::ManifestEntry& entry = *it;
    if (entry.kind != signing::EntryKind::kDirectory || !dropped(entry)) continue;
    if (cancelled()) return removal.report();
    removal.folder(entry.name);
  }
  return removal.report();
}

void clearReleasedFiles(rsync::LocalFolder& game, const signing::PublicKey& key, const signing::Manifest& now,
                        VerifiedFiles& record, const std::string& keep) {
  AcceptedState state = readAcceptedState(game);
  if (state.replacedManifestText.empty()) return;
  signing::Manifest replaced;
  // One that no longer verifies removes nothing, and goes. A cancelled
  // removal keeps it for the next update.
  bool verifies = !checkSigned(state.replacedManifestText, state.replacedSignatureText, key, replaced).has_value();
  if (verifies && !removeReleasedFiles(game, replaced, now, record, keep).finished) return;
  state.replacedSignatureText.clear();
  state.replacedManifestText.clear();
  if (!writeAcceptedState(game, state)) {
    RSYNC_LOG(rsync::LOG_ERROR, "RSYNC_CONTENT")
        << "Não foi possível guardar o manifesto aceito em '" << game.displayPath(kAcceptedStatePath) << "'";
  }
}

}  // namespace launcher
