/*
 * Moves whole small texts between memory and disk through raw descriptors. Writing goes through a
 * loop that copes with partial writes, then a flush and a checked close; replacing a file adds a
 * temporary name and a rename on top. Reading enforces the size limit while the bytes arrive.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "module_scan.h"

namespace publisher {

namespace {

[[noreturn]] void failWithErrno(const std::string& path) {
  throw std::runtime_error(path + ": " + std::strerror(errno));
}

void writeAll(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  // write may take fewer bytes than asked, so the rest is offered again from done onwards.
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) failWithErrno(path);
    done += static_cast<size_t>(wrote);
  }
}

}  // namespace

void writeAndClose(int fd, const std::string& text, const std::string& path) {
  try {
    writeAll(fd, text, path);
    if (fsync(fd) != 0) failWithErrno(path);
  } catch (...) {
    close(fd);
    throw;
  }
  // A close that fails is reported too, as some file systems only tell of a failed write here.
  if (close(fd) != 0) failWithErrno(path);
}

void replaceFile(const std::string& folder, std::string_view name, const std::string& text) {
  std::string path = folder + "/" + std::string(name);
  std::string temp = folder + "/" + tempName(name);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) failWithErrno(temp);
  // The text is on the disk before the rename, so the final name never points at a half-written
  // file.
  writeAndClose(fd, text, temp);
  if (rename(temp.c_str(), path.c_str()) != 0) failWithErrno(path);
}

std::optional<std::string> readSmallFile(const std::string& path, size_t maxBytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0 && errno == ELOOP) throw std::runtime_error(path + ": a symbolic link, not a file");
  if (fd < 0) failWithErrno(path);
  std::string text;
  try {
    struct stat info;
    if (fstat(fd, &info) != 0) failWithErrno(path);
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + ": not a regular file");
    char buffer[65536];
    while (true) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failWithErrno(path);
      if (got == 0) break;
      text.append(buffer, static_cast<size_t>(got));
      // Counted on the bytes read, not on the size fstat gave, so a file that grows meanwhile is
      // caught too. With maxBytes 100, 100 bytes pass and 101 raise.
      if (text.size() > maxBytes) {
        throw std::runtime_error(path + ": larger than " + std::to_string(maxBytes) + " bytes");
      }
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return text;
}

}  // namespace publisher
