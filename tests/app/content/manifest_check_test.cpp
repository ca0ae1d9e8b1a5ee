// What the signed manifest lets a server put in place, entry by entry.
#include <gtest/gtest.h>

#include "app/content/signed_content.h"
#include "tests/support/test_util.h"

namespace {

// A listed entry's mode holds permission bits alone (0755), unlike an offered one, which carries
// the file type as well (0x81ED). The hash is left unset, as the checks here turn on name, kind,
// size, target and mode.
signing::ManifestEntry listed(signing::EntryKind kind, const std::string& name, int64_t size = 0, uint32_t mode = 0644,
                              const std::string& target = "") {
  signing::ManifestEntry entry;
  entry.kind = kind;
  entry.name = name;
  entry.size = size;
  entry.mode = mode;
  entry.target = target;
  return entry;
}

// The mode is a full Unix one, type and permissions together: 0x81ED is a regular file with 0755,
// 0xA1FF a link with 0777 and 0x41ED a folder with 0755.
rsync::FileEntry offered(const std::string& name, int64_t size, uint32_t mode,
                         std::optional<std::string> target = std::nullopt) {
  return rsync::FileEntry{name, size, 1000, mode, std::move(target)};
}

class ManifestCheckTest : public ::testing::Test {
 protected:
  // The order is by byte, so the capital J of Jogo.exe comes before current.map; a new entry has
  // to keep to it.
  ManifestCheckTest() {
    using signing::EntryKind;
    // Sorted by name, as parsed.
    manifest.entries = {listed(EntryKind::kFile, "Jogo.exe", 10, 0755),
                        listed(EntryKind::kLink, "current.map", 0, 0777, "maps/forest.map"),
                        listed(EntryKind::kDirectory, "maps", 0, 0755), listed(EntryKind::kFile, "maps/forest.map", 6)};
  }
  signing::Manifest manifest;
  std::promise<launcher::ContentVerdict> verdict;
  testing_util::CapturedLog log;
};

}  // namespace

TEST_F(ManifestCheckTest, OnlyWhatTheManifestListsIsAllowedAndOnlyAsItListsIt) {
  // The promise is never fulfilled, so allows has to answer from the manifest alone; waiting for
  // the verdict would hang the test.
  launcher::ManifestCheck check(manifest, verdict.get_future().share());
  struct Case {
    rsync::FileEntry entry;
    bool allowed;
  } cases[] = {
      {offered("Jogo.exe", 10, 0x81ED), true},
      {offered("Jogo.exe", 11, 0x81ED), false},  // another size
      {offered("current.map", 0, 0xA1FF, "maps/forest.map"), true},
      {offered("current.map", 0, 0xA1FF, "/etc/passwd"), false},  // another target
      {offered("current.map", 0, 0x81A4), false},                 // a file where a link is listed
      {offered("maps/", 0, 0x41ED), true},
      {offered("maps/forest.map/", 0, 0x41ED), false},  // a folder where a file is listed
      {offered("maps/other.map", 6, 0x81A4), false},    // not listed
      {offered("morvenly-manifest.txt", 6, 0x81A4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check.allows(c.entry), c.allowed) << c.entry.name << " " << c.entry.size;
  }
  // The two messages tell a name that is not listed from a listed one whose details differ.
  EXPECT_TRUE(log.contains("Ignorado 'maps/other.map': não consta do manifesto assinado")) << log.joined();
  EXPECT_TRUE(log.contains("Ignorado 'current.map': difere do manifesto assinado")) << log.joined();
}

TEST_F(ManifestCheckTest, AFileTakesTheManifestsModeAndOtherEntriesKeepTheirs) {
  launcher::ManifestCheck check(manifest, verdict.get_future().share());
  rsync::FileEntry game = offered("Jogo.exe", 10, 0x81A4);
  rsync::FileEntry data = offered("maps/forest.map", 6, 0x81FF);
  rsync::FileEntry folder = offered("maps/", 0, 0x41ED);
  // Only the permission bits of a file change. Jogo.exe comes as 0644 and is listed as 0755, so
  // 0x81A4 becomes 0x81ED; forest.map comes as 0777 and is listed as 0644, so 0x81FF becomes
  // 0x81A4. The 0x8000 that marks a regular file stays.
  for (rsync::FileEntry* entry : {&game, &data, &folder}) check.correct(*entry);
  EXPECT_EQ(game.mode, 0x81EDu);
  EXPECT_EQ(data.mode, 0x81A4u);
  EXPECT_EQ(folder.mode, 0x41EDu);
}
