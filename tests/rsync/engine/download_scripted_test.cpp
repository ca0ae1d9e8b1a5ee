// Whole downloads against a scripted server, for what no real daemon does:
// wrong checksums, hostile file lists, answers nobody asked for.
#include <gtest/gtest.h>

#include <functional>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/engine/partial_file.h"
#include "tests/support/fake_io.h"
#include "tests/support/recording_folder.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::fileChecksum;
using testing_util::ScopedTempDir;
using testing_util::Wire;

namespace {

// Plays the server's side of complete downloads from bytes prepared beforehand, then checks the
// files, the log, the report and what the client sent. sessionOpening turns Entry values into the
// greeting and file list, literalAnswer appends one file's answer to a Wire, and the framed result
// is put into a FakeIO that the client reads. Answers name files by their index, which starts at 1
// for the first listed entry, and index -1 closes a phase. Scripts hold a second phase where a
// checksum failed in the first. In the fixture, dir receives the download and outside must stay as
// it was.
struct Entry {
  std::string name;
  uint32_t mode;
  int64_t size = 0;
  std::string target = "";
};

// Opening and file list of a protocol-30 session; the caller adds answers.
std::string sessionOpening(const std::vector<Entry>& entries) {
  // This part travels unframed: two text lines, then, as protocol 30 has it, one byte of
  // compatibility flags and the four-byte checksum seed, both zero. The file list that follows
  // goes into a frame, so the two must be built apart.
  std::string opening = "@RSYNCD: 30.0\n@RSYNCD: OK\n" + Wire().byte(0).int32(0).str();
  Wire list;
  for (const Entry& e : entries) {
    // The flag byte must not be zero, because a zero in this place ends the list. With 0x01 no
    // field is marked as repeated from the entry before, so each entry carries its own name, time
    // and mode. The name's length is a single byte, so names are limited to 255 bytes. The time is
    // 1000 for each entry, which tests use to make local copies look up to date.
    list.byte(0x01)
        .byte(static_cast<uint8_t>(e.name.size()))
        .bytes(e.name)
        .varlong(e.size, 3)
        .varlong(1000, 4)
        .int32(static_cast<int32_t>(e.mode));
    // The link type 0xA000 has two bits set and both must be there: 0xA1FF & 0xA000 gives 0xA000,
    // while a regular 0x81A4 gives 0x8000, a directory 0x41ED gives 0 and a socket 0xC000 gives
    // 0x8000. Writing a target for any of those would shift every field after it.
    if ((e.mode & 0xA000) == 0xA000) list.varint(static_cast<int32_t>(e.target.size())).bytes(e.target);
  }
  // Closes the list: the client meets a zero where the next entry's flag byte would stand.
  list.byte(0);
  return opening + testing_util::frame(0, list.str());
}

// Appends the answer for one file sent whole as literal data: index, the 0x8000 transfer flag, a
// block header of four zeros, one token with its length, the closing zero token and the checksum.
// The result is the whole content of the wire so far, not just this answer, so most callers ignore
// it. Data must not be empty: its length 0 would already close the tokens, and the second zero
// would be read as the start of the checksum.
std::string literalAnswer(Wire& wire, int32_t index, const std::string& data, const std::string& checksum) {
  wire.ndx(index).int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0);
  wire.int32(static_cast<int32_t>(data.size())).bytes(data).int32(0).bytes(checksum);
  return wire.str();
}

// Hears of every listed entry at the end of a download, and nothing else.
class EntryHook : public rsync::DownloadObserver {
 public:
  // Of all the observer's calls only listedEntry reaches the hook; the empty overrides are there
  // for the rest of the interface.
  explicit EntryHook(std::function<void(const rsync::FileEntry&)> hook) : hook_(std::move(hook)) {}
  void toFetch(int32_t, int64_t) override {}
  void fileStarted(const std::string&, int64_t) override {}
  void fileProgress(int64_t) override {}
  void fileFinished(bool) override {}
  void listedEntry(const rsync::FileEntry& entry) override { hook_(entry); }

 private:
  std::function<void(const rsync::FileEntry&)> hook_;
};

