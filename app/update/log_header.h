// The first lines of a run's log, for whoever reads it in support: which
// launcher (version and build identity), which folder, which servers, which
// key, which system. Never the password.
#pragma once

#include <string>
#include <vector>

#include "app/system/identity.h"
#include "app/update/settings.h"

namespace launcher {

// The SHA-256 of the key, its first 16 bytes in hex: enough to tell keys
// apart in a log.
std::string keyFingerprint(const signing::PublicKey& key);

// The header's lines for a run with settings (after the settings file) in
// folder, on system (systemDescription()).
std::vector<std::string> logHeader(const Identity& identity, const Settings& settings, const std::string& folder,
                                   const std::string& system);

}  // namespace launcher
