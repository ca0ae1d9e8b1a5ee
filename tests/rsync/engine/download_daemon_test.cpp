// Whole downloads against a real rsync daemon, in both protocol versions and
// with each checksum the daemon may negotiate.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/engine/download_observer.h"
#include "rsync/engine/partial_file.h"
#include "rsync/wire/socket_io.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::RsyncDaemon;
using testing_util::ScopedTempDir;

namespace {

// Ends the connection, as a network failure would, after so many bytes.
class CuttingSocketIO : public rsync::SocketIO {
 public:
  // A count of bytes read, from which the connection counts as lost. The default is never reached,
  // so a run that sets no limit behaves like the plain transport.
  int64_t limit = INT64_MAX;
  int32_t read(uint8_t* buffer, int32_t size) override {
    int32_t n = rsync::SocketIO::read(buffer, size);
    total_ += n;
    // The base class has already taken the bytes from the socket, but the read that crosses the
    // limit never hands them over. Exactly limit bytes still pass. As total_ never falls, each
    // later read fails too.
    if (total_ > limit) rsync::raiseFatal("RSYNC_SOCKET", "O socket foi fechado inesperadamente");
    return n;
  }

 private:
  int64_t total_ = 0;
};

// What a download told its observer, followed as a progress bar does.
struct RecordingObserver : rsync::DownloadObserver {
  // Adds instead of assigning, so the totals hold even if the files are announced in several
  // calls.
  void toFetch(int32_t files, int64_t bytes) override {
    filesAnnounced += files;
    bytesAnnounced += bytes;
  }
  void fileStarted(const std::string& name, int64_t size) override {
    EXPECT_TRUE(current.empty()) << current;
    current = name;
    currentSize = size;
    written = 0;
  }
  // count is the total for the current file so far, not a step: 100 then 250 means 250 bytes done.
  // It may repeat but must not fall.
  void fileProgress(int64_t count) override {
    EXPECT_FALSE(current.empty());
    EXPECT_GE(count, written) << current;
    written = count;
  }
  // An updated file must have reached its announced size. One that was not updated may stop short,
  // and adds only what was reported for it.
  void fileFinished(bool updated) override {
    EXPECT_FALSE(current.empty());
    if (updated) {
      EXPECT_EQ(written, currentSize) << current;
    }
    ++filesFinished;
    bytesFinished += written;
    // An empty name means that no file is open, which is what the next fileStarted checks. Two
    // files whose calls overlapped would fail there.
    current.clear();
  }
  // The bar is full at the end.
  void expectComplete() const {
    // The byte totals match only if blocks reused from a local copy were reported like received
    // ones, because the announced sizes cover whole files.
    EXPECT_TRUE(current.empty()) << current;
    EXPECT_EQ(filesFinished, filesAnnounced);
    EXPECT_EQ(bytesFinished, bytesAnnounced);
  }

  int32_t filesAnnounced = 0, filesFinished = 0;
  int64_t bytesAnnounced = 0, bytesFinished = 0;
  std::string current;
  int64_t currentSize = 0, written = 0;
};

// What the launcher does for its running program, moving it aside to a
// name of the reserved folder.
class RunningProgramAside : public rsync::InstallHook {
 public:
  explicit RunningProgramAside(std::string program) : program_(std::move(program)) {}
  // Answers true only when the old program was really moved. An empty program_ matches no file, so
  // tests that set none leave the hook idle.
  bool beforeInstall(rsync::LocalFolder& folder, const rsync::FileEntry& entry) override {
    rsync::EntryInfo info;
    if (program_.empty() || entry.name != program_) return false;
    // On a first install there is nothing to move, and a folder or link of that name is not a
    // running program. Both are left to the normal install.
    if (folder.inspect(entry.name, info) != rsync::Lookup::kFound || !info.isRegular()) return false;
    return folder.replace(entry.name, kAside);
  }
  // Does not compare the name with program_, so it relies on being called only for the file that
  // beforeInstall moved aside. A call for another file would set replaced wrongly.
  void afterInstall(rsync::LocalFolder& folder, const rsync::FileEntry& entry, bool installed) override {
    if (installed) {
      replaced = true;
    } else {
      // The new copy did not get in place, so the old program goes back to its name. Without this
      // the player would be left with no program there.
      folder.replace(kAside, entry.name);
    }
  }
  // Lies in the folder that localTree() leaves out, so the program moved aside does not show up as
  // a difference from the module.
  static constexpr char kAside[] = ".morvenly/previous-program";
  bool replaced = false;

