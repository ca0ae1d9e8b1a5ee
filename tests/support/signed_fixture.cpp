/*
 * Writes the fixed signed module into a folder that must already exist; the manifest and signature
 * are the same whether or not the files were tampered with.
 */
#include "tests/support/signed_fixture.h"

#include "tests/support/test_util.h"

namespace testing_util {

void makeSignedModule(const std::string& folder, bool tampered) {
  std::string game = fixtureGameBytes();
  // Turns an "i" into an "h" inside a comment of the script: the size stays 3935 and it runs as
  // before, so only the hash differs.
  if (tampered) game[1000] ^= 1;
  writeFile(folder + "/Jogo.exe", game);
  setExecutable(folder + "/Jogo.exe");
  writeFile(folder + "/data.qar", fixtureDataBytes());
  makeDirectories(folder + "/maps");
  writeFile(folder + "/maps/m.map", "map\n");
  if (tampered) writeFile(folder + "/evil.dll", "planted");
  writeFile(folder + "/morvenly-manifest.txt", fixtureManifestText());
  writeFile(folder + "/morvenly-manifest.sig", fixtureSignatureText());
}

}  // namespace testing_util