// Gives each test a fresh log, two temporary folders and a scripted connection. Tests that expect
// an exception, or need the client's report or special options, build their own client instead of
// calling download.
class ScriptedDownloadTest : public ::testing::Test {
 protected:
  // Runs a client over the script and returns the number of files put in place. An unexpected
  // exception is recorded as a failure with its code and message, and the -1 returned then matches
  // no count a test expects. The client is gone on return, so its report cannot be read
  // afterwards.
  int32_t download(const std::string& script) {
    io.addInput(script);
    rsync::Client client(&io, testing_util::clientOptions());
    try {
      return client.download(dir.path());
    } catch (const rsync::Exception& e) {
      ADD_FAILURE() << e.code << ": " << e.message;
      return -1;
    }
  }
  CapturedLog log;
  ScopedTempDir dir;
  ScopedTempDir outside;
  FakeIO io;
};

}  // namespace

// The client changes only the folder it is given: a folder on no disk
// records the folder and the link a list brings, and the reserved folder.
TEST_F(ScriptedDownloadTest, EveryChangeGoesThroughTheFolderTheCallerGives) {
  // The script stops after the list. A folder and a link need no request, so the client must
  // finish without waiting for an answer or an end marker.
  io.addInput(sessionOpening({{"d", 0x41ED}, {"d/l", 0xA1FF, 1, "a"}}));
  testing_util::RecordingFolder folder;
  rsync::Client client(&io, testing_util::clientOptions());
  EXPECT_EQ(client.download(folder), 0);
  // Comparing the whole vector fixes the order too, and any further change would make it differ.
  EXPECT_EQ(folder.changes,
            (std::vector<std::string>{"createDirectory d/", "createSymlink d/l", "createDirectory .morvenly"}));
  // dir was not given to this client, so anything found in it would have been written past the
  // folder interface.
  EXPECT_TRUE(testing_util::describeTree(dir.path()).empty()) << "nothing on disk";
}

TEST_F(ScriptedDownloadTest, ChecksumFailureIsRetriedOnceAndItsDataIsKeptNowhere) {
  Wire answers;
  // Sixteen bytes is the length of the whole-file checksum in protocol 30. A shorter one would
  // leave the client reading into the next answer instead of failing the comparison.
  std::string wrong(16, '\0');
  literalAnswer(answers, 1, "first try", wrong);
  // The end marker closes the first phase. The failed file is asked for again only in the next
  // one, so a second answer placed before this marker would be fatal.
  answers.ndx(-1);
  literalAnswer(answers, 1, "second", wrong);
  answers.ndx(-1);
  // The listed size 9 is exactly the length of "first try", and "second" with 6 bytes also fits. A
  // smaller size would end the session as oversized before any checksum was compared.
  EXPECT_EQ(download(sessionOpening({{"f", 0x81A4, 9}}) + testing_util::dataFrames(answers.str())), 0);
  EXPECT_FALSE(testing_util::exists(dir / "f"));
  // Data that failed its check is no prefix of the file: nothing is kept.
  EXPECT_EQ(testing_util::describeTree(dir.path()), ".morvenly dir\n") << testing_util::describeTree(dir.path());
  std::string text = log.joined();
  // The text spans two log lines, so the retry notice must come directly after the failure.
  EXPECT_NE(text.find("Falha ao transferir 'f': erro de checksum\nTentando transferir 'f' novamente\n"),
            std::string::npos)
      << text;
  // One failure for each phase: the second is logged as well, but no third attempt follows.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Falha ao transferir 'f': erro de checksum"), 2);
  // Requests: one, end marker, the retry (the partial file as basis), end
  // marker, then four end markers.
  EXPECT_TRUE(io.written.ends_with(testing_util::frame(0, std::string(4, '\0'))));
}

