// The words of the file layer's failures, shared by its platform files so
// that both say exactly the same. Each takes the system's text of the last
// error itself: call it right after the failing call.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"

namespace rsync::folder_failure {

inline void open(const std::string& path) {
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "FILE_OPEN") << "Falha ao abrir '" << path << "': " << error;
}

inline void read(const std::string& path, int32_t count) {
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "FILE_READ") << "Falha ao ler " << count << " bytes de '" << path << "': " << error;
}

inline void write(const std::string& path, int32_t count) {
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "FILE_WRITE") << "Falha ao escrever " << count << " bytes em '" << path << "': " << error;
}

inline void seek(const std::string& path, int64_t offset) {
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "FILE_SEEK") << "Falha ao avançar " << offset << " bytes pelo método " << 0 << " em '" << path
                                    << "': " << error;
}

inline void remove(const std::string& path, bool isDirectory) {
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "FILEUTIL_REMOVE")
      << (isDirectory ? "Falha ao remover diretório '" : "Falha ao remover arquivo '") << path << "': " << error;
}

// A file another program kept open through every try; program is that
// program's name, "" when the system cannot tell. Takes no system text:
// the failure's own record, which follows, has it.
inline void fileInUse(const std::string& name, const std::string& program) {
  RSYNC_LOG(LOG_ERROR, "RSYNC_FILE_IN_USE")
      << "O arquivo '" << name << "' está em uso por outro programa" << (program.empty() ? "" : " (" + program + ")")
      << ". Feche esse programa e tente novamente.";
}

inline void setTime(const std::string& path) {
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "FILEUTIL_SETMTIME")
      << "Falha ao atualizar o tempo de modificação de '" << path << "': " << error;
}

inline void applyMode(const std::string& path) {
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "RSYNC_CHMOD") << "Chmod falhou para '" << path << "': " << error;
}

inline void createSymlink(const std::string& path) {
  std::string error = lastErrorText();
  RSYNC_LOG(LOG_ERROR, "RSYNC_SYMLINK") << "Não foi possível criar o link simbólico '" << path << "': " << error;
}

}  // namespace rsync::folder_failure
