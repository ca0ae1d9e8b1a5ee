// The manifest session against a scripted server: only the manifest and its
// signature are ever written, whatever the server lists and whatever an
// earlier session left behind.
#include <gtest/gtest.h>

#include "app/content/manifest_session.h"
#include "app/content/signed_content.h"
#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "signing/manifest.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

namespace {

using testing_util::FakeIO;
using testing_util::ListEntry;
using testing_util::ScopedTempDir;
using testing_util::Wire;

const std::string kManifest = "morvenly-manifest.txt";
const std::string kSignature = "morvenly-manifest.sig";

// The server's side up to the end of its file list. The greeting and the two zero values after it
// go as they are; only the list is wrapped in a frame. The list is encoded for protocol 30, which
// must agree with the version in the greeting.
std::string opening(const std::vector<ListEntry>& entries) {
  return "@RSYNCD: 30.0\n@RSYNCD: OK\n" + Wire().byte(0).int32(0).str() +
         testing_util::frame(0, testing_util::encodeFileList(entries, 30));
}

// One file sent whole, as a single run: its length, its bytes, a zero that ends the runs, then the
// checksum of the same data so that the client's own check can pass. The index must be the file's
// place in the list sent by opening.
void answer(Wire& wire, int32_t index, const std::string& data) {
  wire.ndx(index).int16(static_cast<int16_t>(0x8000)).int32(0).int32(0).int32(0).int32(0);
  wire.int32(static_cast<int32_t>(data.size())).bytes(data).int32(0).bytes(testing_util::fileChecksum(data));
}

class ManifestSessionTest : public ::testing::Test {
 protected:
  // One session with script as the server's side; the failure's code, or "".
  std::string fetch(const std::string& script) {
    // Each fetch has its own connection and session, so an earlier run can reach a later one only
    // through the game folder.
    FakeIO io;
    io.addInput(script);
    launcher::ManifestSession session(&io, testing_util::clientOptions());
    try {
      session.fetch(*folder);
      return "";
    } catch (const rsync::Exception& e) {
      return e.code;
    }
  }
  // The incoming folder, apart from the client's own work folder.
  std::string incoming() { return testing_util::describeTree(game / launcher::kIncomingFolder, {".morvenly"}); }

  testing_util::CapturedLog log;
  ScopedTempDir game;
  ScopedTempDir outside;
  // Opened from game's path, so game has to be declared before it: members are built in the order
  // of their declaration.
  std::unique_ptr<rsync::LocalFolder> folder = rsync::openLocalFolder(game.path());
};

// Indices 1 and 2 follow the order of the list, signature first. The listed sizes are the lengths
// of the texts sent, 9 for "signature" and 8 for "manifest", and index -1 ends the answers.
std::string honestSession() {
  Wire answers;
  answer(answers, 1, "signature");
  answer(answers, 2, "manifest");
  answers.ndx(-1);
  return opening({{0x01, kSignature, 9, 1000, 0x81A4}, {0x01, kManifest, 8, 1000, 0x81A4}}) +
         testing_util::dataFrames(answers.str());
}

}  // namespace

TEST_F(ManifestSessionTest, AnHonestServerGivesTheTwoFiles) {
  ASSERT_EQ(fetch(honestSession()), "") << log.joined();
  EXPECT_EQ(testing_util::readFile(game / launcher::incomingPath(kSignature)), "signature");
  EXPECT_EQ(testing_util::readFile(game / launcher::incomingPath(kManifest)), "manifest");
}

TEST_F(ManifestSessionTest, WhatAnEarlierSessionLeftNeverBlocksTheNext) {
  // Each leftover is in the way differently: a folder with contents holds the signature's name, a
  // stray file lies beside it, and a link to a folder outside holds the manifest's name.
  const std::string incomingFolder = game / launcher::kIncomingFolder;
  testing_util::makeDirectories(incomingFolder + "/" + kSignature + "/deep/er");
  testing_util::writeFile(incomingFolder + "/" + kSignature + "/deep/er/x", "junk");
  testing_util::writeFile(incomingFolder + "/junk.bin", std::string(100000, 'j'));
  testing_util::writeFile(outside / "victim", "safe");
  // Some systems refuse to create links; there the check on the outside folder is left out, but
  // the rest of the test still counts.
  bool linksWork = testing_util::makeSymlink(outside.path(), incomingFolder + "/" + kManifest);
  ASSERT_EQ(fetch(honestSession()), "") << log.joined();
  // The whole tree is compared, so junk.bin must be gone and both names must now be plain files.
  EXPECT_EQ(incoming(), kSignature + " file 9 1000 644\n" + kManifest + " file 8 1000 644\n");
  if (linksWork) {
    EXPECT_EQ(testing_util::readFile(outside / "victim"), "safe");
  }
}

TEST_F(ManifestSessionTest, WhateverTheServerListsNothingButTheTwoFilesWithinTheirBoundsIsWritten) {
  testing_util::writeFile(outside / "victim", "safe");
  std::vector<ListEntry> hostile = {
      {0x01, "a-junk", 5000, 1000, 0x81A4},
      {0x01, "etc", 0, 1000, 0xA1FF, outside.path()},
      {0x01, kSignature, 0, 1000, 0x41ED},  // a folder in the signature's place
      {0x01, kSignature + "/x", 10, 1000, 0x81A4},
      {0x01, kManifest, static_cast<int64_t>(signing::kMaxManifestBytes) + 1, 1000, 0x81A4},
      {0x01, "sub", 0, 1000, 0x41ED},
  };
  // Nothing is asked for, so the server answers nothing.
  ASSERT_EQ(fetch(opening(hostile)), "") << log.joined();
  EXPECT_EQ(incoming(), "");
  // The first 13 characters are the name, type and size, without the time, which varies. A file
  // such as a-junk written through the link would sort before victim and change them.
  EXPECT_EQ(testing_util::describeTree(outside.path()).substr(0, 13), "victim file 4");

  // A signature file past its bound is not taken either.
  hostile = {{0x01, kSignature, static_cast<int64_t>(signing::kMaxSignatureFileBytes) + 1, 1000, 0x81A4}};
  // An empty code means only that the session ended well, not that the files arrived; here it
  // succeeds and leaves nothing.
  ASSERT_EQ(fetch(opening(hostile)), "") << log.joined();
  EXPECT_EQ(incoming(), "");
}

TEST_F(ManifestSessionTest, AnAnswerLongerThanItsListedSizeIsNotKept) {
  Wire answers;
  // The listed size of 9 is within the signature's bound, so the file is asked for; it is the 5000
  // bytes of the answer that break the promise.
  answer(answers, 1, std::string(5000, 's'));
  ASSERT_EQ(fetch(opening({{0x01, kSignature, 9, 1000, 0x81A4}}) + testing_util::dataFrames(answers.str())),
            "RSYNC_OVERSIZE");
  EXPECT_EQ(incoming(), "");
}
