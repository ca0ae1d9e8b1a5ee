/*
 * Feeds byte strings to the file list reader and checks the entries, their order and the errors
 * that come out. The bytes come from the shared encoder or, where a test needs exact flag bytes,
 * from Wire, field by field. receive() runs them through a Stream on a FakeIO, turns an exception
 * into a test failure and insists that nothing is left unread; names() reduces the result to its
 * order. The refused lists go around receive() and drive FileListReader directly, because there
 * the exception is the expected result and some cases pass their own limits. The last two tests
 * check name order and allowed characters without any stream.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "rsync/base/log.h"
#include "rsync/list/file_list_reader.h"
#include "rsync/list/file_name.h"
#include "rsync/wire/stream.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using rsync::FileEntry;
using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::Wire;

namespace {

using WireEntry = testing_util::ListEntry;

std::string encode(const std::vector<WireEntry>& entries, int protocol) {
  return testing_util::encodeFileList(entries, protocol);
}

rsync::FileList receive(const std::string& bytes, int protocol, FakeIO& io, bool varintFlags = false) {
  io.addInput(bytes);
  rsync::Stream stream(&io);
  rsync::FileList list;
  // An exception becomes a recorded failure and the list comes back empty, so a test that indexes
  // into the result must first stop on a wrong list of names with ASSERT_EQ.
  try {
    list = rsync::receiveFileList(stream, protocol, varintFlags);
  } catch (const rsync::Exception& e) {
    ADD_FAILURE() << e.code << ": " << e.message;
  }
  // A decoder that stops a few bytes early can still return the right entries; on a live
  // connection the rest would be taken for the start of the next message.
  EXPECT_TRUE(io.inputExhausted());
  return list;
}

std::vector<std::string> names(const rsync::FileList& list) {
  std::vector<std::string> out;
  for (const FileEntry& e : list) out.push_back(e.name);
  return out;
}

}  // namespace

// Protocol 29, 30, and 30 with the varint flags of a daemon that agreed to
// negotiate.
TEST(FileListTest, DecodesBothProtocolsIntoASortedListWithRoot) {
  CapturedLog log;
  const std::string longName(300, 'n');
  const std::string longTarget(2000, 't');
  for (int protocol : {29, 30, 31}) {
    // 31 is a marker for protocol 30 with varint flags. The loop variable is a copy, so setting it
    // back to 30 does not disturb the iteration.
    bool varintFlags = protocol == 31;
    if (varintFlags) protocol = 30;
    std::vector<WireEntry> entries = {
        {0, "data", 4096, 1600000000, 0x41ED},
        {0, "data/a.bin", 5, 1600000001, 0x81A4},
        {0x80 | 0x02, "data/b.bin", 7, 0, 0x81A4, "",
         5},  // "data/" comes from the previous name  // shares "data/", time and mode
        {0, longName, 1, 1, 0x8124},
        {0, "link", 4, 3000000000LL, 0xA1FF, longTarget},
        {0, "dev", 0, 2, 0x6000},
        {0, "huge", (1LL << 32) + (1LL << 31), 3, 0x81A4},
    };
    FakeIO io;
    rsync::FileList list =
        receive(testing_util::encodeFileList(entries, protocol, varintFlags), protocol, io, varintFlags);
    // Files of the root come before its folders, so "huge" precedes "data/" although 'd' sorts
    // before 'h'. Directories were sent without a slash and get one here. This assertion must stop
    // the test, as the checks below use fixed positions.
    ASSERT_EQ(names(list),
              (std::vector<std::string>{"./", "huge", "link", longName, "data/", "data/a.bin", "data/b.bin", "dev/"}))
        << protocol;
    // No entry for the root was sent: the reader adds it, with a bare directory type, no
    // permission bits and time 0.
    const FileEntry& root = list[0];
    EXPECT_EQ(root.mode, 0x4000u);
    EXPECT_EQ(root.mtime, 0);
    const FileEntry& data = list[4];
    EXPECT_EQ(data.size, 0);  // directories have size 0
    EXPECT_EQ(data.mtime, 1600000000);
    // data/b.bin was encoded with time 0, but flag 0x80 says it shares the time of the entry
    // before it, so it must come out with the 1600000001 of data/a.bin. Flag 0x02 does the same
    // for the mode.
    EXPECT_EQ(list[6].mtime, 1600000001);
    EXPECT_EQ(list[6].mode, 0x81A4u);
    EXPECT_EQ(list[6].size, 7);
    EXPECT_EQ(list[2].linkTarget, longTarget);
    EXPECT_EQ(list[2].mtime, 3000000000LL);  // after 2038 in both protocols
    EXPECT_FALSE(list[1].linkTarget.has_value());
    // 6442450944 does not fit in 32 bits, and its low half alone is 0x80000000, so a reader that
    // drops the upper half or extends the sign gives a visibly different size.
    EXPECT_EQ(list[1].size, (1LL << 32) + (1LL << 31));
    EXPECT_EQ(list[7].size, 0);  // a block device counts as a directory
  }
}

// The second entry claims to share 200 bytes with the previous name, which has just one, so all of
// it is taken: "." plus "x" gives ".x". That the result is not "./x" shows that the prefix is cut
// from the name as it was sent, not from the "./" it is stored under.
TEST(FileListTest, ServerRootEntryBecomesTheRootAndPrefixLongerThanPreviousNameTakesAll) {
  CapturedLog log;
  Wire wire;
  wire.byte(0x01).byte(1).bytes(".").varlong(0, 3).varlong(77, 4).int32(0x41ED);
  wire.byte(0x20).byte(200).byte(1).bytes("x").varlong(1, 3).varlong(1, 4).int32(0x81A4).byte(0);
  FakeIO io;
  rsync::FileList list = receive(wire.str(), 30, io);
  ASSERT_EQ(names(list), (std::vector<std::string>{"./", ".x"}));
  EXPECT_EQ(list[0].mtime, 77);
  EXPECT_EQ(list[0].mode, 0x41EDu);
}

// The root is forced to be a folder with size 0 and no target, but the bytes sent for it must
// still be consumed and its mode remembered. If the target "/etc" were left in the stream, its
// length byte would be read as the flags of the next entry.
TEST(FileListTest, ARootEntryThatClaimsToBeAFileOrALinkIsStillTheRootFolder) {
  for (uint32_t mode : {0x81A4u, 0xA1FFu}) {
    Wire wire;
    wire.byte(0x01).byte(1).bytes(".").varlong(5, 3).varlong(77, 4).int32(static_cast<int32_t>(mode));
    if (mode == 0xA1FFu) wire.varint(4).bytes("/etc");
    wire.byte(0x02).byte(1).bytes("f").varlong(1, 3).varlong(1, 4);  // same mode as "."
    // Flag 0x02 makes "f" a link as well, through the shared mode, so a target of its own has to
    // follow.
    if (mode == 0xA1FFu) wire.varint(1).bytes("x");
    wire.byte(0);
    FakeIO io;
    rsync::FileList list = receive(wire.str(), 30, io);
    ASSERT_EQ(names(list), (std::vector<std::string>{"./", "f"})) << std::hex << mode;
    EXPECT_TRUE(list[0].isDirectory());
    EXPECT_EQ(list[0].size, 0);
    EXPECT_FALSE(list[0].linkTarget.has_value());
    EXPECT_EQ(list[1].mode, mode);  // the next entry still shares the mode the server sent
  }
}

// An empty list stays empty instead of gaining a root entry. Whether the trailer was read shows in
// receive(), which fails when input is left over.
TEST(FileListTest, EmptyListHasNoRootAndProtocol29StillReadsTheTrailer) {
  FakeIO io;
  EXPECT_TRUE(receive(encode({}, 29), 29, io).empty());
  FakeIO io30;
  EXPECT_TRUE(receive(encode({}, 30), 30, io30).empty());
}

// The flag byte 0x04 announces a second flag byte, whose 0x10 puts a 32-bit error code in front of
// the name. The code is logged and the same entry then continues with its length and name.
TEST(FileListTest, IoErrorFlagIsLoggedAndTheEntryGoesOn) {
  CapturedLog log;
  Wire wire;
  wire.byte(0x04).byte(0x10).int32(23).byte(1).bytes("f").varlong(1, 3).varlong(5, 4).int32(0x81A4).byte(0);
  FakeIO io;
  rsync::FileList list = receive(wire.str(), 30, io);
  EXPECT_EQ(names(list), (std::vector<std::string>{"./", "f"}));
  EXPECT_EQ(log.lines, std::vector<std::string>{"rsync remoto encontrou um erro na listagem de arquivos: 23"});
}

// With varint flags the server's I/O error comes after the end marker.
TEST(FileListTest, VarintListEndCarriesTheIoError) {
  CapturedLog log;
  FakeIO io;
  std::string bytes = testing_util::encodeFileList({{0, "f", 1, 5, 0x81A4}}, 30, true, 23);
  // The end marker is a zero and the error 23 is 0x17. The explicit length 2 keeps the leading
  // zero, which would otherwise end the literal at once.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\0\x17", 2));
  EXPECT_EQ(names(receive(bytes, 30, io, true)), (std::vector<std::string>{"./", "f"}));
  EXPECT_EQ(log.lines, std::vector<std::string>{"rsync remoto encontrou um erro na listagem de arquivos: 23"});
}

// What no real server sends, refused when the list arrives.
TEST(FileListTest, HostileListsAreRefused) {
  CapturedLog log;
  const uint32_t kFile = 0x81A4, kLink = 0xA1FF;
  struct Case {
    int protocol;
    std::string wire;
    std::string message;
    // The first number bounds the entries, the second the name bytes. With {2, 100} the third
    // entry is refused. With {100, 10}, "abcdef" and "ghijk" make 6 + 5 = 11 bytes; "l" and its
    // target make 1 + 9 = 10, which still passes, and "x" goes over. Cases that leave this out run
    // with the defaults of the type.
    rsync::FileListLimits limits = {};
  } cases[] = {
      // Lengths, before anything is allocated.
      {30, Wire().byte(0x40).varint(1 << 30).str(), "Tamanho de nome inválido na lista de arquivos: 1073741824"},
      {30, Wire().byte(0x40).varint(4097).str(), "Tamanho de nome inválido na lista de arquivos: 4097"},
      {30, Wire().byte(1).byte(1).bytes("l").varlong(0, 3).varlong(0, 4).int32(kLink).varint(-5).str(),
       "Tamanho de destino de link inválido na lista de arquivos: -5"},
      // A zero byte in a name or a link target.
      {30, encode({{0, std::string("..\0x", 4), 1, 1, kFile}}, 30),
       "A lista de arquivos contém um nome com um byte nulo: '..'"},
      {29, encode({{0, "l", 1, 1, kLink, std::string("t\0", 2)}}, 29),
       "A lista de arquivos contém um destino de link com um byte nulo: 't'"},
      // Negative sizes, in every size coding.
      {30, encode({{0, "f", -1, 1, kFile}}, 30), "Tamanho negativo na lista de arquivos: -1 ('f')"},
      {29, encode({{0, "f", INT32_MIN, 1, kFile}}, 29), "Tamanho negativo na lista de arquivos: -2147483648 ('f')"},
      {29, encode({{0, "f", INT64_MIN + 5, 1, kFile}}, 29),
       "Tamanho negativo na lista de arquivos: -9223372036854775803 ('f')"},
      // The bounds on entries and on name bytes (link targets count).
      {30,
       encode({{0, "a", 1, 1, kFile}, {0, "b", 1, 1, kFile}, {0, "c", 1, 1, kFile}}, 30),
       "A lista de arquivos passa do limite de 2 entradas",
       {2, 100}},
      {30,
       encode({{0, "abcdef", 1, 1, kFile}, {0, "ghijk", 1, 1, kFile}}, 30),
       "A lista de arquivos passa do limite de 10 bytes de nomes",
       {100, 10}},
      {30,
       encode({{0, "l", 9, 1, kLink, "123456789"}, {0, "x", 1, 1, kFile}}, 30),
       "A lista de arquivos passa do limite de 10 bytes de nomes",
       {100, 10}},
  };
  for (const Case& c : cases) {
    FakeIO io;
    io.addInput(c.wire);
    rsync::Stream stream(&io);
    try {
      rsync::FileListReader(stream, c.protocol, c.limits).receiveList();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const rsync::Exception& e) {
      EXPECT_STREQ(e.code, "RSYNC_FLIST");
      // The message may start with a line break, which is cut off so that the table holds the bare
      // text.
      EXPECT_EQ(e.message.substr(e.message.starts_with("\r\n") ? 2 : 0), c.message);
    }
  }
}

// At every level the plain items come first and each subfolder follows with its contents, so "z"
// precedes "a/b". The literals here pin down the comparator that other tests use to sort what they
// expect.
TEST(FileListTest, RemoteOrderPutsItemsBeforeSubdirectories) {
  auto sorted = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end(), rsync::remoteNameLess);
    return list;
  };
  EXPECT_EQ(sorted({"a/", "b", "a.txt", "a/x"}), (std::vector<std::string>{"a.txt", "b", "a/", "a/x"}));
  EXPECT_EQ(sorted({"a/y/z", "a/y/", "a/x", "a/", "b"}), (std::vector<std::string>{"b", "a/", "a/x", "a/y/", "a/y/z"}));
  EXPECT_EQ(sorted({"a/b", "z"}), (std::vector<std::string>{"z", "a/b"}));
  // The slash takes part in the comparison: '.' is 0x2E and '/' is 0x2F, so "a.b/" goes before
  // "a/".
  EXPECT_EQ(sorted({"a/", "a.b/"}), (std::vector<std::string>{"a.b/", "a/"}));
  // Bytes compare as unsigned. As a signed char 0xC3 would be negative and put the accented name
  // before "E".
  EXPECT_EQ(sorted({"\xC3\xA9", "e", "E"}), (std::vector<std::string>{"E", "e", "\xC3\xA9"}));
  // std::sort needs a strict order, in which no name is less than itself.
  EXPECT_FALSE(rsync::remoteNameLess("same", "same"));
}

TEST(FileListTest, NamesWithForbiddenBytesAreReported) {
  CapturedLog log;
  EXPECT_TRUE(rsync::isValidFileName("caf\xC3\xA9/ok.txt"));
  EXPECT_TRUE(rsync::isValidFileName("del\x7F"));
  EXPECT_FALSE(rsync::isValidFileName("a:b"));
  EXPECT_FALSE(rsync::isValidFileName("x\x1Fy"));
  for (char c : std::string("\"*<>?\\|")) EXPECT_FALSE(rsync::isValidFileName(std::string("n") + c));
  // Being the first line also proves that the two accepted names above logged nothing.
  EXPECT_EQ(log.lines.at(0), "Ignorado arquivo 'a:b' pois o nome contém caracteres inválidos");
}