TEST_F(ScriptedDownloadTest, FilesNotPutInPlaceAreTheServersFailuresOrThisComputers) {
  // "bad" fails its checksum twice: the server's doing. "held" cannot take
  // the place of the full folder there: this computer's.
  testing_util::makeDirectories(dir / "held/inside");
  // Indexes follow the list: 1 is "bad", 2 is "good" and 3 is "held". The second phase answers
  // only 1, because "held" arrived with a right checksum and another copy from the server would
  // not help.
  Wire answers;
  literalAnswer(answers, 1, "bad", std::string(16, '\0'));
  literalAnswer(answers, 2, "good", fileChecksum("good"));
  literalAnswer(answers, 3, "held", fileChecksum("held"));
  answers.ndx(-1);
  literalAnswer(answers, 1, "bad", std::string(16, '\0'));
  answers.ndx(-1);
  io.addInput(sessionOpening({{"bad", 0x81A4, 3}, {"good", 0x81A4, 4}, {"held", 0x81A4, 4}}) +
              testing_util::dataFrames(answers.str()));
  rsync::Client client(&io, testing_util::clientOptions());
  // Only "good" counts as transferred.
  EXPECT_EQ(client.download(dir.path()), 1);
  EXPECT_EQ(testing_util::readFile(dir / "good"), "good");
  EXPECT_TRUE(testing_util::isDirectory(dir / "held"));
  // Both "bad" and "held" are missing from the result, but only "held" failed on this computer.
  // The second count is therefore part of the first, not an addition to it.
  EXPECT_EQ(client.report().filesNotUpdated, 2);
  EXPECT_EQ(client.report().filesFailedLocally, 1);
}

// Requests gather into large writes, each frame's header with its payload.
TEST_F(ScriptedDownloadTest, ManyRequestsLeaveInAFewWrites) {
  std::vector<Entry> files;
  Wire answers;
  for (int i = 0; i < 300; ++i) {
    // Starting at 1000 keeps all names the same length, so their sorted order is the order of
    // creation and file i has index i + 1. With plain numbers "f10" would sort before "f2" and the
    // answers would go to the wrong files.
    files.push_back({"f" + std::to_string(1000 + i), 0x81A4, 1});
    literalAnswer(answers, i + 1, "x", fileChecksum("x"));
  }
  answers.ndx(-1);
  EXPECT_EQ(download(sessionOpening(files) + testing_util::dataFrames(answers.str())), 300);
  // The last file, i = 299 with index 300, stands for the whole run having stayed in step.
  EXPECT_EQ(testing_util::readFile(dir / "f1299"), "x");
  // The opening takes a few writes of its own.
  EXPECT_LT(io.writeCalls, 20);
}

TEST_F(ScriptedDownloadTest, RetrySucceedsWithThePartialFileAsBasis) {
  Wire answers;
  // "bad" is shorter than the listed 4 bytes, so it fails by its checksum and not by its size.
  literalAnswer(answers, 1, "bad", std::string(16, '\0'));
  answers.ndx(-1);
  // The retry is answered with literal data alone, so the result does not depend on which blocks
  // the client offered from its partial file.
  literalAnswer(answers, 1, "good", fileChecksum("good"));
  answers.ndx(-1);
  EXPECT_EQ(download(sessionOpening({{"f", 0x81A4, 4}}) + testing_util::dataFrames(answers.str())), 1);
  EXPECT_EQ(testing_util::readFile(dir / "f"), "good");
  // The time comes from the file list, where sessionOpening writes 1000 for every entry.
  EXPECT_EQ(testing_util::modificationTime(dir / "f"), 1000);
}

TEST_F(ScriptedDownloadTest, AnswerLongerThanTheListedSizeEndsTheSessionAndLeavesNothing) {
  Wire answers;
  // The 1000 bytes pass the listed 4 long before the checksum is reached, so its value plays no
  // part here.
  literalAnswer(answers, 1, std::string(1000, 'j'), std::string(16, '\0'));
  io.addInput(sessionOpening({{"f", 0x81A4, 4}}) + testing_util::dataFrames(answers.str()));
  rsync::Client client(&io, testing_util::clientOptions());
  try {
    client.download(dir.path());
    // FAIL leaves the test function by a return, so the checks after the catch run only when the
    // exception came.
    FAIL() << "the session should have ended";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_OVERSIZE");
  }
  EXPECT_TRUE(log.contains("O servidor enviou para 'f' mais dados que o tamanho listado (4 bytes)"));
  EXPECT_FALSE(testing_util::exists(dir / "f"));
  // Oversized data must not survive as a partial file, or the next run would take it as a basis.
  // The work file must go as well.
  EXPECT_FALSE(testing_util::exists(dir / rsync::partialNameOf(testing_util::kReservedFolder, "f")));
  EXPECT_FALSE(testing_util::exists(dir / rsync::workFileName(testing_util::kReservedFolder)));
}