 private:
  std::string program_;
};

struct Result {
  // Starts at a count that no download gives, so a result never filled in cannot pass for "nothing
  // rebuilt".
  int32_t rebuilt = -1;
  int64_t received = 0;
  int64_t wire = 0;
  std::vector<std::string> deleted;
  bool programReplaced = false;
  RecordingObserver progress;
};

// A daemon's version (0: its own highest) and what it offers, what the
// client asks for, and the checksum that must come out of it.
struct Variant {
  std::string name;
  int protocol;
  std::string daemonChecksums;
  bool negotiate;
  rsync::TransferChecksum expected;
  rsync::Compression compression = rsync::Compression::kNone;
};
// Shown by name in test names and failures.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

// Each run() opens a new connection and builds a new client, while the daemon and the local folder
// live for the whole test. Calling run() again therefore acts as the next update of the same
// installation, and files written to the module in between are served by it.
class DownloadDaemonTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    REQUIRE_DAEMON();
    daemon = std::make_unique<RsyncDaemon>(GetParam().protocol);
    // Set before start(), together with the sample files, so that the daemon has its settings when
    // it comes up.
    daemon->lists.checksums = GetParam().daemonChecksums;
    testing_util::populateSampleModule(daemon->module());
    ASSERT_TRUE(daemon->start());
  }

  // cutAfter counts all bytes read from the socket, protocol data included, not just file data.
  // When the download fails the exception leaves run(), so the caller gets no Result and must look
  // at the folder instead.
  Result run(bool deleteExtraneous = false, int64_t cutAfter = INT64_MAX) {
    CuttingSocketIO transport;
    testing_util::connectTo(*daemon, transport);
    transport.limit = cutAfter;
    // Result, hook and transport are declared before the client because it is given pointers to
    // them. They are destroyed after it.
    Result result;
    RunningProgramAside aside(runningProgram);
    rsync::ClientOptions options = testing_util::clientOptions();
    options.deleteExtraneous = deleteExtraneous;
    options.installHook = &aside;
    options.observer = &result.progress;
    options.negotiate = GetParam().negotiate;
    options.compression = GetParam().compression;
    rsync::Client client(&transport, options);
    client.stream().setStallTimeout(10);  // a desynchronised stream fails fast
    result.rebuilt = client.download(local.path());
    // Checked in each run that completes, so every test also proves that its variant used the
    // intended checksum and did not quietly fall back to another.
    EXPECT_EQ(client.checksum(), GetParam().expected) << rsync::checksumName(client.checksum());
    EXPECT_EQ(client.compression(), GetParam().compression);
    result.received = client.report().receivedBytes;
    result.wire = client.report().wireBytes;
    result.deleted = client.report().deletedNames;
    result.programReplaced = aside.replaced;
    return result;
  }

  std::string moduleTree() { return testing_util::describeTree(daemon->module()); }
  // The stamps of the sample's files of every kind of mode and time.
  std::vector<rsync::FileStamp> stamps() {
    auto folder = rsync::openLocalFolder(local.path());
    std::vector<rsync::FileStamp> all;
    for (const char* name : {"small.txt", "medium.bin", "readonly.txt", "run.sh", "data/large.bin"}) {
      // emplace_back adds an empty stamp and passes it on to be filled, so a file that is missing
      // keeps its place in the list and the failure names it.
      EXPECT_TRUE(folder->stamp(name, all.emplace_back())) << name;
    }
    return all;
  }
  std::string localTree() { return testing_util::describeTree(local.path(), {".morvenly"}); }

  CapturedLog log;
  std::unique_ptr<RsyncDaemon> daemon;
  ScopedTempDir local;
  // Name of the file treated as running, relative to the local folder. Must be set before run(),
  // which copies it into the hook.
  std::string runningProgram;
};

}  // namespace

