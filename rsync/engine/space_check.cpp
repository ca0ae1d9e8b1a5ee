#include "rsync/engine/space_check.h"

#include <algorithm>

#include "rsync/base/byte_text.h"
#include "rsync/base/log.h"
#include "rsync/base/saturating.h"

namespace rsync {

int64_t spaceNeeded(const std::vector<FileToFetch>& files) {
  if (files.empty()) return 0;
  int64_t growth = 0;
  int64_t overlap = 0;
  for (const FileToFetch& file : files) {
    growth = saturatingAdd(growth, std::max<int64_t>(0, file.size - file.presentSize));
    // While its work file is rebuilt the old copy is still there: the part
    // of the new one that its growth does not already count.
    overlap = std::max(overlap, std::min(file.size, file.presentSize));
  }
  return saturatingAdd(saturatingAdd(growth, overlap), kSpaceMargin);
}

void checkFreeSpace(const ClientOptions& options, const std::string& folderPath, int64_t needed) {
  if (needed <= 0 || !options.freeSpace) return;
  std::optional<int64_t> available = options.freeSpace(folderPath);
  if (!available) {
    RSYNC_LOG(LOG_INFO, "RSYNC_SPACE") << "Não foi possível saber o espaço livre em " << folderPath
                                       << "; a verificação foi ignorada";
    return;
  }
  if (*available >= needed) return;
  raiseFatal(LogRecord("RSYNC_NO_SPACE", LOG_FATAL)
             << "Espaço insuficiente em " << folderPath << ": faltam " << formatBytes(needed - *available));
}

}  // namespace rsync