TEST_F(ScriptedDownloadTest, PartialFilesOfFilesNoLongerFetchedAreRemoved) {
  // An earlier run left partial data for "gone" and for "f".
  testing_util::makeDirectories(dir / rsync::partialFolderName(testing_util::kReservedFolder));
  testing_util::writeFile(dir / rsync::partialNameOf(testing_util::kReservedFolder, "gone"), "old");
  // This content is a true beginning of "good", as an interrupted transfer would leave it. The
  // partial file has to go once the file itself is in place.
  testing_util::writeFile(dir / rsync::partialNameOf(testing_util::kReservedFolder, "f"), "go");
  Wire answers;
  literalAnswer(answers, 1, "good", fileChecksum("good"));
  answers.ndx(-1);
  EXPECT_EQ(download(sessionOpening({{"f", 0x81A4, 4}}) + testing_util::dataFrames(answers.str())), 1);
  EXPECT_EQ(testing_util::readFile(dir / "f"), "good");
  // The two partial files go for different reasons: "f" was completed, and "gone" is not in the
  // list at all.
  EXPECT_FALSE(testing_util::exists(dir / rsync::partialNameOf(testing_util::kReservedFolder, "f")));
  EXPECT_FALSE(testing_util::exists(dir / rsync::partialNameOf(testing_util::kReservedFolder, "gone")));
}

TEST_F(ScriptedDownloadTest, HostileListChangesNothingOutsideTheFolder) {
  testing_util::writeFile(outside / "victim", "safe");
  std::vector<Entry> entries = {
      {"../up", 0x81A4, 1},
      {"/abs", 0x81A4, 1},
      {"a/../../x", 0x81A4, 1},
  };
  // Where links can be made, one that leads out of the folder is not followed.
  bool linksWork = testing_util::makeSymlink("probe", dir / "probe");
  testing_util::removeFile(dir / "probe");
  if (linksWork) {
    // The first entry makes a link that leads to the outside folder. The next three try to write a
    // file, make a folder and make a link through it. The victim is listed with 5 bytes against
    // its real 4, so it cannot be passed over as up to date.
    entries.insert(entries.end(), {{"escape", 0xA1FF, 0, outside.path()},
                                   {"escape/victim", 0x81A4, 5},
                                   {"escape/newdir", 0x41ED},
                                   {"escape/link", 0xA1FF, 0, "/etc"}});
  }
  // No request goes out, so the server answers nothing.
  EXPECT_EQ(download(sessionOpening(entries)), 0);
  EXPECT_EQ(testing_util::readFile(outside / "victim"), "safe");
  // A single line for the whole outside tree also shows that neither "newdir" nor "link" was made
  // there.
  EXPECT_EQ(testing_util::describeTree(outside.path()),
            "victim file 4 " + std::to_string(testing_util::modificationTime(outside / "victim")) + " 644\n");
  if (linksWork) {
    EXPECT_TRUE(testing_util::isSymlink(dir / "escape"));
    EXPECT_TRUE(log.contains("Ignorado 'escape/victim' pois o caminho passa por um link simbólico"));
  }
  EXPECT_TRUE(log.contains("Ignorado arquivo '../up' pois o nome contém caracteres inválidos"));
  EXPECT_TRUE(log.contains("Ignorado arquivo '/abs' pois o nome contém caracteres inválidos"));
  // The server's ".." entries were never requested: right after the empty
  // filter list come the four final end markers.
  std::string nothingBetween =
      testing_util::frame(0, std::string(4, '\0')) + testing_util::frame(0, std::string(4, '\0'));
  // The two frames hold the same four zero bytes with different meanings: first one int32 of 0 for
  // the empty filter list, then four end markers of one byte each. Any request would stand between
  // them.
  EXPECT_TRUE(io.written.ends_with(nothingBetween));
}

