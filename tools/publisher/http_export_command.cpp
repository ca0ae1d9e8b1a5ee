// http-export: a signed module as the static tree a web server serves as it
// is (http/static_tree.h). No key: the module is checked against its own
// manifest and block list while its files are copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>

#include "commands.h"
#include "content_digest.h"
#include "file_io.h"
#include "http/static_tree.h"
#include "module_check.h"
#include "module_scan.h"
#include "signing/block_list.h"
#include "signing/hex.h"
#include "signing/manifest.h"

namespace publisher {

namespace {

[[noreturn]] void failWithErrno(const std::string& path) {
  throw std::runtime_error(path + ": " + std::strerror(errno));
}

// Owns one descriptor and closes it when it goes out of scope, also when an exception passes. A
// negative value means none, so the result of a failed open can be stored first and tested
// afterwards. Copying is off because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  // Closes the old descriptor before taking the new one, so the new one must already be open if it
  // was reached through the old.
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

using Sha = std::array<uint8_t, signing::kSha256Length>;

// The folder name in parent, made when missing; a link there is refused,
// not followed.
int openFolderIn(int parent, const std::string& name, const std::string& path) {
  // A name that exists already is fine here, whatever it is: the open below decides whether it is
  // a real folder.
  if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) failWithErrno(path);
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) throw std::runtime_error(path + ": not a folder (a link?)");
  if (fd < 0) failWithErrno(path);
  return fd;
}

// Whether folder holds a regular file name of size bytes.
bool hasFile(int folder, const std::string& name, int64_t size) {
  struct stat info;
  // Goes by type and size alone and reads no content. A link counts as absent, even when it leads
  // to a file of the right size.
  return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         info.st_size == size;
}

// A module's file by its manifest name, no component followed as a link.
int openModuleFile(int module, const std::string& name, const std::string& path) {
  // A duplicate, because the walk closes each folder it leaves and the caller's module descriptor
  // must stay open.
  Fd folder(dup(module));
  if (folder.get() < 0) failWithErrno(path);
  size_t start = 0;
  while (true) {
    // One path component per round. For "a/b.txt" the first round finds the slash at 1 and opens
    // "a" as a folder, then start becomes 2; the second finds no slash, opens "b.txt" as a file
    // and returns it. Walking by hand lets O_NOFOLLOW apply to each component, where a single open
    // would apply it to the last one only.
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const int flags = slash == std::string::npos ? O_RDONLY | O_NOFOLLOW | O_CLOEXEC
                                                 : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(folder.get(), part.c_str(), flags);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)) {
      throw std::runtime_error(path + ": not the file the manifest lists; sign the module again");
    }
    if (next < 0) failWithErrno(path);
    // The file's descriptor now belongs to the caller; the last folder is closed by its Fd.
    if (slash == std::string::npos) return next;
    folder.reset(next);
    start = slash + 1;
  }
}

void writeAll(int fd, const char* data, size_t length, const std::string& path) {
  while (length > 0) {
    ssize_t wrote = write(fd, data, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) failWithErrno(path);
    data += wrote;
    length -= static_cast<size_t>(wrote);
  }
}

// Reads exactly size bytes of fd into digest, each piece also to copy
// when it is not negative. False when the file ends sooner.
bool readInto(int fd, int64_t size, ContentDigest& digest, int copy, const std::string& path,
              const std::string& copyPath) {
  std::string buffer(1 << 20, '\0');
  while (size > 0) {
    // Never asks for more than is left, so bytes added to the end of a file are not read and the
    // digest gets at most size bytes. With size 2500000 and full reads, the pieces are 1048576,
    // 1048576 and 402848 bytes.
    ssize_t got = read(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(size, buffer.size())));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failWithErrno(path);
    if (got == 0) return false;
    digest.update(buffer.data(), static_cast<size_t>(got));
    if (copy >= 0) writeAll(copy, buffer.data(), static_cast<size_t>(got), copyPath);
    size -= got;
  }
  return true;
}

// The state of one export run, passed to each step. The two descriptors are borrowed from the Fd
// objects in httpExportCommand, which must outlive it. written and alreadyThere count contents,
// not manifest entries; bytes adds up data, indexes and the signed files at the top.
struct Export {
  std::string module, out;
  int moduleFd, outFd;
  bool check;
  int written = 0, alreadyThere = 0;
  int64_t bytes = 0;
};

