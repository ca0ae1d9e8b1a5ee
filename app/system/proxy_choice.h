// Which HTTP proxy, if any, the connections to a server go through: the
// player's setting, else RSYNC_PROXY (as the stock rsync reads it), else the
// system's proxy for the user.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "rsync/wire/http_tunnel.h"

namespace launcher {

// A variable of the environment, "" when unset.
using Environment = std::function<std::string(const std::string& name)>;

// Windows's proxy setting for the user, as WinHTTP reports it.
struct InternetSettings {
  // "host:port", or per scheme: "http=host:port;https=host:port;...".
  std::string server;
  // ';'-separated names with '*' wildcards; "<local>" stands for every
  // name without a dot.
  std::string bypass;
};

// Where the choice looks besides the setting.
struct ProxySources {
  Environment environment;
  // Windows only (an empty server: no proxy). Without it the environment's https_proxy / HTTPS_PROXY,
  // then http_proxy / HTTP_PROXY, unless no_proxy / NO_PROXY names the host
  // (a ','-separated list of "*", domain suffixes with or without a leading
  // dot, or exact addresses).
  std::optional<InternetSettings> internet;
};

// This process's environment, and on Windows the user's Internet settings
// (empty when they cannot be read).
ProxySources systemProxySources();

// The proxy for connections to host. setting is the settings file's
// "proxy": "none" turns every proxy off, "" leaves the choice to the
// sources, anything else is the proxy's address. A proxy not wanted leaves
// proxy disabled (empty host). False, with a message in Portuguese that
// names where the address came from, when the chosen address is not one:
// the address in it only as rsync::shownProxyAddress shows it, so never its
// login nor anything that may be a password, whichever source it came from.
bool chooseProxy(const std::string& setting, const std::string& host, const ProxySources& sources,
                 rsync::ProxySettings& proxy, std::string& error);

inline bool chooseProxy(const std::string& setting, const std::string& host, rsync::ProxySettings& proxy,
                        std::string& error) {
  return chooseProxy(setting, host, systemProxySources(), proxy, error);
}

}  // namespace launcher