TEST_P(DownloadDaemonTest, FirstRunCopiesTheModuleAndSecondRunChangesNothing) {
  Result first = run();
  EXPECT_EQ(first.rebuilt, 10);
  EXPECT_EQ(first.progress.filesAnnounced, 10);
  // Holds for the compressed variants too: received counts file data after unpacking, while wire
  // counts what was sent.
  EXPECT_EQ(first.progress.bytesAnnounced, first.received);
  first.progress.expectComplete();
  EXPECT_EQ(localTree(), moduleTree());
  EXPECT_EQ(testing_util::readFile(local / "data/large.bin"),
            testing_util::readFile(daemon->module() + "/data/large.bin"));
  EXPECT_TRUE(log.contains("Atualizando data/large.bin"));

  std::string before = localTree();
  std::vector<rsync::FileStamp> stampsBefore = stamps();
  // Drops the first run's records, or its "Atualizando" lines would fail the last check.
  log.lines.clear();
  Result second = run();
  EXPECT_EQ(second.rebuilt, 0);
  EXPECT_EQ(second.received, 0);
  EXPECT_EQ(second.progress.filesAnnounced, 0);
  EXPECT_EQ(localTree(), before);
  // Not a time nor a mode rewritten: the change times, which the record of
  // verified files watches, stay.
  EXPECT_EQ(stamps(), stampsBefore);
  EXPECT_FALSE(log.contains("Atualizando"));
}

// Windows lets no one overwrite a running program, but it may be renamed.
TEST_P(DownloadDaemonTest, ANewCopyOfTheRunningProgramMovesTheRunningOneAside) {
  testing_util::writeFile(daemon->module() + "/Launcher.exe", "new launcher");
  testing_util::writeFile(local / "Launcher.exe", "running");
  runningProgram = "Launcher.exe";
  EXPECT_TRUE(run().programReplaced);
  EXPECT_EQ(testing_util::readFile(local / "Launcher.exe"), "new launcher");
  EXPECT_EQ(testing_util::readFile(local / ".morvenly/previous-program"), "running");
  EXPECT_EQ(localTree(), moduleTree());

  // Removed so that its return would reveal a needless second move.
  testing_util::removeFile(local / ".morvenly/previous-program");
  EXPECT_FALSE(run().programReplaced);  // up to date: nothing moves
  EXPECT_FALSE(testing_util::exists(local / ".morvenly/previous-program"));
}

TEST_P(DownloadDaemonTest, LocalChangesAreRepairedAndAnEditedLargeFileComesAsADelta) {
  std::string big = testing_util::randomBytes(24 << 20, 11);
  testing_util::writeFile(daemon->module() + "/data/big.pak", big);
  run();
  // A few edits in the large file, with its time changed.
  std::string edited = big;
  // Each edit replaces five bytes with five, so the size stays the same and only the new time set
  // below tells that the file changed.
  for (size_t position : {size_t{1000}, size_t{9 << 20}, size_t{20 << 20}}) edited.replace(position, 5, "EDIT!");
  testing_util::writeFile(local / "data/big.pak", edited);
  testing_util::setModificationTime(local / "data/big.pak", 12345);  // surely not the server's time
  testing_util::writeFile(local / "medium.bin", "truncated");
  testing_util::removeFile(local / "small.txt");
  std::filesystem::remove_all(local / "data/maps");
  testing_util::writeFile(local / "data/maps", "a file where a folder was");
  testing_util::removeFile(local / "run.sh");
  testing_util::makeDirectories(local / "run.sh/inside");  // a folder where a file was: not empty
  testing_util::removeDirectory(local / "run.sh/inside");  // empty: it can be replaced
  // Cut short with its time kept (a crash, a full disk, a restore tool).
  int64_t kept = testing_util::modificationTime(local / "name with space.txt");
  testing_util::writeFile(local / "name with space.txt", "cut");
  testing_util::setModificationTime(local / "name with space.txt", kept);

  Result repair = run();
  EXPECT_EQ(localTree(), moduleTree());
  EXPECT_TRUE(testing_util::readFile(local / "data/big.pak") == big);
  // The big file needed only the changed blocks; the blocks taken from the
  // local copy moved the bar all the same.
  EXPECT_LT(repair.wire, 2 << 20) << "wire bytes " << repair.wire;
  // The whole 24 MiB are announced although less than 2 MiB crossed the wire. The bar measures
  // files completed, not traffic.
  EXPECT_GE(repair.progress.bytesAnnounced, int64_t{24} << 20);
  repair.progress.expectComplete();
}

