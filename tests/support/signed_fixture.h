// A module signed once with a test key, fixed here so that no signing tool
// is needed (it runs under Wine too): a game that writes "jogo.mark" when it
// starts, "data.qar" and a folder.
#pragma once

#include <string>

namespace testing_util {

// The key's public half, as LAUNCHER_PUBLIC_KEY takes it (also given to
// CMake as TEST_PUBLISHER_KEY).
extern const char kFixturePublicKey[];

// The module's signed manifest and its signature file.
std::string fixtureManifestText();
std::string fixtureSignatureText();
std::string fixtureGameBytes();
std::string fixtureDataBytes();

// The signed module in folder; tampered: one byte of the game changed and
// a library planted beside it, under the same manifest.
void makeSignedModule(const std::string& folder, bool tampered);

}  // namespace testing_util
