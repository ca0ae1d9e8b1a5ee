/*
 * Turns a checked relative name into an open parent directory plus a last component. resolve takes
 * the parent from knownDirectory, a short list of O_PATH descriptors, which openDirectory fills
 * through openat2 or, failing that, walk. Beneath owns root_ and the listed descriptors; a
 * Descriptor built with owned false only borrows one, so it must not be used after its entry is
 * evicted or forgotten. open has to succeed before names are resolved.
 */
#include "rsync/fs/beneath_posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace rsync {

namespace {

// Set once the kernel (or a sandbox) has refused openat2.
std::atomic<bool> openat2Unavailable{false};

}  // namespace

int Descriptor::release() {
  int fd = owned_ ? fd_ : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  fd_ = -1;
  return fd;
}

void Descriptor::reset() {
  if (owned_ && fd_ >= 0) {
    int saved = errno;  // keep the error that the caller will report
    ::close(fd_);
    errno = saved;
  }
  fd_ = -1;
}

// The source gives up root_ and its list, since otherwise both destructors would close the same
// descriptors.
Beneath::Beneath(Beneath&& other) noexcept
    : root_(std::exchange(other.root_, -1)), resolution_(other.resolution_), known_(std::move(other.known_)) {
  other.known_.clear();
}

Beneath::~Beneath() {
  for (const KnownDirectory& known : known_) ::close(known.fd);
  if (root_ >= 0) ::close(root_);
}

bool Beneath::open(const std::string& path, PathResolution resolution) {
  // An entry that already exists is accepted here; O_DIRECTORY in the next call rejects it if it
  // is not a directory.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  root_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  resolution_ = resolution;
  return root_ >= 0;
}

bool Beneath::resolve(const std::string& name, bool directoryAllowed, Descriptor& parent, std::string& leaf) {
  if (!isSafeRelativeName(name, directoryAllowed)) {
    errno = EINVAL;
    return false;
  }
  std::string_view path = name;
  if (path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  leaf = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::string_view parentPath = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (parentPath.empty()) {
    parent = Descriptor(root_, false);
    return true;
  }
  parent = knownDirectory(parentPath);
  return parent.valid();
}

// A directory that is removed, replaced or moved is forgotten first
// (forgetDirectories), so a name never reaches a directory that no longer
// has it.
Descriptor Beneath::knownDirectory(std::string_view relative) {
  for (size_t i = 0; i < known_.size(); ++i) {
    if (known_[i].name == relative) {
      // Moves the hit to the front and keeps the order of the rest: a hit at index 2 of A B C D
      // gives C A B D.
      std::rotate(known_.begin(), known_.begin() + static_cast<std::ptrdiff_t>(i),
                  known_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return Descriptor(known_.front().fd, false);
    }
  }
  Descriptor opened = openDirectory(std::string(relative), O_PATH);
  if (!opened.valid()) return opened;
  // Ownership passes to the list, so the Descriptor returned below only borrows.
  int fd = opened.release();
  if (known_.size() == kKnownDirectories) {
    ::close(known_.back().fd);
    known_.pop_back();
  }
  known_.insert(known_.begin(), KnownDirectory{std::string(relative), fd});
  return Descriptor(fd, false);
}

void Beneath::forgetDirectories(const std::string& name) {
  std::string_view gone = name;
  if (gone.ends_with('/')) gone.remove_suffix(1);
  std::erase_if(known_, [&](const KnownDirectory& known) {
    // The separator test spares siblings: forgetting "data" drops "data/maps" but keeps
    // "database".
    bool below = known.name == gone ||
                 (known.name.size() > gone.size() && known.name.starts_with(gone) && known.name[gone.size()] == '/');
    if (below) ::close(known.fd);
    return below;
  });
}

Descriptor Beneath::openDirectory(const std::string& relative, int access) {
  if (relative.empty()) {
    if (access == O_PATH) return Descriptor(root_, false);
    // root_ is an O_PATH descriptor, which cannot be read, so other access needs a fresh
    // descriptor opened through ".".
    return Descriptor(::openat(root_, ".", access | O_DIRECTORY | O_CLOEXEC), true);
  }
  if (resolution_ == PathResolution::kBest && !openat2Unavailable.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    int attempts = 0;
    do {
      fd = ::syscall(SYS_openat2, root_, relative.c_str(), &how, sizeof how);
      // EAGAIN: a rename raced with the lookup; it is safe to try again.
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++attempts < 8)));
    if (fd >= 0) return Descriptor(static_cast<int>(fd), true);
    // Only ENOSYS and EPERM lead to the walk, for this and later calls. Any other error, such as a
    // link or a missing directory on the way, is the final answer.
    if (errno != ENOSYS && errno != EPERM) return Descriptor();
    openat2Unavailable.store(true, std::memory_order_relaxed);
  }
  return walk(relative, access);
}

Descriptor Beneath::walk(const std::string& relative, int access) {
  Descriptor current(root_, false);
  size_t start = 0;
  for (;;) {
    size_t end = relative.find('/', start);
    bool last = end == std::string::npos;
    std::string component = relative.substr(start, last ? std::string::npos : end - start);
    // Directories on the way need only serve as a starting point: for "a/b/c", a and b get O_PATH
    // and c gets the requested access.
    int flags = (last ? access : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    do {
      fd = ::openat(current.get(), component.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Descriptor();
    // The assignment closes the directory above, now that its child is open; the borrowed root
    // stays open.
    current = Descriptor(fd, true);
    if (last) return current;
    start = end + 1;
  }
}

}  // namespace rsync
