/*
 * Settles which proxy address, if any, serves a host, and has rsync::parseProxyAddress turn it
 * into settings. chooseProxy goes through its sources in a fixed order and stops at the first that
 * holds a value; an address that does not parse there is an error, not a reason to try the next
 * source. The exclusion lists count only for the system's proxy, by wildcard for Windows and by
 * domain suffix for no_proxy, and both see the host as plainHost writes it. True means either a
 * parsed proxy or none wanted, the latter leaving the cleared settings.
 */
#include "app/system/proxy_choice.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "rsync/base/text.h"

namespace launcher {

namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

constexpr std::string_view kBlanks = " \t\r\n";

// The non-empty pieces between any of the separators, trimmed.
std::vector<std::string> split(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further separator the search gives npos, which min turns into the text's end;
    // start then passes the size and the loop stops. "a,,b" gives "a" and "b".
    size_t end = std::min(text.find_first_of(separators, start), text.size());
    std::string piece = rsync::trim(text.substr(start, end - start), kBlanks);
    if (!piece.empty()) pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

// Lower case, without the brackets of an IPv6 address or a final dot.
std::string plainHost(const std::string& host) {
  std::string plain = lower(host);
  // "[FE80::1]" becomes "fe80::1", and "Example.com." becomes "example.com", so either spelling
  // compares equal.
  if (plain.size() >= 2 && plain.front() == '[' && plain.back() == ']') plain = plain.substr(1, plain.size() - 2);
  if (!plain.empty() && plain.back() == '.') plain.pop_back();
  return plain;
}

bool isAddress(const std::string& host) {
  return host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
}

bool excludedByNoProxy(const std::string& list, const std::string& host) {
  std::string name = plainHost(host);
  for (std::string entry : split(list, ",")) {
    if (entry == "*") return true;
    // A port in the entry does not narrow it here: connections go to one.
    if (entry.front() == '[') {
      // "[::1]:873" becomes "[::1]". Without a ']' find gives npos, which plus 1 is 0: the entry
      // becomes empty and is skipped below.
      entry = entry.substr(0, entry.find(']') + 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      // Exactly one colon means name and port; more than one means a bare IPv6 address, which is
      // kept whole.
      entry.erase(entry.find(':'));
    }
    entry = plainHost(entry);
    // ".example.com" and "example.com" thus mean the same: the name itself and names under it. The
    // dot put back for the suffix test keeps "myexample.com" out.
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry) return true;
    // Suffixes are for names: "0.1" must not take in "10.0.0.1".
    if (!isAddress(name) && name.size() > entry.size() && name.ends_with("." + entry)) return true;
  }
  return false;
}

// Windows's wildcards: '*' stands for any run of characters.
bool wildcardMatch(const std::string& pattern, const std::string& text) {
  // star is the last '*' seen and resume the place in text where its run ends. On a mismatch the
  // run grows by one character and the rest of the pattern is tried again: in "*.lan" against
  // "a.b.lan" it grows from nothing to "a.b".
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassedOnWindows(const std::string& list, const std::string& host) {
  std::string name = plainHost(host);
  for (const std::string& entry : split(list, "; \t,")) {
    std::string pattern = lower(entry);
    if (pattern == "<local>") {
      // The colon test keeps an IPv6 address, which has no dot either, from passing as a local
      // name.
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
    } else if (wildcardMatch(pattern, name)) {
      return true;
    }
  }
  return false;
}

// The address for the rsync connection in "http=...;https=...;...": the
// https one, then the http one, then one for every scheme.
std::string windowsServer(const std::string& server) {
  std::string https, http, any;
  for (const std::string& entry : split(server, "; \t")) {
    size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      // The first entry without a scheme is kept, while a repeated https or http entry replaces
      // the earlier one. Other schemes are ignored.
      if (any.empty()) any = entry;
    } else if (std::string scheme = lower(entry.substr(0, equals)); scheme == "https") {
      https = entry.substr(equals + 1);
    } else if (scheme == "http") {
      http = entry.substr(equals + 1);
    }
  }
  return !https.empty() ? https : !http.empty() ? http : any;
}

bool useAddress(const std::string& address, const std::string& source, rsync::ProxySettings& proxy,
                std::string& error) {
  if (rsync::parseProxyAddress(address, proxy, error)) return true;
  error += " (" + source + ")";
  return false;
}

// The first of the variables that is set, with its name.
bool firstSet(const Environment& environment, std::initializer_list<const char*> names, std::string& value,
              std::string& name) {
  for (const char* candidate : names) {
    // Set but empty counts as unset, and the order of names is the order of preference.
    value = environment(candidate);
    if (!value.empty()) {
      name = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

bool chooseProxy(const std::string& setting, const std::string& host, const ProxySources& sources,
                 rsync::ProxySettings& proxy, std::string& error) {
  // Cleared first, so that the early true returns below mean no proxy, whatever the caller passed
  // in.
  proxy = rsync::ProxySettings();
  std::string chosen = rsync::trim(setting, kBlanks);
  if (lower(chosen) == "none") return true;
  if (!chosen.empty()) return useAddress(chosen, "na configuração 'proxy'", proxy, error);
  std::string value, name;
  if (firstSet(sources.environment, {"RSYNC_PROXY"}, value, name)) {
    return useAddress(value, "na variável RSYNC_PROXY", proxy, error);
  }
  // Once these settings are present every path returns, so https_proxy and the like are not read,
  // even when the server is empty.
  if (sources.internet) {
    std::string server = windowsServer(sources.internet->server);
    if (server.empty() || bypassedOnWindows(sources.internet->bypass, host)) return true;
    return useAddress(server, "nas configurações de proxy do Windows", proxy, error);
  }
  if (!firstSet(sources.environment, {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}, value, name)) {
    return true;
  }
  std::string exclusions, exclusionsName;
  if (firstSet(sources.environment, {"no_proxy", "NO_PROXY"}, exclusions, exclusionsName) &&
      excludedByNoProxy(exclusions, host)) {
    return true;
  }
  // name is the variable that supplied the address, so the message points to the one to correct.
  return useAddress(value, "na variável " + name, proxy, error);
}

}  // namespace launcher