// With --check: whether the objects in place still hold that content.
bool objectsHold(int dataFolder, int indexFolder, const std::string& name, const signing::ManifestEntry& entry,
                 const signing::BlockListEntry& listed) {
  Fd data(openat(dataFolder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  Fd index(openat(indexFolder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (data.get() < 0 || index.get() < 0) return false;
  ContentDigest digest(entry.size);
  // No copy is made here (-1), the data is only digested. A file that ends early gives false,
  // which makes the caller write both objects again.
  if (!readInto(data.get(), entry.size, digest, -1, name, "")) return false;
  digest.finish();
  std::string indexBytes(static_cast<size_t>(listed.indexSize), '\0');
  size_t done = 0;
  while (done < indexBytes.size()) {
    ssize_t got = read(index.get(), indexBytes.data() + done, indexBytes.size() - done);
    // An index that ends early or cannot be read counts as not holding, so it is replaced rather
    // than ending the export.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  // Three separate questions: whether the data is the content the manifest lists, whether the
  // index built from it is the one in the block list, and whether the index file holds those same
  // bytes. The first two say nothing about the index file itself.
  return digest.sha256() == entry.sha256 && digest.listed() == listed && digest.index() == indexBytes;
}

// Writes text to a temporary name in folder, to the disk, then renames it.
void putInPlace(int folder, const std::string& name, const std::string& temp, const std::string& text,
                const std::string& path) {
  // Both names lie in the same folder, so the rename swaps the file in one step. path only serves
  // the messages; the work is done relative to folder.
  int fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) failWithErrno(path);
  writeAndClose(fd, text, path);
  if (renameat(folder, temp.c_str(), folder, name.c_str()) != 0) failWithErrno(path);
}

// One content: its data and its index, unless both are already there.
void exportContent(Export& ex, const signing::ManifestEntry& entry, const signing::BlockListEntry& listed) {
  const std::string sha = signing::toHex(entry.sha256.data(), entry.sha256.size());
  // These three paths are for messages. Files are reached through the folder descriptors below,
  // which refuse links on the way.
  const std::string dataPath = ex.out + "/" + http::fileDataPath(sha);
  const std::string indexPath = ex.out + "/" + http::blockIndexPath(sha);
  const std::string sourcePath = ex.module + "/" + displayName(entry.name);
  Fd dataTop(openFolderIn(ex.outFd, "files", ex.out + "/files"));
  // Objects are spread over subfolders named by the first two hex digits of their hash: one that
  // starts with "ab" goes to files/ab/ and blocks/ab/ under its full hash.
  Fd dataFolder(openFolderIn(dataTop.get(), sha.substr(0, 2), ex.out + "/files/" + sha.substr(0, 2)));
  Fd indexTop(openFolderIn(ex.outFd, "blocks", ex.out + "/blocks"));
  Fd indexFolder(openFolderIn(indexTop.get(), sha.substr(0, 2), ex.out + "/blocks/" + sha.substr(0, 2)));
  if (hasFile(dataFolder.get(), sha, entry.size) && hasFile(indexFolder.get(), sha, listed.indexSize)) {
    // Without --check, the right sizes under a name made from the hash are enough to keep both
    // objects. With it, both are read again, and a mismatch falls through to a fresh copy.
    if (!ex.check || objectsHold(dataFolder.get(), indexFolder.get(), sha, entry, listed)) {
      ++ex.alreadyThere;
      return;
    }
    std::cout << "replacing " << dataPath << " and its index: they no longer hold that content\n";
  }

  Fd source(openModuleFile(ex.moduleFd, entry.name, sourcePath));
  struct stat info;
  if (fstat(source.get(), &info) != 0) failWithErrno(sourcePath);
  const std::string changed = sourcePath + ": changed after signing (";
  const std::string signAgain = "); sign the module again, nothing was exported for it";
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(changed + "not a file" + signAgain);
  // Checked again on the opened file, since it may have been replaced or resized after checkSizes
  // looked at it.
  if (info.st_size != entry.size) {
    throw std::runtime_error(changed + "size " + std::to_string(info.st_size) + ", listed as " +
                             std::to_string(entry.size) + signAgain);
  }
  const std::string temp = sha + ".tmp";
  // Clears what an interrupted run may have left under this name, as O_EXCL below would fail on
  // it. O_EXCL then makes sure that the copy goes into a file created here.
  unlinkat(dataFolder.get(), temp.c_str(), 0);
  int copy = openat(dataFolder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (copy < 0) failWithErrno(dataPath + ".tmp");
  ContentDigest digest(entry.size);
  bool whole = false;
  try {
    whole = readInto(source.get(), entry.size, digest, copy, sourcePath, dataPath + ".tmp");
  } catch (...) {
    close(copy);
    unlinkat(dataFolder.get(), temp.c_str(), 0);
    throw;
  }
  try {
    // Nothing is left to write: the empty text is there for the flush to disk and the checked
    // close. The call closes copy even when it fails, so the handler only removes the file.
    writeAndClose(copy, "", dataPath + ".tmp");
  } catch (...) {
    unlinkat(dataFolder.get(), temp.c_str(), 0);
    throw;
  }
  // A short read must not reach finish, which needs exactly entry.size bytes; that is also why the
  // first test below asks for whole before looking at the digest.
  if (whole) digest.finish();
  std::string problem;
  if (!whole) {
    problem = changed + "shorter than listed" + signAgain;
  } else if (digest.sha256() != entry.sha256) {
    problem = changed + "content" + signAgain;
  } else if (!(digest.listed() == listed)) {
    problem = sourcePath + ": its block index is not the one the block list signs; sign the module again";
  }
  if (!problem.empty()) {
    // The copy was made while hashing, so it exists before its content is known to match. It is
    // removed here and never gets its final name.
    unlinkat(dataFolder.get(), temp.c_str(), 0);
    throw std::runtime_error(problem);
  }
  // The index goes first, so that data under its final name has its index beside it. If the run
  // stops between the two renames, the data object is still absent and the next run makes both
  // again.
  putInPlace(indexFolder.get(), sha, temp, digest.index(), indexPath);
  if (renameat(dataFolder.get(), temp.c_str(), dataFolder.get(), sha.c_str()) != 0) failWithErrno(dataPath);
  ++ex.written;
  ex.bytes += entry.size + listed.indexSize;
}

// Before anything is written: each file of the manifest is there with its
// size (its content is checked as it is copied).
void checkSizes(int module, const std::string& modulePath, const std::vector<const signing::ManifestEntry*>& files) {
  for (const signing::ManifestEntry* entry : files) {
    const std::string path = modulePath + "/" + displayName(entry->name);
    struct stat info;
    // Looks at the entry itself, so a link in place of a listed file is reported as not a file.
    if (fstatat(module, entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) failWithErrno(path);
      throw std::runtime_error(path + ": missing; sign the module again");
    }
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + ": not a file, listed as one; sign the module again");
    if (info.st_size != entry->size) {
      throw std::runtime_error(path + ": changed after signing (size " + std::to_string(info.st_size) + ", listed as " +
                               std::to_string(entry->size) + "); sign the module again");
    }
  }
}

// One of the signed files at the top of the tree, unless it is already
// there as it is.
void exportTopFile(Export& ex, std::string_view name, const std::string& text) {
  const std::string path = ex.out + "/" + std::string(name);
  try {
    // The limit is the new text's own size, so a longer file raises instead of being read whole. A
    // missing file gives nullopt, which equals no text. Either way the file is written below, as
    // it is when the content differs.
    if (readSmallFile(path, text.size()) == text) return;
  } catch (const std::runtime_error&) {
    // Larger, or not a file: replaced below.
  }
  putInPlace(ex.outFd, std::string(name), tempName(name), text, path);
  // Only bytes grows here; the count of written files is for contents.
  ex.bytes += static_cast<int64_t>(text.size());
}

// Reads one of the four signed files from the module's top folder. A missing one is an error here,
// though readSmallFile reports it as nullopt.
std::string signedFile(const std::string& module, std::string_view name, size_t maxBytes) {
  std::optional<std::string> text = readSmallFile(module + "/" + std::string(name), maxBytes);
  if (!text) {
    throw std::runtime_error(module + ": no " + std::string(name) +
                             "; sign the module with this launcher-publish before exporting it");
  }
  return *text;
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) failWithErrno(path);
  return resolved;
}

// Whether path is folder or lies below it, compared as text, so both must be resolved paths. The
// added slash keeps "/srv/mod2" from counting as inside "/srv/mod"; the root already ends in one.
bool within(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder == "/" ? folder : folder + "/");
}

}  // namespace

// Reads and parses the module's signed files, pairs each listed file with its block list entry,
// settles the output folder, checks the sizes and then copies. The signed files are exported from
// the texts read at the start, so what is published is what the contents were checked against,
// even if the module's copies change meanwhile.
int httpExportCommand(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool check = false;
  for (const std::string& arg : args) {
    if (arg == "--check") {
      check = true;
    } else if (arg.starts_with("--")) {
      throw UsageError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) throw UsageError("http-export takes a signed module folder and an output folder");
  const std::string module = realPath(positional[0]);
  const std::string& outArg = positional[1];

  // Everything the export needs from the module, read and checked before
  // anything is written.
  const std::string manifestText = signedFile(module, signing::kManifestFileName, signing::kMaxManifestBytes);
  const std::string manifestSig = signedFile(module, signing::kSignatureFileName, signing::kMaxSignatureFileBytes);
  const std::string blocksText = signedFile(module, signing::kBlockListFileName, signing::kMaxBlockListBytes);
  const std::string blocksSig =
      signedFile(module, signing::kBlockListSignatureFileName, signing::kMaxSignatureFileBytes);
  std::string error, raw;
  signing::Manifest manifest;
  signing::BlockList blocks;
  // Only the form of the two signature files is tested; raw is overwritten and not used further.
  if (!signing::parseSignatureFile(manifestSig, raw, error)) throw std::runtime_error(module + ": " + error);
  if (!signing::parseSignatureFile(blocksSig, raw, error)) {
    throw std::runtime_error(module + ": " + std::string(signing::kBlockListSignatureFileName) + " does not read");
  }
  if (!signing::parseManifest(manifestText, manifest, error)) throw std::runtime_error(module + ": " + error);
  if (!signing::parseBlockList(blocksText, blocks, error)) throw std::runtime_error(module + ": " + error);
  // Holds pointers to the manifest's entries, so manifest must not change or go away while files
  // is in use.
  std::vector<std::pair<const signing::ManifestEntry*, const signing::BlockListEntry*>> files;
  for (const signing::ManifestEntry& entry : manifest.entries) {
    if (entry.kind != signing::EntryKind::kFile) continue;
    const signing::BlockListEntry* listed = blocks.find(entry.sha256);
    if (listed == nullptr) {
      throw std::runtime_error(module + "/" + displayName(entry.name) +
                               ": not in the block list; sign the module again");
    }
    files.emplace_back(&entry, listed);
  }

  // Where the output folder is or would be, before anything is made.
  struct stat info;
  const bool outExists = lstat(outArg.c_str(), &info) == 0;
  if (!outExists && errno != ENOENT) failWithErrno(outArg);
  if (outExists && S_ISLNK(info.st_mode))
    throw std::runtime_error(outArg + ": a symbolic link; give the folder itself");
  std::string out;
  if (outExists) {
    out = realPath(outArg);
  } else {
    // Splits a path that does not exist yet, as only its parent can be resolved. "tree/out/" is
    // trimmed to "tree/out" and gives parent "tree" and leaf "out"; "out" alone gives parent ".";
    // "/out" gives parent "/". An empty argument leaves an empty leaf and is refused.
    const std::string trimmed = outArg.substr(0, outArg.find_last_not_of('/') + 1);
    const size_t slash = trimmed.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") throw std::runtime_error(outArg + ": not a folder name");
    // The parent must exist, since only the last level is made.
    out = realPath(parent);
    out += (out == "/" ? "" : "/") + leaf;
  }
  // Tested both ways on resolved paths, before the folder is made: an export inside the module
  // would add entries its manifest does not list.
  if (within(out, module) || within(module, out)) {
    throw std::runtime_error(out + ": the output folder and the module must not hold one another");
  }
  if (!outExists && mkdir(out.c_str(), 0755) != 0) failWithErrno(out);
  Fd moduleFd(open(module.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (moduleFd.get() < 0) failWithErrno(module);
  Fd outFd(open(out.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (outFd.get() < 0) failWithErrno(out);
  std::vector<const signing::ManifestEntry*> listedFiles;
  for (const auto& file : files) listedFiles.push_back(file.first);
  // Covers all files before the first object is written, so a missing or resized file is found
  // early and not halfway through the copying.
  checkSizes(moduleFd.get(), module, listedFiles);
  Export ex{module, out, moduleFd.get(), outFd.get(), check};

  // Files of equal content share one object.
  std::set<Sha> done;
  for (const auto& [entry, listed] : files) {
    // insert tells whether the hash is new. With three entries and two different hashes,
    // exportContent runs twice, and the repeated one is in neither count.
    if (done.insert(entry->sha256).second) exportContent(ex, *entry, *listed);
  }
  // Last, the block list before the manifest: a client that reads the new
  // manifest finds everything it names.
  exportTopFile(ex, signing::kBlockListFileName, blocksText);
  exportTopFile(ex, signing::kBlockListSignatureFileName, blocksSig);
  exportTopFile(ex, signing::kManifestFileName, manifestText);
  exportTopFile(ex, signing::kSignatureFileName, manifestSig);

  std::cout << "exported release " << manifest.release << " of " << module << " into " << out << ": " << ex.written
            << (ex.written == 1 ? " file" : " files") << " written, " << ex.alreadyThere << " already there, "
            << ex.bytes << " bytes written\n";
  return 0;
}

}  // namespace publisher
