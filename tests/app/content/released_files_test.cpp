// What a release no longer lists leaves the game folder only while it still
// holds the publisher's data; the player's files and changes stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/content/released_files.h"
#include "rsync/base/cancel.h"
#include "signing/sha256.h"
#include "tests/support/test_util.h"

namespace {

using signing::EntryKind;

// The bytes written for Disk::kPublished and the size and hash put into the manifests both come
// from this string, 16 bytes long. Disk::kOther writes "do jogador", 10 bytes, so a changed file
// differs in size as well as in data.
const std::string kPublishedData = "dados publicados";

// What layOut puts at the path, independent of the kind the manifest lists: "maps" is listed as a
// folder but is a file on disk, and "tool.dll" is the reverse.
enum class Disk { kNothing, kPublished, kOther, kFolder };
// kRemoved and kKept each mean an entry in the matching list of the report. kUntouched means an
// entry in neither, with the disk as it was laid out.
enum class Outcome { kRemoved, kKept, kUntouched };

// One row drives both the setup and the checks. Rows are laid out in order, so a folder's row must
// stand before the rows of what it holds.
struct Case {
  const char* name;
  EntryKind listedAs;
  Disk onDisk;
  bool listedBefore, listedNow;
  Outcome expected;
};

// A file listed with kPublishedData's size and SHA-256, or a folder.
signing::ManifestEntry listed(const std::string& name, EntryKind kind) {
  signing::ManifestEntry entry;
  entry.kind = kind;
  entry.name = name;
  entry.mode = 0755;
  if (kind == EntryKind::kFile) {
    entry.mode = 0644;
    entry.size = static_cast<int64_t>(kPublishedData.size());
    signing::Sha256 hash;
    hash.update(kPublishedData.data(), kPublishedData.size());
    hash.finish(entry.sha256.data());
  }
  return entry;
}

// Tests fill before and now through layOut and then pass them to removeReleasedFiles. The record
// stays empty until that call, so no file is vouched for in advance.
class ReleasedFilesTest : public ::testing::Test {
 protected:
  // Lays out cases in the folder and lists them in the two manifests,
  // sorted by name as parsed.
  void layOut(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      if (c.onDisk == Disk::kFolder) testing_util::makeDirectories(game / c.name);
      if (c.onDisk == Disk::kPublished) testing_util::writeFile(game / c.name, kPublishedData);
      if (c.onDisk == Disk::kOther) testing_util::writeFile(game / c.name, "do jogador");
      // A row listed in both manifests gets equal entries, so such a file counts as still
      // released, not as changed.
      if (c.listedBefore) before.entries.push_back(listed(c.name, c.listedAs));
      if (c.listedNow) now.entries.push_back(listed(c.name, c.listedAs));
    }
    // The rows are not in name order: "plugins/old.dll" stands above "plugins/deep" in the table
    // but sorts after it.
    for (signing::Manifest* manifest : {&before, &now}) {
      std::sort(manifest->entries.begin(), manifest->entries.end(),
                [](const auto& a, const auto& b) { return a.name < b.name; });
    }
    folder = rsync::openLocalFolder(game.path());
    ASSERT_NE(folder, nullptr);
  }

  testing_util::CapturedLog log;
  testing_util::ScopedTempDir game;
  std::unique_ptr<rsync::LocalFolder> folder;
  signing::Manifest before, now;
  launcher::VerifiedFiles record;
};

