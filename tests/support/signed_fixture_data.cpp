// The fixed signed module's bytes, apart from any test library, so that the
// fuzz harnesses can use them too.
#include "tests/support/signed_fixture.h"

namespace testing_util {

// Made with launcher-publish sign --release 7 --expires-at 2099-12-31T00:00:00Z.
const char kFixturePublicKey[] =
    "04896c486bda3b145b9157eb484126316b45735bd10be9c5bc9e1c8e6a9f34ee0180e17b75e63262badafe20ae17b774728d14b9951b90b"
    "3161ef818e6a26e7fea";

namespace {

const char kManifest[] =
    "morvenly-manifest 1\n"
    "release 7\n"
    "expires 2099-12-31T00:00:00Z\n"
    "f 3935 1ef288ff7e3456c6108b52db702adb17bbc0cee52cbb7296948af07044e48a83 755 Jogo.exe\n"
    "f 100000 55af394c980c7a7fb68aa904c4afdd93d76e5f826487105fc06f92a25bab8cbe 644 data.qar\n"
    "d - - 755 maps\n"
    "f 4 9817b74faa734cd7118808908760312a62ffec8d294babe95a2ce23869daa1cb 644 maps/m.map\n";
const char kSignature[] =
    "ecdsa-p256-sha256 38811f665c897162c5e3568f2e31aab337125b2e8fa085c0db2fa3417eab11ad1f2f12651dfab9c117f55a0d1bb26c"
    "695bbc440c7c6d57c947fb403756952523\n";

}  // namespace

std::string fixtureManifestText() { return kManifest; }
std::string fixtureSignatureText() { return kSignature; }

std::string fixtureGameBytes() {
  std::string game = "#!/bin/sh\necho started > jogo.mark\n";
  for (int i = 0; i < 300; ++i) game += "# fixed game\n";
  return game;
}

std::string fixtureDataBytes() {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
  return data;
}

}  // namespace testing_util
