// Which reparse points are links: only name surrogates. Any tag can be put
// to the rule here; no system makes cloud files or deduplicated ones for a
// test.
#include <gtest/gtest.h>

#include "rsync/fs/reparse_kind.h"

namespace {

constexpr uint32_t kReparsePoint = 0x400;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kReadOnly = 0x1;

}  // namespace

TEST(ReparseKindTest, OnlyNameSurrogatesAndUnknownTagsAreLinks) {
  struct Case {
    const char* what;
    uint32_t tag;
    bool link;
  } cases[] = {
      {"symbolic link", 0xA000000C, true},
      {"junction or mount point", 0xA0000003, true},
      {"unknown tag (the system did not tell)", 0, true},
      {"a name surrogate of another kind", 0x20000099, true},
      {"OneDrive cloud file", 0x9000001A, false},
      {"cloud file, subtype 1", 0x9000101A, false},
      {"cloud file, subtype F", 0x9000F01A, false},
      {"deduplicated", 0x80000013, false},
      {"compressed by the system (WOF)", 0x80000017, false},
      {"app execution alias", 0x8000001B, false},
      {"hierarchical storage", 0xC0000004, false},
      {"projected file system", 0x9000001C, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rsync::isLinkReparsePoint(kReparsePoint, c.tag), c.link) << c.what;
    EXPECT_EQ(rsync::isLinkReparsePoint(kReparsePoint | kDirectory | kReadOnly, c.tag), c.link) << c.what;
    // Without the reparse-point attribute the tag means nothing.
    EXPECT_FALSE(rsync::isLinkReparsePoint(kDirectory, c.tag)) << c.what;
  }
}