TEST_P(DownloadDaemonTest, InterruptedTransferLeavesAPartialFileThatTheNextRunUses) {
  run();  // everything else is up to date
  std::string big = testing_util::randomBytes(16 << 20, 12);
  testing_util::writeFile(daemon->module() + "/zz.pak", big);
  try {
    // The cut at 10 MiB falls inside the 16 MiB file, since the earlier run left nothing else to
    // fetch. Random data keeps compression from squeezing the file under the limit.
    run(false, 10 << 20);
    FAIL() << "the transfer should have been cut";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_SOCKET");
  }
  const std::string partialFile = local / rsync::partialNameOf(testing_util::kReservedFolder, "zz.pak");
  // Size and content are taken now because the next run uses up the partial file and removes it.
  auto partial = static_cast<int64_t>(std::filesystem::file_size(partialFile));
  std::string partialData = testing_util::readFile(partialFile);
  EXPECT_TRUE(partialData == big.substr(0, partialData.size()));
  EXPECT_GT(partial, 1 << 20);
  EXPECT_FALSE(std::filesystem::exists(local / "zz.pak"));
  EXPECT_FALSE(std::filesystem::exists(local / ".morvenly/sync.part"));

  Result resumed = run();
  EXPECT_TRUE(testing_util::readFile(local / "zz.pak") == big);
  EXPECT_FALSE(std::filesystem::exists(partialFile));
  // The resumed run may cost what was missing plus 1 MiB for the rest of the exchange. With 9 MiB
  // kept, that is less than 16 - 9 + 1 = 8 MiB.
  EXPECT_LT(resumed.wire, static_cast<int64_t>(big.size()) - partial + (1 << 20));
}

TEST_P(DownloadDaemonTest, ModuleFilesNamedLikeScratchFilesAreKept) {
  testing_util::writeFile(daemon->module() + "/a", "first a");
  testing_util::writeFile(daemon->module() + "/a.part", "the module's own a.part");
  testing_util::writeFile(daemon->module() + "/sync.part", "the module's own sync.part");
  testing_util::makeDirectories(daemon->module() + "/.morvenly");
  // The module has a folder with the reserved name. It must not be fetched over the client's own,
  // so both sides of the comparison leave it out.
  testing_util::writeFile(daemon->module() + "/.morvenly/sync.part", "never fetched");
  run();
  EXPECT_EQ(localTree(), testing_util::describeTree(daemon->module(), {".morvenly"}));
  // The new text has another length, so the change is seen even if both writes fall within the
  // same second.
  testing_util::writeFile(daemon->module() + "/a", "second a, longer");
  Result second = run();
  EXPECT_EQ(second.rebuilt, 1);
  EXPECT_EQ(localTree(), testing_util::describeTree(daemon->module(), {".morvenly"}));
  EXPECT_EQ(testing_util::readFile(local / "a.part"), "the module's own a.part");
  EXPECT_EQ(testing_util::readFile(local / "sync.part"), "the module's own sync.part");
  EXPECT_FALSE(std::filesystem::exists(local / ".morvenly/sync.part"));
}

