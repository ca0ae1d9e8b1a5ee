/*
 * Builds real folders on disk and checks that the local index lists them with the names, modes,
 * sizes and link targets expected, in the order used for the remote list. buildRandomTree() writes
 * a tree and records alongside what the index must report; indexOf() opens the folder and runs the
 * index over a stream that has no input. The remaining tests cover a folder that is empty, absent
 * or closed to the user, and a cancel request, which reaches the index through the stream.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/list/local_index.h"
#include "rsync/wire/stream.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::ScopedTempDir;

namespace {

// What one index entry must hold: folders carry a trailing slash in the name and size 0, and
// target is empty for anything but a link.
struct Expected {
  std::string name;
  uint32_t mode;
  int64_t size;
  std::string target;
};

// Builds a random tree and returns what the index must list (without the root).
std::vector<Expected> buildRandomTree(const std::string& root, uint32_t seed) {
  // The sequence of mt19937 is fixed by the C++ standard, so a seed named in a failure message
  // builds the same tree again.
  std::mt19937 random(seed);
  // The pieces press on the sort order: ' ', '-' and '.' lie below '/', '0' lies above it, and
  // "\xFF" and "\x80" are not valid UTF-8 and test unsigned comparison.
  const std::vector<std::string> pieces = {"a", "b",        "a.b",          "a.",   ".",    "-", "_", "z",
                                           "A", "\xC3\xA9", "\xE2\x82\xAC", "\xFF", "\x80", "0", " ", "x y"};
  std::vector<Expected> expected;
  // Folders are kept as prefixes that end in a slash, with "" for the root, so parent + name is
  // already the relative path. The root stays first in the list.
  std::vector<std::string> directories = {""};
  std::set<std::string> used;
  auto randomName = [&] {
    std::string name;
    int parts = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < parts; ++i) name += pieces[random() % pieces.size()];
    return name;
  };
  for (int i = 0; i < 60; ++i) {
    std::string parent = directories[random() % directories.size()];
    std::string name = randomName();
    // Joined pieces can come out as "." or "..", which exist in every folder and cannot be
    // created.
    if (name == "." || name == ".." || name == ".morvenly") continue;
    std::string relative = parent + name;
    // Different pieces can give the same name, such as "a." + "b" and "a.b". The set holds paths
    // without a slash, so a file and a folder cannot claim the same one either.
    if (!used.insert(relative).second) continue;
    std::string path = root + "/" + relative;
    switch (random() % 4) {
      case 0: {
        std::string contents(random() % 50, 'c');
        testing_util::writeFile(path, contents);
        // The mode is set explicitly because the umask may have taken bits from the new file.
        mode_t bits = (random() % 2) ? 0644 : 0444;
        ::chmod(path.c_str(), bits);
        expected.push_back({relative, 0x8000u | bits, static_cast<int64_t>(contents.size()), ""});
        break;
      }
      case 1:
      case 2:
        ::mkdir(path.c_str(), 0755);
        directories.push_back(relative + "/");
        expected.push_back({relative + "/", 0x41ED, 0, ""});
        break;
      default: {
        // One target is an existing folder and the other may not exist; both must be listed as
        // links and not followed.
        std::string target = (random() % 2) ? "/tmp" : "../" + name;
        ::symlink(target.c_str(), path.c_str());
        // 0xA1ED is the link type with permissions 0755, whereas Linux reports 0777 for links, so
        // the bits of the system cannot be passed on as they are.
        expected.push_back({relative, 0xA1ED, 0, target});
        break;
      }
    }
  }
  // The reserved name is skipped at any depth, as a file and as a folder.
  for (const std::string& parent : {std::string(""), directories.back()}) {
    // Nothing is added to expected here: if the folder or anything in it were listed, the entry
    // count would no longer match.
    testing_util::makeDirectories(root + "/" + parent + ".morvenly/inner");
    testing_util::writeFile(root + "/" + parent + ".morvenly/inner/f", "x");
  }
  // The reserved name is matched with its case, so this capitalised file is an ordinary one, 4
  // bytes long.
  testing_util::writeFile(root + "/" + directories.front() + ".Morvenly", "kept");
  expected.push_back({".Morvenly", 0x81A4, 4, ""});
  ::chmod((root + "/.Morvenly").c_str(), 0644);
  std::sort(expected.begin(), expected.end(),
            [](const Expected& a, const Expected& b) { return rsync::remoteNameLess(a.name, b.name); });
  return expected;
}

rsync::FileList indexOf(const std::string& path) {
  FakeIO io;
  rsync::Stream stream(&io);
  auto folder = rsync::openLocalFolder(path);
  // A folder that cannot be opened gives size 0, which no test can mistake for the single root
  // entry of an empty folder.
  if (!folder) return {};
  return rsync::buildLocalIndex(*folder, stream, testing_util::kReservedFolder);
}

}  // namespace

TEST(LocalIndexTest, RandomTreesAreListedInRemoteOrder) {
  CapturedLog log;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    ScopedTempDir dir;
    std::vector<Expected> expected = buildRandomTree(dir.path(), seed);
    rsync::FileList index = indexOf(dir.path());
    // Stops before the loop could read past the end of a shorter index; the extra one is the root.
    ASSERT_EQ(index.size(), expected.size() + 1) << "seed " << seed;
    EXPECT_EQ(index[0].name, "./");
    EXPECT_EQ(index[0].mode, 0x4000u);
    for (size_t i = 0; i < expected.size(); ++i) {
      const rsync::FileEntry& got = index[i + 1];
      EXPECT_EQ(got.name, expected[i].name) << "seed " << seed;
      EXPECT_EQ(got.mode, expected[i].mode) << got.name;
      // The recorded size of a link is just a placeholder 0, so it is not compared.
      if (!got.isSymlink()) {
        EXPECT_EQ(got.size, expected[i].size) << got.name;
      }
      EXPECT_EQ(got.linkTarget.value_or(""), expected[i].target) << got.name;
    }
  }
}

TEST(LocalIndexTest, MissingOrEmptyFolderGivesOnlyTheRoot) {
  CapturedLog log;
  ScopedTempDir dir;
  EXPECT_EQ(indexOf(dir.path()).size(), 1u);
  EXPECT_EQ(indexOf(dir / "missing").size(), 1u);  // made on the way
  EXPECT_TRUE(log.lines.empty());
}

TEST(LocalIndexTest, UnreadableFolderContributesNothingButItself) {
  CapturedLog log;
  ScopedTempDir dir;
  testing_util::makeDirectories(dir / "closed");
  testing_util::writeFile(dir / "closed/hidden", "x");
  ::chmod((dir / "closed").c_str(), 0);
  ::chmod(dir.path().c_str(), 0755);  // the unprivileged user may look inside
  // Root lists any folder: look as a player would.
  EXPECT_TRUE(testing_util::runUnprivileged([&] {
    // Two entries mean the root and "closed/" itself; "hidden" inside it must not appear, and the
    // index must not fail because of it.
    rsync::FileList index = indexOf(dir.path());
    return index.size() == 2 && index[1].name == "closed/";
  }));
  ::chmod((dir / "closed").c_str(), 0755);
}

TEST(LocalIndexTest, CancelIsCheckedBetweenFolders) {
  CapturedLog log;
  ScopedTempDir dir;
  testing_util::makeDirectories(dir / "sub");
  FakeIO io;
  rsync::Stream stream(&io, &rsync::cancelRequested);
  // The stream holds a pointer to this flag, so setting it after the stream was made still takes
  // effect. It stays set for the flat folder below, which therefore proves that no check is made
  // there.
  rsync::cancelRequested = 1;
  try {
    auto folder = rsync::openLocalFolder(dir.path());
    rsync::buildLocalIndex(*folder, stream, testing_util::kReservedFolder);
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_CANCEL");
  }
  ScopedTempDir flat;  // no folder below the root: no check at all
  auto flatFolder = rsync::openLocalFolder(flat.path());
  EXPECT_EQ(rsync::buildLocalIndex(*flatFolder, stream, testing_util::kReservedFolder).size(), 1u);
}
