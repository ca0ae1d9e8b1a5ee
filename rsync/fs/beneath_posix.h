// Names of the game folder resolved beneath the folder's descriptor (Linux
// builds only): with openat2 where the kernel has it, else component by
// component with O_NOFOLLOW, never following a symbolic link on the way.
// A name is split into its parent directory, opened beneath the folder,
// and its last component, on which the caller acts through the parent
// without following it. The last few parent directories stay open, by
// name, for the many names they hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rsync/fs/local_folder.h"

namespace rsync {

// A directory descriptor that closes itself, unless it is the folder's own.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      owned_ = other.owned_;
      other.fd_ = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; the folder's own is duplicated first.
  int release();

 private:
  void reset();
  int fd_ = -1;
  bool owned_ = false;
};

class Beneath {
 public:
  Beneath() = default;
  Beneath(Beneath&& other) noexcept;
  Beneath& operator=(Beneath&&) = delete;
  ~Beneath();

  // Opens the folder at path, creating it (one level) when missing. The
  // folder itself may be reached through a link (the player's choice); what
  // lies below it is confined. False with errno set.
  bool open(const std::string& path, PathResolution resolution);

  // The folder itself (an O_PATH descriptor).
  int root() const { return root_; }

  // Splits a name into its parent, opened beneath the folder, and its last
  // component. False with errno set when the name is refused or the way to
  // it is closed.
  bool resolve(const std::string& name, bool directoryAllowed, Descriptor& parent, std::string& leaf);
  // The directory at relative ("" for the folder itself), opened with
  // access (O_PATH or O_RDONLY).
  Descriptor openDirectory(const std::string& relative, int access);
  // Forgets name and every directory below it: one that is removed,
  // replaced or moved must not stay known by its old name.
  void forgetDirectories(const std::string& name);

 private:
  Descriptor knownDirectory(std::string_view relative);
  Descriptor walk(const std::string& relative, int access);

  struct KnownDirectory {
    std::string name;
    int fd;
  };
  static constexpr size_t kKnownDirectories = 4;

  int root_ = -1;
  PathResolution resolution_ = PathResolution::kBest;
  // Most recently used first.
  std::vector<KnownDirectory> known_;
};

}  // namespace rsync