TEST_F(ScriptedDownloadTest, AnswerForAnIndexNotRequestedIsFatal) {
  testing_util::writeFile(outside / "victim", "safe");
  Wire answers;
  // A link is never requested, wherever links can be made or not.
  literalAnswer(answers, 1, "evil", std::string(16, '\0'));
  // The link comes first so that it has index 1, the one the script answers. Data accepted for it
  // could be written through the link.
  std::vector<Entry> entries = {{"escape", 0xA1FF, 0, outside.path()}, {"escape/victim", 0x81A4, 4}, {"ok", 0x81A4, 1}};
  io.addInput(sessionOpening(entries) + testing_util::dataFrames(answers.str()));
  rsync::Client first(&io, testing_util::clientOptions());
  try {
    first.download(dir.path());
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_INDEX");
    EXPECT_NE(e.message.find("Recebido um índice não solicitado: 1"), std::string::npos) << e.message;
  }
  EXPECT_EQ(testing_util::readFile(outside / "victim"), "safe");
  // The answer is refused before its data is received, so no work file stays behind.
  EXPECT_FALSE(testing_util::exists(dir / ".morvenly/sync.part"));

  // The second session needs its own connection, since the first one broke off in the middle of
  // its script.
  FakeIO other;
  Wire beyond;
  // Nothing follows the index in this script, so the range must be checked before anything more is
  // read. With one file in the list, 5 is past the end.
  beyond.ndx(5);
  other.addInput(sessionOpening({{"ok", 0x81A4, 1}}) + testing_util::dataFrames(beyond.str()));
  rsync::Client client(&other, testing_util::clientOptions());
  try {
    client.download(dir.path());
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_NE(e.message.find("Recebido um índice acima do limite: 5"), std::string::npos) << e.message;
  }
}

TEST_F(ScriptedDownloadTest, WaitingForASlowServerWaitsOnTheTransportInsteadOfSpinning) {
  Wire answers;
  std::string sum = fileChecksum("");
  literalAnswer(answers, 1, "", sum);
  std::string script = sessionOpening({{"f", 0x81A4, 0}});
  io.addInput(script);
  for (int i = 0; i < 50; ++i) io.addPause();  // the server takes its time
  // An empty literal token is not sent by real servers: drop it.
  Wire answer;
  // Written by hand because literalAnswer would put two zeros here for empty data. The fifth
  // int32(0) closes the tokens after the four of the block header, and the checksum follows
  // directly.
  answer.ndx(1).int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0).int32(0).bytes(sum);
  answer.ndx(-1);
  io.addInput(testing_util::dataFrames(answer.str()));
  rsync::Client client(&io, testing_util::clientOptions());
  EXPECT_EQ(client.download(dir.path()), 1);
  EXPECT_GE(io.waitCalls, 50);  // every empty poll was followed by a wait
  EXPECT_EQ(testing_util::readFile(dir / "f"), "");
}

TEST_F(ScriptedDownloadTest, FilesWithoutOwnerReadAreSkippedAndOthersRequested) {
  Wire answers;
  answers.ndx(-1);
  // Octal 0044 lets group and others read but lacks the owner's 0400. The file type 0x8000 is
  // regular, so the missing permission is the one reason to skip it.
  EXPECT_EQ(download(sessionOpening({{"secret", 0x8000 | 0044, 3}}) + testing_util::dataFrames(answers.str())), 0);
  EXPECT_TRUE(log.contains("Ignorado arquivo ilegível 'secret'"));
}

