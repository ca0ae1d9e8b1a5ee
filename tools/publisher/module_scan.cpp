/*
 * Walks a folder tree and turns it into a sorted list of manifest entries plus one block index per
 * distinct file content. Both scanModule overloads go through scanWith, which opens the root and
 * hands one Scan to scanFolder; that recurses with the same Scan, so all levels append to the same
 * lists. Files, links and subfolders are reached relative to their parent's open descriptor rather
 * than by full path. The overloads differ just in Scan::refuse, which either raises or records an
 * entry the manifest cannot hold; system call failures raise in both.
 */
#include "module_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "content_digest.h"

namespace publisher {

namespace {

// The launcher never takes this folder from a module.
const char kLauncherFolder[] = ".morvenly";

// Call it right after the failing call: errno is read here, and another library call in between
// may change it.
[[noreturn]] void failWithErrno(const std::string& path) {
  throw std::runtime_error(path + ": " + std::strerror(errno));
}

// Closes the descriptor on every way out of hashFile, the exceptions included.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Meant for names directly in the root; scanFolder asks with an empty prefix, so a file of the
// same name in a subfolder is listed like any other. These files are written after the scan, so
// listing them would make the manifest describe contents that signing then replaces.
bool leftOutAtRoot(const std::string& name) {
  for (std::string_view own : {signing::kManifestFileName, signing::kSignatureFileName, signing::kBlockListFileName,
                               signing::kBlockListSignatureFileName}) {
    if (name == own || name == tempName(own)) return true;
  }
  return false;
}

void hashFile(int folder, const std::string& leaf, const std::string& path, signing::ManifestEntry& entry,
              signing::BlockList& blocks) {
  // O_NOFOLLOW makes the open fail if the file was replaced by a symbolic link after scanFolder
  // looked at it.
  Fd file{openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) failWithErrno(path);
  struct stat info;
  if (fstat(file.fd, &info) != 0) failWithErrno(path);
  // Checked again on the open descriptor, because the earlier look was at the name, which may
  // since have come to mean something else.
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + ": changed while being signed");
  // The index needs the size first: the bytes up to the size found now are
  // what the manifest says, even if the file grows meanwhile.
  ContentDigest digest(info.st_size);
  std::string buffer(1 << 20, '\0');
  int64_t left = info.st_size;
  // A read may return less than asked, so left counts down by what really came. A file of 2.5 MiB
  // takes at least three rounds with the 1 MiB buffer; an empty file takes none and gets the
  // digest of no bytes.
  while (left > 0) {
    ssize_t got = read(file.fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(left, buffer.size())));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failWithErrno(path);
    if (got == 0) throw std::runtime_error(path + ": changed while being signed (it shrank)");
    digest.update(buffer.data(), static_cast<size_t>(got));
    left -= got;
  }
  digest.finish();
  entry.size = digest.size();
  entry.sha256 = digest.sha256();
  // Files with equal content each add an entry here; scanWith removes the repeats.
  blocks.entries.push_back(digest.listed());
}

// The entries found so far, and what to do with one the manifest cannot
// hold.
struct Scan {
  std::string root;
  std::vector<ScanProblem>* problems;  // nullptr: the first one raises
  std::vector<signing::ManifestEntry> entries;
  signing::BlockList* blocks;

  // Returns when problems are collected, so a caller must then skip the entry itself. The recorded
  // name is relative to the root, while the raised message carries the full path.
  void refuse(const std::string& name, const std::string& reason) {
    if (problems == nullptr) throw std::runtime_error(root + "/" + name + ": " + reason);
    problems->push_back({name, reason});
  }
};

// False when the target is too long for the manifest.
bool readLinkTarget(int folder, const std::string& leaf, const std::string& path, std::string& target) {
  // readlinkat cuts a long target without an error, so the buffer has one byte more than the
  // limit. With a limit of 10, a target of 10 bytes returns 10 and is kept; one of 11 or more
  // returns 11 and is refused.
  target.assign(signing::kMaxLinkTargetBytes + 1, '\0');
  ssize_t length = readlinkat(folder, leaf.c_str(), target.data(), target.size());
  if (length < 0) failWithErrno(path);
  if (static_cast<size_t>(length) > signing::kMaxLinkTargetBytes) return false;
  target.resize(static_cast<size_t>(length));
  return true;
}

