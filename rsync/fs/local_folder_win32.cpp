// The game folder on Win32: names are resolved by Beneath, and every change
// is made through a handle of the entry itself, so a link is acted on and
// never followed. Modes are the read-only attribute. Only name-surrogate
// reparse points are links (isLinkReparsePoint): a cloud file is a file.
#include <windows.h>

#include <string_view>
#include <vector>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/fs/beneath_win32.h"
#include "rsync/fs/file_holder_win32.h"
#include "rsync/fs/file_system_times.h"
#include "rsync/fs/file_time_win32.h"
#include "rsync/fs/folder_failures.h"
#include "rsync/fs/handle_facts_win32.h"
#include "rsync/fs/held_file_retry_win32.h"
#include "rsync/fs/local_folder.h"
#include "rsync/fs/local_folder_win32.h"
#include "rsync/fs/reparse_kind.h"
#include "rsync/fs/symlink_win32.h"
#include "rsync/fs/wide_path_win32.h"

namespace rsync {

namespace {

// Anything that is neither a link nor a directory is a plain file on
// Windows, whatever else is set (a file made read-only has lost its archive
// attribute; a cloud file is a reparse point).
uint32_t modeOf(DWORD attributes, DWORD tag) {
  if (isLinkReparsePoint(attributes, tag)) return 0xA1ED;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 0x41ED;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? 0x8124 : 0x81A4;
}

EntryInfo infoOf(DWORD attributes, DWORD tag, const FILETIME& lastWrite, DWORD sizeHigh, DWORD sizeLow) {
  EntryInfo info;
  info.mode = modeOf(attributes, tag);
  info.mtime =
      unixSecondsFromFileTime((static_cast<uint64_t>(lastWrite.dwHighDateTime) << 32) | lastWrite.dwLowDateTime);
  if (!info.isDirectory()) info.size = static_cast<int64_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
  return info;
}

// A regular file: no directory, no link.
bool isPlainFile(HANDLE handle) {
  DWORD attributes = attributesOf(handle);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || isLinkEntry(handle, attributes)) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  return true;
}

// Where a relative link target leads from the link's folder, as a name of
// the game folder ("" for the folder itself); false when it leaves it.
bool targetInsideFolder(const std::string& linkName, const std::string& target, std::string& inside) {
  std::vector<std::string_view> components;
  auto walk = [&](std::string_view path) {
    while (!path.empty()) {
      size_t slash = path.find('/');
      std::string_view component = path.substr(0, slash);
      if (component == "..") {
        if (components.empty()) return false;
        components.pop_back();
      } else if (!component.empty() && component != ".") {
        components.push_back(component);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
    return true;
  };
  size_t slash = linkName.rfind('/');
  if (!walk(std::string_view(linkName).substr(0, slash == std::string::npos ? 0 : slash)) || !walk(target)) {
    return false;
  }
  inside.clear();
  for (std::string_view component : components) {
    if (!inside.empty()) inside += '/';
    inside += component;
  }
  return true;
}

class Win32Folder : public LocalFolder {
 public:
  Win32Folder(std::string path, Beneath beneath, TimeKeeping timeKeeping)
      : path_(std::move(path)), beneath_(std::move(beneath)), timeKeeping_(timeKeeping) {}

  const std::string& path() const override { return path_; }

  bool timesMatch(int64_t onDisk, int64_t listed) const override {
    return rsync::timesMatch(timeKeeping_, onDisk, listed);
  }

  bool openForReading(const std::string& name, File& file, bool reportErrors) override {
    Resolved resolved;
    Handle handle;
    if (beneath_.resolve(name, false, resolved) == Reach::kReached) handle = openContent(resolved, GENERIC_READ);
    if (!handle.valid()) {
      if (reportErrors) reportOpenFailure(name);
      return false;
    }
    file.adopt(reinterpret_cast<intptr_t>(handle.release()), displayPath(name));
    return true;
  }

  bool openForWriting(const std::string& name, File& file) override {
    Resolved resolved;
    Handle handle;
    if (beneath_.resolve(name, false, resolved) == Reach::kReached) {
      // Opened before it is emptied, so a link or a directory at the name
      // is seen and left as it is.
      auto open = [&](DWORD flags) {
        retryWhileHeld([&] {
          handle = beneath_.openEntry(resolved, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | flags);
          return handle.valid();
        });
      };
      open(FILE_FLAG_OPEN_REPARSE_POINT);
      // A cloud file is written through its content, not its placeholder.
      if (handle.valid() && isPlainFile(handle.get()) &&
          (attributesOf(handle.get()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        handle = Handle();
        open(0);
      }
      if (handle.valid() && (!isPlainFile(handle.get()) || !SetEndOfFile(handle.get()))) handle = Handle();
    }
    if (!handle.valid()) {
      reportHeld(name, resolved.path);
      reportOpenFailure(name);
      return false;
    }
    file.adopt(reinterpret_cast<intptr_t>(handle.release()), displayPath(name));
    return true;
  }

  Lookup inspect(const std::string& name, EntryInfo& info) override {
    if (isRoot(name)) {
      BY_HANDLE_FILE_INFORMATION root;
      if (!GetFileInformationByHandle(beneath_.root(), &root)) return Lookup::kMissing;
      info = infoOf(root.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0, root.ftLastWriteTime, 0, 0);
      return Lookup::kFound;
    }
    Resolved resolved;
    Reach reach = beneath_.resolve(name, true, resolved);
    if (reach != Reach::kReached) return reach == Reach::kBlocked ? Lookup::kBlocked : Lookup::kMissing;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Describes a link itself, never its target.
    if (!GetFileAttributesExW(resolved.path.c_str(), GetFileExInfoStandard, &data)) return Lookup::kMissing;
    DWORD tag = 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Where the system follows a link despite the flag (Wine) the handle
      // is refused and the tag stays unknown: a link.
      Handle handle = beneath_.openEntry(resolved, FILE_READ_ATTRIBUTES);
      if (handle.valid()) tag = reparseTagOf(handle.get());
    }
    info = infoOf(data.dwFileAttributes, tag, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
    return Lookup::kFound;
  }

  bool stamp(const std::string& name, FileStamp& out) override {
    Resolved resolved;
    if (isRoot(name) || beneath_.resolve(name, true, resolved) != Reach::kReached) return false;
    Handle handle = beneath_.openEntry(resolved, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || isLinkEntry(handle.get(), info.dwFileAttributes) ||
        !GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
      return false;
    }
    auto join = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
    // FILETIME counts 100 ns.
    out = {static_cast<int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)), basic.LastWriteTime.QuadPart * 100,
           basic.ChangeTime.QuadPart * 100, info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow)};
    return true;
  }

  bool list(const std::string& directory, std::vector<FolderItem>& items) override;

  bool remove(const std::string& name, bool reportErrors) override {
    Resolved resolved;
    bool isDirectory = true;  // what a missing entry is reported as
    bool removed = false;
    if (beneath_.resolve(name, true, resolved) == Reach::kReached) {
      removed = retryWhileHeld([&] {
        Handle handle = beneath_.openEntry(resolved, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
        DWORD attributes = handle.valid() ? attributesOf(handle.get()) : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
        isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return deleteOpened(handle.get(), attributes);
      });
    }
    if (removed || !reportErrors) return removed;
    if (!resolved.path.empty()) {
      // A file held with no sharing cannot be opened: its attributes still
      // say what it is.
      DWORD error = GetLastError();
      DWORD seen = GetFileAttributesW(resolved.path.c_str());
      if (seen != INVALID_FILE_ATTRIBUTES) isDirectory = (seen & FILE_ATTRIBUTE_DIRECTORY) != 0;
      SetLastError(error);
    }
    reportHeld(name, resolved.path);
    folder_failure::remove(displayPath(name), isDirectory);
    return false;
  }

  bool replace(const std::string& source, const std::string& target) override;

  bool createDirectory(const std::string& name) override {
    Resolved resolved;
    if (beneath_.resolve(name, true, resolved) != Reach::kReached) return false;
    return CreateDirectoryW(resolved.path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  }

  bool setModificationTime(const std::string& name, int64_t seconds) override {
    Resolved resolved;
    Reach reach = beneath_.resolve(name, true, resolved);
    if (reach == Reach::kReached) {
      // The attribute right alone, so a read-only file gets its time too.
      Handle handle = beneath_.openEntry(resolved, FILE_WRITE_ATTRIBUTES);
      if (handle.valid()) {
        uint64_t units = fileTimeFromUnixSeconds(seconds);
        FILETIME lastWrite{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
        if (SetFileTime(handle.get(), nullptr, nullptr, &lastWrite)) return true;
      }
    }
    if (reach == Reach::kMissing || isMissingError(GetLastError())) return false;
    folder_failure::setTime(displayPath(name));
    return false;
  }

  bool applyMode(const std::string& name, uint32_t mode) override {
    if ((mode & 0x8000) == 0) return true;
    Resolved resolved;
    if (beneath_.resolve(name, true, resolved) == Reach::kReached) {
      Handle handle = beneath_.openEntry(resolved, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
      DWORD attributes = handle.valid() ? attributesOf(handle.get()) : INVALID_FILE_ATTRIBUTES;
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Directories and links keep their attributes.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || isLinkEntry(handle.get(), attributes)) return true;
        // Only the owner's write bit maps onto Windows; hidden, system and
        // archive go too, as a fresh copy of the file would have none. A
        // cloud file keeps the player's choice to keep it on this device.
        DWORD wanted = (mode & 0x80) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY;
        wanted |= attributes & (kPinnedAttribute | kUnpinnedAttribute);
        // Left alone when it already says so: a change moves the file's
        // change time, which the record of verified files watches.
        bool same = (attributes & FILE_ATTRIBUTE_READONLY) == (wanted & FILE_ATTRIBUTE_READONLY) &&
                    (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
        if (same || setAttributes(handle.get(), wanted)) return true;
      }
    }
    folder_failure::applyMode(displayPath(name));
    return false;
  }

  bool createSymlink(const std::string& name, const std::string& target) override;

  bool createNewFile(const std::string& name, File& file) override {
    Resolved resolved;
    Handle handle;
    if (beneath_.resolve(name, false, resolved) == Reach::kReached) {
      // CREATE_NEW fails on anything at the name, a link included; a name
      // whose deletion is still pending is tried again.
      retryWhileHeld([&] {
        handle = beneath_.openEntry(resolved, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        return handle.valid();
      });
      if (handle.valid() && !isPlainFile(handle.get())) handle = Handle();
    }
    if (!handle.valid()) {
      reportHeld(name, resolved.path);
      reportOpenFailure(name);
      return false;
    }
    file.adopt(reinterpret_cast<intptr_t>(handle.release()), displayPath(name));
    return true;
  }

  // NTFS logs its directory changes itself; there is no handle to flush.
  bool flushDirectory(const std::string&) override { return true; }

  bool readLinkTarget(const std::string& name, std::string& target) override {
    Resolved resolved;
    Handle handle;
    if (beneath_.resolve(name, false, resolved) == Reach::kReached) {
      handle = beneath_.openEntry(resolved, FILE_READ_ATTRIBUTES);
    }
    if (!handle.valid()) {
      std::string error = lastErrorText();
      RSYNC_LOG(LOG_ERROR, "RSYNC_REPARSE_POINT")
          << "Não foi possível abrir o ponto de reinterpretação '" << displayPath(name) << "': " << error;
      return false;
    }
    return readReparseTarget(handle.get(), displayPath(name), target);
  }

 private:
  static bool isRoot(const std::string& name) { return name.empty() || name == "./"; }

  // A plain file, opened for its content. Looked at first without following
  // anything; a reparse point that is no link (a cloud file) is then opened
  // again without FILE_FLAG_OPEN_REPARSE_POINT, as that flag gives the
  // placeholder rather than its content. openEntry's check of the final path
  // refuses whatever else the name may lead to by then.
  Handle openContent(const Resolved& resolved, DWORD access) {
    Handle handle = beneath_.openEntry(resolved, access, FILE_SHARE_READ, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle.valid() || !isPlainFile(handle.get())) return Handle();
    if ((attributesOf(handle.get()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
    handle = Handle();
    handle = beneath_.openEntry(resolved, access, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle.valid() && !isPlainFile(handle.get())) return Handle();
    return handle;
  }

  void reportOpenFailure(const std::string& name) { folder_failure::open(displayPath(name)); }

  // After the last try on a file another program holds: which file, and
  // which program when the system can tell. Keeps the last error.
  void reportHeld(const std::string& name, const std::wstring& path) {
    DWORD error = GetLastError();
    if (!isHeldFileError(error) || path.empty()) return;
    std::string program = programHolding(path);
    // Access denied is also a folder the player may not write: in use only
    // when a holder is known.
    if (error == ERROR_ACCESS_DENIED && program.empty()) return;
    folder_failure::fileInUse(name, program);
    SetLastError(error);
  }

  bool isDirectoryTarget(const std::string& name, const std::string& target);

  std::string path_;
  Beneath beneath_;
  TimeKeeping timeKeeping_;
};

bool Win32Folder::list(const std::string& directory, std::vector<FolderItem>& items) {
  Resolved resolved;
  std::string prefix;  // the items' names relative to the folder
  std::wstring pattern = beneath_.base();
  if (!isRoot(directory)) {
    if (beneath_.resolve(directory, true, resolved) != Reach::kReached) return false;
    if (beneath_.holdDirectory(resolved) != Reach::kReached) return false;
    prefix = directory.ends_with('/') ? directory : directory + "/";
    pattern = resolved.path + L"\\";
  }
  pattern += L"*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // nothing at all
  do {
    std::wstring_view wideName = found.cFileName;
    if (wideName == L"." || wideName == L"..") continue;
    std::string name = toUtf8(found.cFileName);
    std::wstring back;
    // A name that is not valid UTF-16 cannot be named again: left out.
    if (!toWide(name, back) || back != wideName) continue;
    // dwReserved0 holds a reparse point's tag.
    FolderItem item{name,
                    infoOf(found.dwFileAttributes, found.dwReserved0, found.ftLastWriteTime, found.nFileSizeHigh,
                           found.nFileSizeLow),
                    std::nullopt};
    if (item.info.isSymlink()) {
      std::string target;
      if (readLinkTarget(prefix + name, target)) item.linkTarget = std::move(target);
    }
    items.push_back(std::move(item));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool Win32Folder::replace(const std::string& source, const std::string& target) {
  Resolved from, to;
  if (beneath_.resolve(source, false, from) != Reach::kReached ||
      beneath_.resolve(target, false, to) != Reach::kReached) {
    return false;
  }
  {
    // The work file must be itself, not a link's target.
    Handle work = beneath_.openEntry(from, FILE_READ_ATTRIBUTES);
    if (!work.valid() || !isPlainFile(work.get())) return false;
  }
  // What holds the target's name: a directory (empty) or a link to one
  // goes first, as a move cannot replace them; a read-only file loses the
  // attribute for the move, and the new file gets its attributes after.
  DWORD readOnlyAttributes = 0;
  {
    Handle old;
    retryWhileHeld([&] {
      old = beneath_.openEntry(to, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
      return old.valid();
    });
    if (!old.valid() && !isMissingError(GetLastError())) {
      reportHeld(target, to.path);
      return false;
    }
    DWORD attributes = old.valid() ? attributesOf(old.get()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!deleteOpened(old.get(), attributes)) return false;
      } else if (attributes & FILE_ATTRIBUTE_READONLY) {
        if (!setAttributes(old.get(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
        readOnlyAttributes = attributes;
      }
    }
  }
  bool moved =
      retryWhileHeld([&] { return MoveFileExW(from.path.c_str(), to.path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
  if (!moved) reportHeld(target, to.path);
  if (readOnlyAttributes == 0) return moved;
  // Read-only again: the new file when it is in place, else the old one.
  DWORD error = GetLastError();
  Handle now = beneath_.openEntry(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  bool restored = now.valid() && isPlainFile(now.get()) && setAttributes(now.get(), readOnlyAttributes);
  if (!moved) SetLastError(error);
  return moved && restored;
}

// A Windows link is made for a file or for a directory, once. The launcher
// looks at nothing outside the folder, so only a target inside it can be
// looked at: one that ends with '/' or is a directory there now gets a
// directory link, any other a file link. A link listed before the folder
// it names (a folder's files come before its subfolders) is made again on
// every update, by then of the right kind.
bool Win32Folder::isDirectoryTarget(const std::string& name, const std::string& target) {
  std::string normalised = target;
  for (char& c : normalised) {
    if (c == '\\') c = '/';
  }
  if (normalised.empty()) return false;
  if (normalised.back() == '/') return true;
  if (normalised.front() == '/' || normalised.find(':') != std::string::npos) return false;
  std::string inside;
  EntryInfo info;
  return targetInsideFolder(name, normalised, inside) && inspect(inside, info) == Lookup::kFound && info.isDirectory();
}

bool Win32Folder::createSymlink(const std::string& name, const std::string& target) {
  Resolved resolved;
  std::wstring wideTarget;
  SymlinkResult result = SymlinkResult::kFailed;
  if (beneath_.resolve(name, false, resolved) == Reach::kReached) {
    if (toWide(target, wideTarget)) {
      result = createSystemSymlink(resolved.path, wideTarget, isDirectoryTarget(name, target));
    } else {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    }
  }
  if (result == SymlinkResult::kCreated) return true;
  if (result == SymlinkResult::kUnavailable) {
    RSYNC_LOG(LOG_INFO, "RSYNC_SYMLINK") << "Ignorado link simbólico '" << displayPath(name) << "'";
    return false;
  }
  folder_failure::createSymlink(displayPath(name));
  return false;
}

}  // namespace

// Windows has one way of resolving names here: the resolution is moot.
std::unique_ptr<LocalFolder> openLocalFolder(const std::string& path, PathResolution) {
  return openLocalFolderOn(path, std::nullopt);
}

std::unique_ptr<LocalFolder> openLocalFolderOn(const std::string& path,
                                               const std::optional<std::string>& fileSystemName) {
  Beneath beneath;
  if (!beneath.open(path)) return nullptr;
  std::string name = fileSystemName ? *fileSystemName : fileSystemNameOf(beneath.root());
  return std::make_unique<Win32Folder>(path, std::move(beneath), timeKeepingOf(name));
}

}  // namespace rsync