TEST_F(ScriptedDownloadTest, EntryReportCarriesDirectorySizesAndTheSummaryCountsEverything) {
  log.lines.clear();
  rsync::logThreshold = rsync::LOG_DEBUG;
  // Local copies already up to date (same time as the server's 1000).
  testing_util::makeDirectories(dir / "d/e");
  testing_util::writeFile(dir / "b", std::string(7, 'b'));
  testing_util::writeFile(dir / "d/a", std::string(5, 'a'));
  testing_util::writeFile(dir / "d/e/c", std::string(2, 'c'));
  // Set after writing, since a write moves the time. Size and time must both match the list: a
  // file that differed would be requested, and this script holds no answer for it.
  for (const char* name : {"b", "d/a", "d/e/c"}) testing_util::setModificationTime(dir / name, 1000);
  std::vector<Entry> entries = {{"b", 0x81A4, 7}, {"d", 0x41ED},        {"d/a", 0x81A4, 5},
                                {"d/e", 0x41ED},  {"d/e/c", 0x81A4, 2}, {"d/l", 0xA1FF, 3, "a"}};
  io.addInput(sessionOpening(entries));
  rsync::ClientOptions options = testing_util::clientOptions();
  std::vector<std::string> report;
  // The hook and the vector it fills are declared before the client, so they outlive it. The
  // options hold just a pointer to the observer.
  EntryHook listed([&](const rsync::FileEntry& entry) {
    report.push_back(entry.name + (entry.isDirectory() ? " dir " : " ") + std::to_string(entry.size) +
                     (entry.isSymlink() && entry.linkTarget ? " -> " + *entry.linkTarget : ""));
  });
  options.observer = &listed;
  std::vector<std::string> status;
  options.statusHook = [&](const std::string& text) { status.push_back(text); };
  rsync::Client client(&io, options);
  EXPECT_EQ(client.download(dir.path()), 0);
  // A folder's size is the sum of everything below it, links included: d/e is 2, d is 5 + 3 + 2 =
  // 10, and the root is 7 + 10 = 17. Within a folder, files and links come before subfolders,
  // which is why d/l stands ahead of d/e although it was listed last.
  EXPECT_EQ(report, (std::vector<std::string>{"./ dir 17", "b 7", "d/ dir 10", "d/a 5", "d/l 3 -> a", "d/e/ dir 2",
                                              "d/e/c 2"}));
  EXPECT_EQ(status, (std::vector<std::string>{"Indexando diretório remoto ./",
                                              "Indexando diretório local " + dir.path(), "Transferência iniciada..."}));
  // Total 14, all of it skipped, nothing received.
  EXPECT_EQ(client.report().totalSize, 14);
  EXPECT_EQ(client.report().skippedBytes, 14);
  // Reading the last line also requires that nothing is logged after the summary.
  EXPECT_EQ(log.lines.back(), "Transferido 0 arquivo(s); total 14 bytes, ignorado 14 bytes, recebido 0/0 bytes");
}

TEST_F(ScriptedDownloadTest, ReservedInvalidAndSpecialEntriesAreNotRequested) {
  testing_util::makeDirectories(dir / ".morvenly");
  testing_util::writeFile(dir / ".morvenly/x", "ours");
  std::vector<Entry> entries = {
      {".morvenly/x", 0x81A4, 3}, {"a:b", 0x81A4, 1}, {"fifo", 0x1000}, {"chr", 0x2000}, {"sock", 0xC000}};
  EXPECT_EQ(download(sessionOpening(entries)), 0);
  EXPECT_EQ(testing_util::readFile(dir / ".morvenly/x"), "ours");
  // Entries under the reserved name are dropped without a word, unlike the other refused names,
  // which are logged.
  EXPECT_FALSE(log.contains(".morvenly"));
  EXPECT_TRUE(log.contains("Ignorado arquivo 'a:b' pois o nome contém caracteres inválidos"));
  for (const char* name : {"fifo", "chr", "sock"}) {
    EXPECT_TRUE(log.contains(std::string("Arquivo não-regular ignorado '") + name + "'")) << name;
  }
  // Nothing was requested: the empty filter list, then the four end markers.
  std::string nothingBetween =
      testing_util::frame(0, std::string(4, '\0')) + testing_util::frame(0, std::string(4, '\0'));
  EXPECT_TRUE(io.written.ends_with(nothingBetween));
}

TEST_F(ScriptedDownloadTest, AFileNameEndingInSlashIsRefusedAndNothingOutsideChanges) {
  testing_util::writeFile(outside / "victim", "safe");
  std::string before = testing_util::describeTree(outside.path());
  // With its slash, "f/" would be resolved through the link "f" and so lead to the outside folder.
  std::vector<Entry> entries = {{"f", 0xA1FF, 0, outside.path()}, {"f/", 0x81A4, 4}};
  EXPECT_EQ(download(sessionOpening(entries)), 0);
  EXPECT_EQ(testing_util::describeTree(outside.path()), before);
  EXPECT_TRUE(log.contains("Ignorado arquivo 'f/' pois o nome contém caracteres inválidos"));
  std::string nothingBetween =
      testing_util::frame(0, std::string(4, '\0')) + testing_util::frame(0, std::string(4, '\0'));
  EXPECT_TRUE(io.written.ends_with(nothingBetween));
}