// Takes over folderFd.
void scanFolder(int folderFd, const std::string& prefix, Scan& scan) {
  // On success the descriptor belongs to dir and closedir closes it; on failure it is still ours
  // to close.
  DIR* dir = fdopendir(folderFd);
  if (dir == nullptr) {
    close(folderFd);
    failWithErrno(scan.root + "/" + prefix);
  }
  std::vector<std::string> names;
  bool launcherFolder = false;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (dirent* item = readdir(dir)) {
    std::string leaf = item->d_name;
    // Goes by the name alone, whatever kind of entry bears it, and only at the root. It is never
    // added to names, so nothing inside it is scanned.
    if (prefix.empty() && leaf == kLauncherFolder) {
      launcherFolder = true;
    } else if (leaf != "." && leaf != ".." && !(prefix.empty() && leftOutAtRoot(leaf))) {
      names.push_back(leaf);
    }
    errno = 0;
  }
  if (errno != 0) {
    // closedir may change errno, so the value from readdir is kept for the message.
    int error = errno;
    closedir(dir);
    errno = error;
    failWithErrno(scan.root + "/" + prefix);
  }
  // Borrowed from dir: valid until closedir, and not to be closed separately.
  int folder = dirfd(dir);
  try {
    // Before any file is read: signing stops at once.
    if (launcherFolder) scan.refuse(kLauncherFolder, "the launcher's own folder in the game; a module cannot ship it");
    for (const std::string& leaf : names) {
      signing::ManifestEntry entry;
      entry.name = prefix + leaf;
      std::string path = scan.root + "/" + entry.name;
      // For a directory this skips everything below it too, as the recursion further down is not
      // reached.
      if (!signing::isSafeEntryName(entry.name)) {
        scan.refuse(entry.name, "this name cannot go into the manifest (too long, or with a backslash)");
        continue;
      }
      struct stat info;
      // Looks at a link itself, not at what it points to.
      if (fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) failWithErrno(path);
      entry.mode = info.st_mode & 07777;
      if (S_ISREG(info.st_mode)) {
        entry.kind = signing::EntryKind::kFile;
        hashFile(folder, leaf, path, entry, *scan.blocks);
        scan.entries.push_back(std::move(entry));
      } else if (S_ISLNK(info.st_mode)) {
        entry.kind = signing::EntryKind::kLink;
        if (!readLinkTarget(folder, leaf, path, entry.target)) {
          scan.refuse(entry.name, "link target longer than " + std::to_string(signing::kMaxLinkTargetBytes) + " bytes");
          continue;
        }
        scan.entries.push_back(std::move(entry));
      } else if (S_ISDIR(info.st_mode)) {
        entry.kind = signing::EntryKind::kDirectory;
        int child = openat(folder, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) failWithErrno(path);
        // Built before the move below, which leaves entry.name unspecified.
        std::string childPrefix = entry.name + "/";
        scan.entries.push_back(std::move(entry));
        // The child descriptor is handed over here. This folder stays open during the recursion,
        // so a tree nested ten deep holds about ten descriptors.
        scanFolder(child, childPrefix, scan);
      } else {
        scan.refuse(entry.name, "neither a file, a directory nor a symbolic link");
      }
    }
  } catch (...) {
    closedir(dir);
    throw;
  }
  closedir(dir);
}

std::vector<signing::ManifestEntry> scanWith(const std::string& root, std::vector<ScanProblem>* problems,
                                             signing::BlockList& blocks) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) failWithErrno(root);
  // Drops what the caller's list held before. problems is not cleared; new ones are added to it.
  blocks.entries.clear();
  Scan scan{root, problems, {}, &blocks};
  scanFolder(fd, "", scan);
  // Byte order of the whole path, so a folder's contents need not follow it directly: "a", "a-b",
  // "a/b", since '-' comes before '/'.
  std::sort(scan.entries.begin(), scan.entries.end(),
            [](const signing::ManifestEntry& a, const signing::ManifestEntry& b) { return a.name < b.name; });
  if (problems != nullptr) {
    std::sort(problems->begin(), problems->end(),
              [](const ScanProblem& a, const ScanProblem& b) { return a.name < b.name; });
  }
  // Files of equal content: one line.
  auto byContent = [](const signing::BlockListEntry& a, const signing::BlockListEntry& b) {
    return a.fileSha256 < b.fileSha256;
  };
  // std::unique drops only neighbours, so equal hashes must be sorted together first.
  std::sort(blocks.entries.begin(), blocks.entries.end(), byContent);
  blocks.entries.erase(std::unique(blocks.entries.begin(), blocks.entries.end(),
                                   [](const auto& a, const auto& b) { return a.fileSha256 == b.fileSha256; }),
                       blocks.entries.end());
  // entries is a member of scan, not a local variable, so without the move it would be copied.
  return std::move(scan.entries);
}

}  // namespace

std::string tempName(std::string_view name) { return std::string(name) + ".tmp"; }

std::vector<signing::ManifestEntry> scanModule(const std::string& root, signing::BlockList& blocks) {
  return scanWith(root, nullptr, blocks);
}

std::vector<signing::ManifestEntry> scanModule(const std::string& root, std::vector<ScanProblem>& problems,
                                               signing::BlockList& blocks) {
  return scanWith(root, &problems, blocks);
}

}  // namespace publisher
