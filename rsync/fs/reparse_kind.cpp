/*
 * Decides by two bit tests, the attributes first and then the tag: 0xA000000C (a symbolic link)
 * has the surrogate bit, 0x9000001A (a cloud file) does not.
 */
#include "rsync/fs/reparse_kind.h"

namespace rsync {

namespace {

constexpr uint32_t kReparsePointAttribute = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
constexpr uint32_t kNameSurrogateBit = 0x20000000;  // IsReparseTagNameSurrogate

}  // namespace

bool isLinkReparsePoint(uint32_t attributes, uint32_t tag) {
  if ((attributes & kReparsePointAttribute) == 0) return false;
  return tag == 0 || (tag & kNameSurrogateBit) != 0;
}

}  // namespace rsync