TEST_F(ScriptedDownloadTest, ModuleFilesNamedLikeScratchFilesAreNeverUsedAsScratch) {
  // In the module: a (changed), a.part, b (fails twice), b.part, sync.part.
  testing_util::writeFile(dir / "a", "old a");
  // The text is 13 bytes long, as listed, and its time is set to 1000 below. It therefore counts
  // as up to date and is not requested. The same holds for "b.part" with its one byte.
  testing_util::writeFile(dir / "a.part", "module a.part");
  testing_util::writeFile(dir / "b.part", "x");
  for (const char* name : {"a.part", "b.part"}) testing_util::setModificationTime(dir / name, 1000);
  std::vector<Entry> entries = {
      {"a", 0x81A4, 5}, {"a.part", 0x81A4, 13}, {"b", 0x81A4, 20}, {"b.part", 0x81A4, 1}, {"sync.part", 0x81A4, 4}};
  // Each answer after a pause, so that its request has gone out first.
  io.addInput(sessionOpening(entries));
  std::string wrong(16, '\0');
  // Only 1, 3 and 5 are requested: "a" has the right size but another time, while "b" and
  // "sync.part" do not exist yet. The first -1 closes the phase, then "b" fails once more.
  std::vector<std::pair<int32_t, std::string>> script = {{1, "new a"}, {3, std::string(20, 'b')}, {5, "mine"},
                                                         {-1, ""},     {3, std::string(20, 'b')}, {-1, ""}};
  Wire wire;
  for (const auto& [index, data] : script) {
    for (int i = 0; i < 4; ++i) io.addPause();
    // One wire serves the whole script, because protocol 30 writes an index relative to the one
    // before it. Remembering the old length lets each round send just the bytes it added.
    size_t before = wire.str().size();
    if (index == -1) {
      wire.ndx(-1);
    } else {
      literalAnswer(wire, index, data, index == 3 ? wrong : fileChecksum(data));
    }
    io.addInput(testing_util::dataFrames(wire.str().substr(before)));
  }
  rsync::Client client(&io, testing_util::clientOptions());
  // "a" and "sync.part" are put in place; "b" fails in both phases.
  EXPECT_EQ(client.download(dir.path()), 2) << log.joined();
  EXPECT_EQ(testing_util::readFile(dir / "a"), "new a");
  EXPECT_EQ(testing_util::readFile(dir / "a.part"), "module a.part");  // not removed as a's partial file
  EXPECT_EQ(testing_util::readFile(dir / "b.part"), "x");              // not overwritten by b's failed data
  EXPECT_EQ(testing_util::readFile(dir / "sync.part"), "mine");        // not lost to the work file
  EXPECT_FALSE(testing_util::exists(dir / ".morvenly/sync.part"));
}

TEST_F(ScriptedDownloadTest, ChecksumDifferingOnlyInItsLastByteIsRefusedAndRetried) {
  std::string almost = fileChecksum("data");
  // Flips one bit in the last of the 16 bytes and leaves the other 15 right, so a comparison that
  // stopped early would accept it.
  almost[15] = static_cast<char>(almost[15] ^ 0x80);
  Wire answers;
  literalAnswer(answers, 1, "data", almost);
  answers.ndx(-1);
  literalAnswer(answers, 1, "data", fileChecksum("data"));
  answers.ndx(-1);
  EXPECT_EQ(download(sessionOpening({{"f", 0x81A4, 4}}) + testing_util::dataFrames(answers.str())), 1);
  EXPECT_TRUE(log.contains("Falha ao transferir 'f': erro de checksum"));
  EXPECT_TRUE(log.contains("Tentando transferir 'f' novamente"));
  EXPECT_EQ(testing_util::readFile(dir / "f"), "data");
}

TEST_F(ScriptedDownloadTest, TheSameFileAnsweredTwiceInOnePhaseIsFatal) {
  Wire answers;
  literalAnswer(answers, 1, "data", fileChecksum("data"));
  // The first answer used up the request for index 1, and no end marker opens a new phase. The
  // second answer therefore counts as one nobody asked for.
  literalAnswer(answers, 1, "evil", fileChecksum("evil"));
  io.addInput(sessionOpening({{"f", 0x81A4, 4}}) + testing_util::dataFrames(answers.str()));
  rsync::Client client(&io, testing_util::clientOptions());
  try {
    client.download(dir.path());
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_INDEX");
    EXPECT_NE(e.message.find("Recebido um índice não solicitado: 1"), std::string::npos) << e.message;
  }
  // The first answer was complete and stays in place even though the session ended in an error.
  EXPECT_EQ(testing_util::readFile(dir / "f"), "data");
}