TEST_P(DownloadDaemonTest, ExtraLocalFilesStayUnlessDeletionIsOn) {
  run();
  testing_util::makeDirectories(local / "old/deeper");
  testing_util::writeFile(local / "old/a", "a");
  testing_util::writeFile(local / "old/deeper/b", "b");
  testing_util::writeFile(local / "mine.cfg", "keep?");
  run();
  EXPECT_EQ(testing_util::readFile(local / "mine.cfg"), "keep?");
  EXPECT_TRUE(std::filesystem::exists(local / "old/deeper/b"));

  Result cleaned = run(true);
  EXPECT_EQ(localTree(), moduleTree());
  // The order matters: a folder's contents go before the folder, which must be empty to be
  // removed. Folders are listed with a slash at the end.
  EXPECT_EQ(cleaned.deleted, (std::vector<std::string>{"old/deeper/b", "old/deeper/", "old/a", "old/", "mine.cfg"}));
  EXPECT_TRUE(log.contains("Apagado old/deeper/b"));
}

TEST_P(DownloadDaemonTest, ReadOnlyOldCopyGetsTheServersTimeAndIsNotFetchedAgain) {
  run();
  testing_util::writeFile(daemon->module() + "/readonly.txt", "changed on the server\n");
  testing_util::setReadOnly(daemon->module() + "/readonly.txt");
  // Comes after the write, which would set the time to now. A fixed old time also shows that the
  // local copy got the server's time and not the moment of the download.
  testing_util::setModificationTime(daemon->module() + "/readonly.txt", 1500000000);
  // Without this the test would prove nothing: the old copy must have no write bit for anyone.
  ASSERT_EQ(testing_util::permissionBits(local / "readonly.txt") & 0222, 0u);
  Result update = run();
  EXPECT_EQ(update.rebuilt, 1);
  EXPECT_EQ(testing_util::readFile(local / "readonly.txt"), "changed on the server\n");
  EXPECT_EQ(testing_util::modificationTime(local / "readonly.txt"),
            testing_util::modificationTime(daemon->module() + "/readonly.txt"));
  // A copy left with a wrong time would be fetched again here and give 1.
  EXPECT_EQ(run().rebuilt, 0);
}

std::vector<Variant> variants() {
  using rsync::TransferChecksum;
  // Protocol 29 gives seeded MD4 even with negotiate on. Protocol 30 gives MD5 when the client
  // does not negotiate.
  std::vector<Variant> all = {
      {"Protocol30", 30, "", true, TransferChecksum::kXxh128},
      {"Protocol29", 29, "", true, TransferChecksum::kMd4Seeded},
      {"DaemonsHighest", 0, "", true, TransferChecksum::kXxh128},
      {"Protocol30WithoutNegotiation", 30, "", false, TransferChecksum::kMd5},
  };
  // Adds one variant for each compression in this build, so the number of tests depends on how it
  // was configured.
  for (rsync::Compression compression : rsync::compressionsBuilt()) {
    std::string name = rsync::compressionName(compression);
    name[0] = static_cast<char>(std::toupper(name[0]));
    all.push_back({name, 30, "", true, TransferChecksum::kXxh128, compression});
  }
#ifndef _WIN32
  // What the daemon offers is set only on Linux.
  all.push_back({"Xxh3", 0, "xxh3 md5", true, TransferChecksum::kXxh3});
  all.push_back({"Xxh64", 30, "xxh64 md5", true, TransferChecksum::kXxh64});
  // Negotiated MD5 comes out as kMd5SeedFirst, not as the kMd5 of the variant without negotiation.
  all.push_back({"Md5", 0, "md5 md4", true, TransferChecksum::kMd5SeedFirst});
#endif
  return all;
}

// The variant's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Variants, DownloadDaemonTest, ::testing::ValuesIn(variants()),
                         [](const auto& param_info) { return param_info.param.name; });