TEST_F(ReleasedFilesTest, OnlyWhatTheReleaseDroppedAndNobodyChangedGoes) {
  const EntryKind kFile = EntryKind::kFile, kFolder = EntryKind::kDirectory;
  // The nested rows show that folders are emptied from the inside out: plugins/deep can go only
  // after its old.dll, and plugins only after both its file and deep. The folder mods loses
  // old.dll but stays, because mine.cfg was never listed.
  const std::vector<Case> cases = {
      {"old.dll", kFile, Disk::kPublished, true, false, Outcome::kRemoved},
      {"changed.dll", kFile, Disk::kOther, true, false, Outcome::kKept},
      {"mine.cfg", kFile, Disk::kOther, false, false, Outcome::kUntouched},
      {"gone.dll", kFile, Disk::kNothing, true, false, Outcome::kUntouched},
      {"data", kFolder, Disk::kFolder, true, true, Outcome::kUntouched},
      {"data/data.qar", kFile, Disk::kPublished, true, true, Outcome::kUntouched},
      {"data/old.qar", kFile, Disk::kPublished, true, false, Outcome::kRemoved},
      {"plugins", kFolder, Disk::kFolder, true, false, Outcome::kRemoved},
      {"plugins/old.dll", kFile, Disk::kPublished, true, false, Outcome::kRemoved},
      {"plugins/deep", kFolder, Disk::kFolder, true, false, Outcome::kRemoved},
      {"plugins/deep/old.dll", kFile, Disk::kPublished, true, false, Outcome::kRemoved},
      {"mods", kFolder, Disk::kFolder, true, false, Outcome::kKept},
      {"mods/old.dll", kFile, Disk::kPublished, true, false, Outcome::kRemoved},
      {"mods/mine.cfg", kFile, Disk::kOther, false, false, Outcome::kUntouched},
      {"maps", kFolder, Disk::kOther, true, false, Outcome::kKept},
      {"tool.dll", kFile, Disk::kFolder, true, false, Outcome::kKept},
      {".morvenly", kFolder, Disk::kFolder, false, false, Outcome::kUntouched},
      {".morvenly/settings", kFile, Disk::kPublished, true, false, Outcome::kUntouched},
      {"Launcher", kFile, Disk::kPublished, true, false, Outcome::kKept},
  };
  layOut(cases);

  // The last argument names a file to spare: the row "Launcher" still holds published data and was
  // dropped, yet it is expected among the kept ones.
  launcher::ReleasedFiles report = launcher::removeReleasedFiles(*folder, before, now, record, "Launcher");

  EXPECT_TRUE(report.finished);
  for (const Case& c : cases) {
    // The report writes folders with a trailing slash, according to the kind listed: "maps" is
    // looked up as "maps/" although a file lies there.
    std::string shown = std::string(c.name) + (c.listedAs == kFolder ? "/" : "");
    auto in = [&](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), shown) != names.end();
    };
    // Both lists are checked for every row, so an untouched path that turned up in either one
    // would fail.
    EXPECT_EQ(in(report.removed), c.expected == Outcome::kRemoved) << c.name;
    EXPECT_EQ(in(report.kept), c.expected == Outcome::kKept) << c.name;
    bool there = c.onDisk != Disk::kNothing && c.expected != Outcome::kRemoved;
    EXPECT_EQ(testing_util::exists(game / c.name), there) << c.name;
  }
  EXPECT_TRUE(log.contains("Removido (não faz mais parte do jogo): plugins/deep/old.dll")) << log.joined();
  EXPECT_TRUE(log.contains("Mantido (alterado localmente): changed.dll")) << log.joined();
  EXPECT_TRUE(log.contains("Mantido (a pasta contém outros arquivos): mods/")) << log.joined();
}

TEST_F(ReleasedFilesTest, ACancelStopsTheRemovalAndSaysItDidNotFinish) {
  // This file is unchanged and no longer listed, so without the cancel it would be removed, as
  // "old.dll" is in the test above.
  layOut({{"a.dll", EntryKind::kFile, Disk::kPublished, true, false, Outcome::kUntouched}});
  rsync::cancelRequested = 1;

  launcher::ReleasedFiles report = launcher::removeReleasedFiles(*folder, before, now, record, "");

  EXPECT_FALSE(report.finished);
  EXPECT_TRUE(report.removed.empty());
  EXPECT_TRUE(testing_util::exists(game / "a.dll"));
}

}  // namespace