TEST_F(ScriptedDownloadTest, HugeSizesFromTheServerSaturateAndUnansweredFilesAreReported) {
  log.lines.clear();
  rsync::logThreshold = rsync::LOG_DEBUG;
  // One such size fits in an int64_t, but two add up to 0xE000000000000000, above the maximum of
  // 0x7FFFFFFFFFFFFFFF. A plain sum would turn negative.
  const int64_t huge = 0x7000000000000000;
  std::vector<Entry> entries = {{"d", 0x41ED},
                                {"d/l1", 0xA1FF, huge, "x"},
                                {"d/l2", 0xA1FF, huge, "y"},
                                {"f1", 0x81A4, huge},
                                {"f2", 0x81A4, huge}};
  io.addInput(sessionOpening(entries));
  for (int i = 0; i < 4; ++i) io.addPause();                    // the requests go out
  io.addInput(testing_util::dataFrames(Wire().ndx(-1).str()));  // and the server answers neither file
  rsync::ClientOptions options = testing_util::clientOptions();
  std::vector<int64_t> directorySizes;
  EntryHook listed([&](const rsync::FileEntry& entry) {
    if (entry.isDirectory()) directorySizes.push_back(entry.size);
  });
  options.observer = &listed;
  // A disk as large as a number goes: the room needed saturates too.
  options.freeSpace = [](const std::string&) { return std::optional<int64_t>(INT64_MAX); };
  rsync::Client client(&io, options);
  try {
    EXPECT_EQ(client.download(dir.path()), 0);
  } catch (const rsync::Exception& e) {
    FAIL() << e.message;
  }
  // One value is for the root and one for d, whose two links alone already pass the limit.
  EXPECT_EQ(directorySizes, (std::vector<int64_t>{INT64_MAX, INT64_MAX}));
  // Files left unanswered are counted and logged, not treated as fatal, since their requests had
  // gone out before the end marker came.
  EXPECT_EQ(client.report().filesNotUpdated, 2);
  EXPECT_TRUE(log.contains("O servidor encerrou a fase de transferência sem enviar 2 arquivo(s) pedido(s)"));
  EXPECT_TRUE(log.contains("total 9223372036854775807 bytes")) << log.joined();
}

TEST_F(ScriptedDownloadTest, TheReservedFolderIsNeverTouchedWhateverTheModuleCallsIt) {
  testing_util::makeDirectories(dir / ".morvenly");
  testing_util::writeFile(dir / ".morvenly/launcher.conf", "host = mine");
  std::vector<Entry> entries = {
      {".morvenly", 0xA1FF, 0, outside.path()}, {".morvenly/launcher.conf", 0x81A4, 4}, {".morvenly/sub", 0x41ED}};
  EXPECT_EQ(download(sessionOpening(entries)), 0);
  EXPECT_FALSE(testing_util::isSymlink(dir / ".morvenly"));
  EXPECT_EQ(testing_util::readFile(dir / ".morvenly/launcher.conf"), "host = mine");
  EXPECT_FALSE(testing_util::isDirectory(dir / ".morvenly/sub"));
}

TEST_F(ScriptedDownloadTest, AnEndMarkerBeforeOurRequestsWentOutIsFatal) {
  // The server ends the phase while requests are still on our side: more
  // of them than we make before looking for an answer.
  std::vector<Entry> files;
  for (int i = 0; i < 500; ++i) files.push_back({"f" + std::to_string(1000 + i), 0x81A4, 1});
  // The end marker is readable right after the list, without the pauses other scripts use to let
  // the requests leave first.
  io.addInput(sessionOpening(files) + testing_util::dataFrames(Wire().ndx(-1).str()));
  rsync::Client client(&io, testing_util::clientOptions());
  try {
    client.download(dir.path());
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_PHASE");
    EXPECT_NE(e.message.find("O servidor encerrou a fase de transferência antes de receber todos os pedidos"),
              std::string::npos);
  }
}
