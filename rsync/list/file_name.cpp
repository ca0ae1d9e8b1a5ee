#include "rsync/list/file_name.h"

#include <array>

#include "rsync/base/log.h"
#include "rsync/fs/system_names.h"

namespace rsync {

namespace {

std::array<bool, 256> makeAllowedBytes() {
  std::array<bool, 256> allowed{};
  allowed.fill(true);
  for (int b = 0x01; b <= 0x1F; ++b) allowed[b] = false;
  for (unsigned char c : std::string("\"*:<>?\\|")) allowed[c] = false;
  return allowed;
}

}  // namespace

void logInvalidName(const std::string& name) {
  RSYNC_LOG_KIND(LOG_INFO, "RSYNC_INVALID_PATH", LogKind::kRefusedName)
      << "Ignorado arquivo '" << name << "' pois o nome contém caracteres inválidos";
}

bool isValidFileName(const std::string& name) {
  static const std::array<bool, 256> kAllowed = makeAllowedBytes();
  for (unsigned char c : name) {
    if (c == 0) break;
    if (!kAllowed[c]) {
      logInvalidName(name);
      return false;
    }
  }
  // A name the player's system would read as something else (a device, a
  // stream, a name with its trailing dots dropped) is refused the same way.
  if (!systemKeepsName(name)) {
    logInvalidName(name);
    return false;
  }
  return true;
}

}  // namespace rsync
