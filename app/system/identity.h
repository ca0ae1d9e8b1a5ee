// Who this launcher is: the game it updates and starts, where it updates it
// from, and the names it goes by. Each program is built with one
// (cmake/launcher_identity.cmake); the settings file may change the server
// values at run time (app/update/settings.h), nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

struct Identity {
  std::string id;            // lower-case; names files, packages, the menu entry
  std::string title;         // the window's title
  std::string game;          // the game program's file name in the game folder
  std::string requiredFile;  // a file the game cannot start without; "" for none
  std::string host;          // the update servers (server_list.h)
  int32_t port = 0;          // their port when host names none
  std::string module;
  std::string user;
  std::string password;
  std::string instanceName;  // Windows: the single-instance mutex
  std::string publicKeyHex;  // the publisher's key; "" when content is not verified
  std::string version;       // the launcher's own version
};

// The identity this program was built with. Defined in the program alone,
// never in the rooms' libraries.
const Identity& builtInIdentity();

}  // namespace launcher
