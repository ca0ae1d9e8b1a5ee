// Connection settings: compiled-in defaults, optionally overridden by
// "launcher.conf" in the game folder (one "key = value" a line, '#' starts
// a comment; keys host, port, user, password, module).
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

struct Settings {
  std::string host;
  int32_t port = 12001;
  std::string user = "user";
  std::string password = "lamp";
  std::string module = "rs_kelmo";
};

const char* const kSettingsFileName = "launcher.conf";

Settings defaultSettings();

// Applies the settings file of folder, if there is one. On a file that
// cannot be read or a bad line, false and error names the file, the line
// and the problem (never a value, which may be the password).
bool loadSettings(const std::string& folder, Settings& settings, std::string& error);

}  // namespace launcher
