// Writes the seed corpora of the fuzz harnesses: small, well-formed server
// conversations that the fuzzer then bends. Run as
//   make_fuzz_seeds tests/fuzz
// after a change to the input layout (see replay_io.h and each harness).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <algorithm>

#include "http/block_index.h"
#include "rsync/list/file_entry.h"
#include "tests/fuzz/replay_io.h"
#include "tests/fuzz/scratch_folder.h"
#include "tests/support/fake_io.h"
#include "tests/support/signed_fixture.h"

using testing_util::fileChecksum;
using testing_util::Wire;

namespace {

// Set once by main before it calls the seed functions, and read by writeSeed for each file, so a
// seed function must not run earlier.
std::string outputRoot;

// Makes the folder named after the harness with "_seeds" added, if it isn't there, and replaces a
// file of the same name. Two seeds of one harness therefore need different names, and a seed that
// is renamed here leaves its old file on disk. Binary mode keeps line ends and zero bytes as
// given.
void writeSeed(const std::string& harness, const std::string& name, const std::string& bytes) {
  std::filesystem::path folder = std::filesystem::path(outputRoot) / (harness + "_seeds");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

// The three transport bytes.
std::string transport(uint8_t flags, uint8_t seed = 1, uint8_t cancelAt = 0) {
  // The braces make a string of exactly three characters, also when some are zero. A C string
  // would end at the first zero and shift everything the harness reads after it.
  return std::string{static_cast<char>(flags), static_cast<char>(seed), static_cast<char>(cancelAt)};
}

// One byte even for value 0, so the harness still finds its options where it looks for them.
std::string opt(uint8_t value) { return std::string(1, static_cast<char>(value)); }

std::string frame(int code, const std::string& payload) { return testing_util::frame(code, payload); }

// Each seed is an option byte, the transport bytes, then what the server says. The options follow
// the seeds' kinds: 0x01 goes with the remote-shell openings and 0x02 with protocol 29, so shell29
// carries 0x03.
void sessionSeeds() {
  const std::string h = "session_fuzzer";
  // The four bytes that end a full opening. They are built once and added after the text or the
  // version number, because the checksum seed travels as binary in both kinds of opening.
  std::string seed = Wire().int32(0x1234567).str();
  // From protocol 30 on, a byte of flags stands between the OK line and the checksum seed. It is
  // added as a character of its own, since a zero at the end of a literal would be lost. The
  // protocol 29 seeds go without it.
  writeSeed(h, "daemon30", opt(0) + transport(0) + "@RSYNCD: 30.0\n@RSYNCD: OK\n" + '\0' + seed);
  writeSeed(h, "daemon29_auth_motd",
            opt(0x02) + transport(fuzzing::kShortReads | fuzzing::kEmptyReads, 7) +
                "@RSYNCD: 29.0\r\nWelcome to the server\n@RSYNCD: AUTHREQD Zm9vYmFy\n@RSYNCD: OK\n" + seed);
  writeSeed(h, "daemon31_digests",
            opt(0) + transport(fuzzing::kPartialWrites, 3) + "@RSYNCD: 31.0 sha512 sha256 sha1 md5 md4\n" +
                "@RSYNCD: OK\n" + '\0' + seed);
  writeSeed(h, "daemon_error", opt(0) + transport(0) + "@RSYNCD: 30.0\n@ERROR: Unknown module 'rs_kelmo'\n");
  writeSeed(h, "daemon_exit", opt(0) + transport(0) + "@RSYNCD: 30.0\n@RSYNCD: EXIT\n" + '\0' + seed);
  // The same opening as daemon30 but for the flags byte: bit 0x01 is the server's announcement of
  // incremental recursion.
  writeSeed(h, "daemon_incremental", opt(0) + transport(0) + "@RSYNCD: 30.0\n@RSYNCD: OK\n" + '\x01' + seed);
  writeSeed(h, "daemon_silent",
            opt(0) + transport(fuzzing::kSilentAtEnd | 0x20) + "@RSYNCD: 30.0\n@RSYNCD: AUTHREQD x\n");
  writeSeed(h, "daemon_cancel",
            opt(0) + transport(fuzzing::kCancel, 1, 4) + "@RSYNCD: 30.0\nmotd\nmotd\n@RSYNCD: OK\n");
  // A remote shell has no text greeting: the version comes as a binary integer, followed for 30 by
  // the flags byte and for both versions by the checksum seed.
  writeSeed(h, "shell30", opt(0x01) + transport(0) + Wire().int32(30).byte(0).str() + seed);
  writeSeed(h, "shell29", opt(0x03) + transport(fuzzing::kShortReads, 9) + Wire().int32(29).str() + seed);
}

// The fields are flags, name, size, time, mode and link target; the seventh is the length of the
// name's start shared with the entry before: "data/a.bin" shares 4 bytes with "data", and
// "data/b.txt" shares 5 with "data/a.bin". Flag 0x80 repeats the last time and 0x02 the last mode,
// so the zeros in those entries are not values. Modes are Unix ones: 0x41ED is octal 040755, a
// folder, and 0xA1FF a link. The name of 300 bytes does not fit a one-byte length. Reordering
// entries breaks the shared lengths and repeats.
std::vector<testing_util::ListEntry> sampleEntries() {
  return {
      {0x01, ".", 0, 1000, 0x41ED},
      {0x00, "data", 0, 1000, 0x41ED},
      {0x80, "data/a.bin", 12345, 0, 0x81A4, "", 4},  // the time of "data"
      {0x00, "data/b.txt", 7, 1700000000, 0x81A4, "", 5},
      {0x82, "data/c.txt", 9, 0, 0, "", 5},
      {0x00, "link", 0, 1000, 0xA1FF, "data/b.txt"},
      {0x00, "Jogo.exe", 4096, 1000, 0x81ED},
      {0x00, std::string(300, 'n'), 1, 1000, 0x81A4},
      {0x00, "sub/dir/deep", 1, 1000, 0x81A4, "", 0, 0x10},
  };
}

void fileListSeeds() {
  const std::string h = "file_list_fuzzer";
  // Both versions encode the same entries, so their seeds differ in coding and not in content.
  for (int protocol : {30, 29}) {
    std::string list = testing_util::encodeFileList(sampleEntries(), protocol);
    std::string p = std::to_string(protocol);
    uint8_t version = protocol == 29 ? 0x01 : 0x00;
    writeSeed(h, "list" + p, opt(version) + transport(0) + frame(0, list));
    // Cut across frames, with messages between them.
    std::string mixed = frame(0, list.substr(0, 20)) + frame(2, "informação\n") + frame(42, "") + frame(0, "") +
                        frame(0, list.substr(20, 30)) + frame(100, Wire().int32(0).str()) + frame(101, "velho.txt") +
                        frame(102, Wire().int32(3).str()) + frame(0, list.substr(50));
    // The data frames hold bytes 0 to 19, 20 to 49 and 50 to the end, so together they are the
    // whole list again; the empty data frame adds nothing. The last cut needs a list of at least
    // 50 bytes, which the long name alone ensures.
    writeSeed(h, "mixed" + p, opt(version) + transport(fuzzing::kShortReads | fuzzing::kEmptyReads, 11) + mixed);
  }
  // A size of 2^40 does not fit 32 bits, so protocol 29 has to use its longer form for it.
  writeSeed(h, "large_size29",
            opt(0x01) + transport(0) +
                frame(0, testing_util::encodeFileList({{0, "big", int64_t{1} << 40, 1000, 0x81A4}}, 29)));
  // A zero flags byte ends a list, so this one ends before its first entry.
  writeSeed(h, "empty30", opt(0) + transport(0) + frame(0, std::string(1, '\0')));
  // The list breaks off after 40 bytes and an error message follows in its own frame, so the
  // reader meets the message while it still waits for list data.
  writeSeed(h, "error_midway",
            opt(0) + transport(0) + frame(0, testing_util::encodeFileList(sampleEntries(), 30).substr(0, 40)) +
                frame(1, "erro no servidor\n"));
  // The same cut, but here the connection stays open and says nothing more, which leads to the
  // time-out instead of the end of the stream.
  writeSeed(h, "silent_midway",
            opt(0) + transport(fuzzing::kSilentAtEnd, 1) +
                frame(0, testing_util::encodeFileList(sampleEntries(), 30).substr(0, 40)));
  // The list itself is complete; only the cancel disturbs it. The harness replays such an input
  // once and skips the comparison of paces.
  writeSeed(h, "cancel",
            opt(0) + transport(fuzzing::kCancel | fuzzing::kShortReads, 2, 10) +
                frame(0, testing_util::encodeFileList(sampleEntries(), 30)));
}

// One answer after its index: item flags, sum head, tokens (a literal run
// as a string, a block as its number), the end token and the checksum.
struct Token {
  // Used only while block is negative. It must not be empty then: its length would be written as
  // 0, which is the end token, and the rest would be read as the checksum.
  std::string literal;
  int32_t block = -1;
};

// The caller supplies the checksum, so that a seed can carry one that does not fit its data. With
// count 0 the whole sum head is zero, which means there is no basis to refer to; otherwise it
// announces 16-byte block sums.
std::string answerBody(int32_t count, int32_t blockLength, int32_t remainder, const std::vector<Token>& tokens,
                       const std::string& checksum) {
  Wire wire;
  wire.int16(static_cast<int16_t>(0x8000)).int32(count).int32(blockLength).int32(count ? 16 : 0).int32(remainder);
  for (const Token& token : tokens) {
    if (token.block >= 0) {
      // Block numbers start at 0, but 0 is taken by the end token, so they are moved by one and
      // negated: block 0 is sent as -1 and block 2 as -3. Positive numbers are left for literal
      // lengths.
      wire.int32(-(token.block + 1));
    } else {
      wire.int32(static_cast<int32_t>(token.literal.size())).bytes(token.literal);
    }
  }
  wire.int32(0).bytes(checksum);
  return wire.str();
}

// What the tokens rebuild from basis.
std::string rebuild(const std::string& basis, int32_t blockLength, const std::vector<Token>& tokens) {
  // A block that reaches past the end of basis is cut short there: with 3000 bytes and blocks of
  // 700, block 4 starts at 2800 and gives 200 bytes. A block that starts beyond the end makes
  // substr throw.
  std::string out;
  for (const Token& token : tokens) {
    out += token.block >= 0 ? basis.substr(static_cast<size_t>(token.block) * blockLength, blockLength) : token.literal;
  }
  return out;
}

// The receiver's basis: 47 * 64 bytes, as the harness writes it.
const size_t kReceiverBasisUnits = 47;

void receiverSeeds() {
  const std::string h = "file_receiver_fuzzer";
  // Must equal the harness's kSeeds, entry for entry: the input holds just the index, in the top
  // two option bits, and the checksums below fit only if both sides look up the same number.
  const int32_t seeds[] = {0, 1, 0x12345678, -1};
  // The harness writes its basis with the same call, pattern 7 and 47 * 64 = 3008 bytes, so blocks
  // named here refer to the same bytes there.
  std::string basis = fuzzing::patternBytes(kReceiverBasisUnits * 64, 7);
  // The second option byte. The harness multiplies it by 64 to get the basis length.
  std::string units(1, static_cast<char>(kReceiverBasisUnits));
  for (int protocol : {30, 29}) {
    std::string p = std::to_string(protocol);
    uint8_t version = protocol == 29 ? 0x01 : 0x00;
    uint8_t seedChoice = protocol == 29 ? 1 : 0;
    int32_t seed = seeds[seedChoice];
    std::vector<Token> literal = {{"hello world"}};
    std::string answer = answerBody(0, 0, 0, literal, fileChecksum("hello world", protocol, seed));
    // The shift binds tighter than the bar, so protocol 29 with seed index 1 gives 0x01 | 0x40 =
    // 0x41.
    writeSeed(h, "literal" + p, opt(version | seedChoice << 6) + units + transport(0) + frame(0, answer));
    std::vector<Token> delta = {{"", 0}, {"new"}, {"", 2}, {"", 3}, {"", 4}};
    std::string rebuilt = rebuild(basis, 700, delta);
    answer = answerBody(5, 700, 8, delta, fileChecksum(rebuilt, protocol, seed));
    // 0x02 picks "basis" and 7 << 3 the last listed size, 2103. With the version and seed bits the
    // byte is 0x3A for protocol 30 and 0x7B for 29.
    writeSeed(h, "delta" + p, opt(version | 0x02 | 7 << 3 | seedChoice << 6) + units + transport(0) + frame(0, answer));
  }
  std::vector<Token> literal = {{"hello world"}};
  std::string good = answerBody(0, 0, 0, literal, fileChecksum("hello world", 30, 0));
  // The cut after 9 bytes falls inside the sum head: 2 bytes of item flags, 4 of count and 3 of
  // the block length come first, then a message, then the length's last byte.
  writeSeed(h, "paced30",
            opt(0) + units + transport(fuzzing::kShortReads | fuzzing::kEmptyReads | fuzzing::kVerboseLog, 5) +
                frame(0, good.substr(0, 9)) + frame(2, "progresso\n") + frame(0, good.substr(9)));
  writeSeed(h, "bad_checksum30",
            opt(0x01 << 3) + units + transport(0) + frame(0, answerBody(0, 0, 0, literal, std::string(16, '\0'))));
  // Size index 4 makes the list promise 8 MiB while the answer still brings eleven bytes.
  writeSeed(h, "background30", opt(4 << 3) + units + transport(0) + frame(0, good));
  // Basis index 2 is the link "escape". The one block with remainder 4 has the length of the file
  // behind that link, "safe".
  writeSeed(h, "escape30",
            opt(0x04) + units + transport(0) + frame(0, answerBody(1, 700, 4, {{"", 0}}, std::string(16, '\0'))));
  // Basis index 3 names a file that does not exist, yet the answer refers to a block of it.
  writeSeed(h, "missing30",
            opt(0x06) + units + transport(0) + frame(0, answerBody(1, 700, 4, {{"", 0}}, std::string(16, '\0'))));
  std::vector<Token> many(150, Token{"x"});
  writeSeed(h, "many_tokens30",
            opt(3 << 3) + units + transport(fuzzing::kVerboseLog) +
                frame(0, answerBody(0, 0, 0, many, fileChecksum(std::string(150, 'x'), 30, 0))));
  // The first 30 bytes are 18 of flags and sum head, 4 of literal length and 8 of "hello world".
  // They are cut before framing, so the frame is whole and the silence begins between frames, in
  // the middle of a literal.
  writeSeed(h, "silent30", opt(0) + units + transport(fuzzing::kSilentAtEnd | 0x40) + frame(0, good.substr(0, 30)));
}

struct Item {
  std::string name;
  uint32_t mode;
  int64_t size = 0;
  // Differs from the time 1000 that the download harness gives its local files. An item that is to
  // count as up to date must state 1000 and the local size, as Jogo.exe does in the update below.
  int64_t mtime = 2000;
  std::string target = "";
};

// The checksum seed sent here is 0, and literalBody counts on that: another value would make its
// checksums fail.
std::string downloadOpening(int protocol) {
  return "@RSYNCD: " + std::to_string(protocol) + ".0\n@RSYNCD: OK\n" + (protocol >= 30 ? std::string(1, '\0') : "") +
         Wire().int32(0).str();
}

// Flags 0 spell out each entry in full, with nothing taken from the one before, so the items may
// stand in any order.
std::string downloadList(const std::vector<Item>& items, int protocol) {
  std::vector<testing_util::ListEntry> entries;
  for (const Item& item : items) entries.push_back({0, item.name, item.size, item.mtime, item.mode, item.target});
  return frame(0, testing_util::encodeFileList(entries, protocol));
}

// The position of name in the list the client builds: the root first, then
// the remote order, folders with their '/'.
int32_t indexOf(const std::vector<Item>& items, const std::string& name) {
  // The root is left out of the sort and counted by the + 1 at the end, so the first sorted name
  // has index 1 even if items has no ".". A folder must be asked for with its '/'. A name that is
  // not listed gives an index one past the list instead of an error.
  std::vector<std::string> names;
  for (const Item& item : items) {
    if (item.name != ".") names.push_back(item.name + ((item.mode & 0xF000) == 0x4000 ? "/" : ""));
  }
  std::sort(names.begin(), names.end(), rsync::remoteNameLess);
  return static_cast<int32_t>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
}

// Answers of one phase, in data frames, with the end marker.
class Answers {
 public:
  explicit Answers(int protocol) : protocol_(protocol) {}
  void add(int32_t index, const std::string& body) {
    // Protocol 30 codes an index relative to the one before, so answers must be added in the order
    // they are sent, all to the same object. Protocol 29 sends plain integers.
    protocol_ >= 30 ? wire_.ndx(index) : wire_.int32(index);
    wire_.bytes(body);
  }
  // Returns only what was added since the last call, closed by the index -1. The wire is kept
  // whole, because a fresh one would restart the index coding in the second phase.
  std::string endPhase() {
    protocol_ >= 30 ? wire_.ndx(-1) : wire_.int32(-1);
    std::string bytes = testing_util::dataFrames(wire_.str().substr(taken_), 1000);
    taken_ = wire_.str().size();
    return bytes;
  }

 private:
  int protocol_;
  Wire wire_;  // the index coding runs on across phases
  size_t taken_ = 0;
};

std::string literalBody(const std::string& data, int protocol) {
  return answerBody(0, 0, 0, {{data}}, fileChecksum(data, protocol, 0));
}

void downloadSeeds() {
  const std::string h = "download_fuzzer";
  // The harness replays this script in turns. The mark stands where the server goes on to answer
  // requests: after the file list, and again before a retry phase.
  const std::string turn = fuzzing::kTurnMark;
  std::vector<Item> fresh = {
      {".", 0x41ED, 0, 1000}, {"a", 0x81A4, 5}, {"d", 0x41ED}, {"d/b", 0x81ED, 3}, {"link", 0xA1FF, 0, 2000, "a"}};
  for (int protocol : {30, 29}) {
    std::string p = std::to_string(protocol);
    uint8_t version = protocol == 29 ? 0x01 : 0x00;
    Answers answers(protocol);
    // Only the two regular files get answers. The folders and the link are made from the list
    // alone.
    answers.add(indexOf(fresh, "a"), literalBody("hello", protocol));
    answers.add(indexOf(fresh, "d/b"), literalBody("bee", protocol));
    std::string conversation = downloadOpening(protocol) + downloadList(fresh, protocol) + turn + answers.endPhase();
    writeSeed(h, "fresh" + p, opt(version) + transport(0) + conversation);
    writeSeed(
        h, "paced" + p,
        opt(version) +
            transport(fuzzing::kShortReads | fuzzing::kEmptyReads | fuzzing::kPartialWrites | fuzzing::kVerboseLog,
                      protocol) +
            conversation);
    // Leaves out the greeting's 26 bytes of text but keeps the flags byte and the checksum seed.
    // For protocol 30 that is 31 - 4 - 1 = 26, for 29 it is 30 - 4 - 0 = 26.
    writeSeed(h, "shell" + p,
              opt(version | 0x10) + transport(0) + Wire().int32(protocol).str() +
                  conversation.substr(downloadOpening(protocol).size() - 4 - (protocol >= 30)));
  }

  // Over a populated folder: a delta against the old "a", a link that the
  // module makes a file, a name through a link, and deletions.
  std::vector<Item> update = {{"a", 0x81A4, 2103},
                              {"Jogo.exe", 0x81ED, 2, 1000},
                              {"victim", 0x81A4, 4},
                              {"escape/victim", 0x81A4, 4},
                              {"new", 0x41ED}};
  // Must be the bytes that the harness's populate writes to "a", or the delta's checksum no longer
  // fits.
  std::string old = fuzzing::patternBytes(3000, 1);
  std::vector<Token> delta = {{"", 0}, {"new"}, {"", 2}, {"", 3}};
  Answers answers(30);
  // 3000 bytes make 4 blocks of 700 and one of 200, hence count 5 and remainder 200. The tokens
  // rebuild 700 + 3 + 700 + 700 = 2103 bytes, the size listed for "a".
  answers.add(indexOf(update, "a"), answerBody(5, 700, 200, delta, fileChecksum(rebuild(old, 700, delta), 30, 0)));
  answers.add(indexOf(update, "victim"), literalBody("mine", 30));
  writeSeed(h, "update30",
            opt(0x06) + transport(0) + downloadOpening(30) + downloadList(update, 30) + turn + answers.endPhase());

  // A checksum that fails, then the retry.
  Answers retry(30);
  // Data and checksum disagree on purpose: "hellp" is sent with the checksum of "hello". The file
  // after it is good, so just "a" has to be asked for again.
  retry.add(indexOf(fresh, "a"), answerBody(0, 0, 0, {{"hellp"}}, fileChecksum("hello", 30, 0)));
  retry.add(indexOf(fresh, "d/b"), literalBody("bee", 30));
  std::string first = retry.endPhase();
  // Goes to the same object after its first phase was taken, so the next endPhase returns this
  // answer alone, with its index coded after the earlier ones.
  retry.add(indexOf(fresh, "a"), literalBody("hello", 30));
  writeSeed(h, "retry30",
            opt(0x04) + transport(0) + downloadOpening(30) + downloadList(fresh, 30) + turn + first + turn +
                retry.endPhase());

  // Names no module may use.
  std::vector<Item> hostile = {{"../x", 0x81A4, 1},
                               {"/abs", 0x81A4, 1},
                               {"f/", 0x81A4, 1},
                               {"x", 0x81A4, 1},
                               {"x.part", 0x81A4, 1},
                               {".morvenly/sync.part", 0x81A4, 1},
                               {".morvenly/launcher.conf", 0x81A4, 1},
                               {"d/.morvenly", 0xA1FF, 0, 2000, ".."},
                               {"escape/y", 0x81A4, 1},
                               {"escape/dir", 0x41ED},
                               {"up/z", 0xA1FF, 0, 2000, "/etc"}};
  Answers refused(30);
  // Of all the listed names only "x" and "x.part" are answered. Their contents differ, so a mix-up
  // of the file and the partial file would show.
  refused.add(indexOf(hostile, "x"), literalBody("x", 30));
  refused.add(indexOf(hostile, "x.part"), literalBody("y", 30));
  writeSeed(h, "hostile30",
            opt(0x06) + transport(0) + downloadOpening(30) + downloadList(hostile, 30) + turn + refused.endPhase());

  Answers cut(30);
  cut.add(indexOf(fresh, "a"), literalBody("hello", 30));
  std::string partly = cut.endPhase();
  // This cut is made after framing: the frame's header still promises ten bytes that do not come,
  // so the silence starts inside a frame.
  writeSeed(h, "silent30",
            opt(0) + transport(fuzzing::kSilentAtEnd) + downloadOpening(30) + downloadList(fresh, 30) + turn +
                partly.substr(0, partly.size() - 10));
  writeSeed(
      h, "cancel30",
      opt(0x04) + transport(fuzzing::kCancel, 1, 30) + downloadOpening(30) + downloadList(fresh, 30) + turn + partly);
}

void signedDownloadSeeds() {
  const std::string h = "signed_download_fuzzer";
  const std::string turn = fuzzing::kTurnMark;
  const std::string manifest = testing_util::fixtureManifestText();
  const std::string signature = testing_util::fixtureSignatureText();
  // The sizes come from the texts themselves, so the list agrees with the answers when the fixture
  // changes.
  std::vector<Item> session = {{".", 0x41ED, 0, 1000},
                               {"morvenly-manifest.sig", 0x81A4, static_cast<int64_t>(signature.size())},
                               {"morvenly-manifest.txt", 0x81A4, static_cast<int64_t>(manifest.size())}};
  for (int protocol : {30, 29}) {
    std::string p = std::to_string(protocol);
    uint8_t version = protocol == 29 ? 0x01 : 0x00;
    Answers answers(protocol);
    answers.add(indexOf(session, "morvenly-manifest.sig"), literalBody(signature, protocol));
    answers.add(indexOf(session, "morvenly-manifest.txt"), literalBody(manifest, protocol));
    writeSeed(h, "manifest" + p,
              opt(version | 0x02) + transport(0) + downloadOpening(protocol) + downloadList(session, protocol) + turn +
                  answers.endPhase());
  }
  // What the filter rules would have kept out, over an earlier session's
  // leftovers.
  std::vector<Item> hostile = {{"junk", 0x81A4, 5},
                               {"etc", 0xA1FF, 0, 2000, "/etc"},
                               {"morvenly-manifest.sig", 0x41ED},
                               {"morvenly-manifest.sig/x", 0x81A4, 1},
                               {"morvenly-manifest.txt", 0x81A4, int64_t{1} << 40}};
  Answers refused(30);
  // The oversized manifest is listed at 2^40 bytes but no data is sent for it; "junk" is the one
  // file with an answer.
  refused.add(indexOf(hostile, "junk"), literalBody("junk!", 30));
  writeSeed(h, "manifest_hostile30",
            opt(0x06) + transport(0) + downloadOpening(30) + downloadList(hostile, 30) + turn + refused.endPhase());

  const std::string game = testing_util::fixtureGameBytes();
  const std::string data = testing_util::fixtureDataBytes();
  std::vector<Item> module = {{".", 0x41ED, 0, 1000},
                              {"Jogo.exe", 0x81ED, static_cast<int64_t>(game.size())},
                              {"data.qar", 0x81A4, static_cast<int64_t>(data.size())},
                              {"evil.dll", 0x81ED, 7},
                              {"maps", 0x41ED},
                              {"maps/m.map", 0x81A4, 4}};
  for (bool tampered : {false, true}) {
    std::string sent = game;
    // Flips one bit and keeps the size. The transfer checksum below is computed from the changed
    // bytes, so the receiver accepts the file, and only a comparison with the original's own hash
    // can tell the two apart. The fixture must be longer than 1000 bytes.
    if (tampered) sent[1000] ^= 1;
    Answers answers(30);
    answers.add(indexOf(module, "Jogo.exe"), literalBody(sent, 30));
    answers.add(indexOf(module, "data.qar"), literalBody(data, 30));
    answers.add(indexOf(module, "maps/m.map"), literalBody("map\n", 30));
    writeSeed(h, tampered ? "module_tampered30" : "module30",
              opt(0) + transport(0) + downloadOpening(30) + downloadList(module, 30) + turn + answers.endPhase());
  }
  // Over an installed copy: the same block of the old game, again and again.
  std::vector<Token> repeated(200, Token{"", 0});
  Answers again(30);
  // 200 references to block 0 grow to 140000 bytes, although the head describes a basis of just 5
  // * 700 + 435 = 3935. Each reference costs four bytes on the wire.
  again.add(indexOf(module, "Jogo.exe"), answerBody(6, 700, 435, repeated, std::string(16, '\0')));
  writeSeed(h, "module_repeated30",
            opt(0x04) + transport(0) + downloadOpening(30) + downloadList(module, 30) + turn + again.endPhase());
}

}  // namespace

// Proxies' answers to CONNECT, the daemon's greeting after some.
void tunnelSeeds() {
  const std::string h = "http_tunnel_fuzzer";
  // The greeting behind the blank line gives the harness something to notice if the tunnel reads a
  // byte too many.
  writeSeed(h, "established", opt(0) + transport(0) + "HTTP/1.1 200 Connection established\r\n\r\n@RSYNCD: 31.0\n");
  // Option 0x01 makes the client send a login, and the proxy still answers 407, so this opening
  // has to end in an RSYNC_PROXY failure.
  writeSeed(h, "login_asked",
            opt(0x01) + transport(fuzzing::kShortReads, 7) +
                "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n");
  // Lines that end in a bare newline: the head is over at the two newlines in a row, and the text
  // after them belongs to the next protocol.
  writeSeed(h, "bare_line_ends",
            opt(0) + transport(fuzzing::kShortReads | fuzzing::kEmptyReads, 5) +
                "HTTP/1.1 200 OK\nVia: 1.1 squid\n\nSSH-2.0");
}

// A block list, an index with a local file that holds some of its
// blocks, and answers to a range and to a whole fetch.
void webContentSeeds() {
  // These inputs have no transport bytes. The first byte tells the kinds apart: 0 a block list, 1
  // an index, 2 an answer, 3 raw head lines.
  const std::string h = "web_content_fuzzer";
  std::string sha(64, 'a'), index(64, 'b');
  writeSeed(h, "block_list", std::string(1, '\0') + "morvenly-blocks 1\n" + sha + " " + index + " 20\n");
  std::string file;
  // The sum is cut to its low byte: i = 100 gives 700 + 7 = 707, which leaves 195. The slow second
  // term keeps the pattern from simply repeating every 256 bytes.
  for (int i = 0; i < 3000; ++i) file += static_cast<char>(i * 7 + i / 13);
  http::BlockIndexBuilder builder(static_cast<int64_t>(file.size()));
  builder.update(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  // The file's size in three bytes, lowest first: 3000 is 0x0BB8, so B8 0B 00. The third byte is
  // fixed at zero, which holds for sizes below 65536.
  std::string size{static_cast<char>(file.size() & 0xFF), static_cast<char>(file.size() >> 8 & 0xFF), '\0'};
  writeSeed(h, "index_and_local", std::string(1, '\1') + size + builder.finish());
  // Status, length and range on a line each. Both ends of a range count, so 10-109 is the 100
  // bytes stated. The whole answer below leaves the last two lines empty.
  writeSeed(h, "range_answer", std::string(1, '\2') + opt(1) + "206\n100\nbytes 10-109/1000\n" + std::string(2, '2'));
  writeSeed(h, "whole_answer", std::string(1, '\2') + opt(0) + "200\n\n\n" + std::string(3, '!'));
  // An interim 100 answer precedes the real head. The 99 letters and the newline are exactly the
  // 100 bytes of Content-Length, so the line after them lies outside the body although it looks
  // like a header.
  writeSeed(h, "head_lines",
            std::string(1, '\3') + opt(1) +
                "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 206 Partial\r\nContent-Range: bytes 10-109/1000\r\n"
                "Content-Length: 100\r\n\r\n" +
                std::string(99, 'b') + "\nY-Trailer: 1\r\n\r\n");
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <tests/fuzz folder>\n", argv[0]);
    return 2;
  }
  // Has to come before the calls below. Their order among themselves does not matter, since each
  // writes to the folder of its own harness.
  outputRoot = argv[1];
  sessionSeeds();
  fileListSeeds();
  receiverSeeds();
  downloadSeeds();
  signedDownloadSeeds();
  tunnelSeeds();
  webContentSeeds();
  return 0;
}
