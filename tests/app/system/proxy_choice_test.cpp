// Which proxy a connection takes: the setting, RSYNC_PROXY, the system's.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "app/system/proxy_choice.h"

namespace {

using Variables = std::map<std::string, std::string>;

struct Case {
  std::string setting;
  Variables environment;
  std::optional<launcher::InternetSettings> internet;
  std::string host;
  // "[user@]host:port", "" for no proxy, or a piece of the error.
  std::string expected;
};

std::string choice(const Case& c) {
  launcher::ProxySources sources;
  sources.environment = [&](const std::string& name) {
    auto found = c.environment.find(name);
    return found == c.environment.end() ? std::string() : found->second;
  };
  sources.internet = c.internet;
  rsync::ProxySettings proxy;
  proxy.host = "stale";
  std::string error;
  if (!launcher::chooseProxy(c.setting, c.host, sources, proxy, error)) return "erro: " + error;
  if (!proxy.enabled()) return "";
  return (proxy.user.empty() ? "" : proxy.user + "@") + proxy.host + ":" + std::to_string(proxy.port);
}

}  // namespace

TEST(ProxyChoiceTest, TakesTheSettingThenRsyncProxyThenTheSystemsProxyForTheHost) {
  const std::string host = "mirror.example.com";
  const Variables all = {{"RSYNC_PROXY", "rsync.proxy:2"}, {"https_proxy", "https.proxy:3"}};
  const Case cases[] = {
      {"none", all, std::nullopt, host, ""},
      {" NONE ", all, launcher::InternetSettings{"windows.proxy:9", ""}, host, ""},
      {"ana:x@setting.proxy:1", all, std::nullopt, host, "ana@setting.proxy:1"},
      {"", all, launcher::InternetSettings{"windows.proxy:9", ""}, host, "rsync.proxy:2"},
      {"", {{"RSYNC_PROXY", "rsync.proxy:2"}, {"no_proxy", "*"}}, std::nullopt, host, "rsync.proxy:2"},
      // Linux: the environment's, https before http, lower case first.
      {"",
       {{"https_proxy", "http://a.proxy:3/"}, {"HTTPS_PROXY", "b.proxy:4"}, {"http_proxy", "c.proxy:5"}},
       std::nullopt,
       host,
       "a.proxy:3"},
      {"", {{"HTTPS_PROXY", "b.proxy:4"}, {"http_proxy", "c.proxy:5"}}, std::nullopt, host, "b.proxy:4"},
      {"", {{"http_proxy", "c.proxy:5"}, {"HTTP_PROXY", "d.proxy:6"}}, std::nullopt, host, "c.proxy:5"},
      {"", {{"HTTP_PROXY", "d.proxy:6"}}, std::nullopt, host, "d.proxy:6"},
      {"", {}, std::nullopt, host, ""},
      // no_proxy.
      {"", {{"http_proxy", "p:1"}, {"no_proxy", "other.org, example.com"}}, std::nullopt, host, ""},
      {"", {{"http_proxy", "p:1"}, {"no_proxy", ".example.com"}}, std::nullopt, "example.com", ""},
      {"", {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, std::nullopt, "badexample.com", "p:1"},
      {"", {{"http_proxy", "p:1"}, {"NO_PROXY", "MIRROR.example.com:873"}}, std::nullopt, host, ""},
      {"", {{"http_proxy", "p:1"}, {"no_proxy", "*"}}, std::nullopt, host, ""},
      {"", {{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.1"}}, std::nullopt, "10.0.0.1", ""},
      {"", {{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.1"}}, std::nullopt, "10.0.0.10", "p:1"},
      {"", {{"http_proxy", "p:1"}, {"no_proxy", "0.1"}}, std::nullopt, "10.0.0.1", "p:1"},
      {"", {{"http_proxy", "p:1"}, {"no_proxy", "::1"}}, std::nullopt, "[::1]", ""},
      // Windows: its setting alone, never the Linux variables.
      {"", {{"https_proxy", "p:1"}}, launcher::InternetSettings{"corp.proxy:8080", ""}, host, "corp.proxy:8080"},
      {"", {{"https_proxy", "p:1"}}, launcher::InternetSettings{"", ""}, host, ""},
      {"", {}, launcher::InternetSettings{"http=h1:1;https=h2:2;ftp=h3:3", ""}, host, "h2:2"},
      {"", {}, launcher::InternetSettings{"ftp=h3:3; http=h1:1", ""}, host, "h1:1"},
      {"", {}, launcher::InternetSettings{"socks=h4:4", ""}, host, ""},
      {"", {}, launcher::InternetSettings{"h:1", "*.example.COM;<local>"}, host, ""},
      {"", {}, launcher::InternetSettings{"h:1", "*.example.com;<local>"}, "mirror", ""},
      {"", {}, launcher::InternetSettings{"h:1", "*.example.com;<local>"}, "mirror.example.org", "h:1"},
      {"", {}, launcher::InternetSettings{"h:1", "10.*"}, "10.1.2.3", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choice(c), c.expected) << "setting '" << c.setting << "', host " << c.host << ", first variable "
                                     << (c.environment.empty() ? "" : c.environment.begin()->first);
  }
}

TEST(ProxyChoiceTest, AnAddressThatIsNoProxySaysWhereItCameFromAndNeverShowsThePassword) {
  // Each value from each source; what is shown of it, never "Segr3do".
  const std::pair<std::string, std::string> values[] = {
      {"http://puser:Segr3do", "'http://***'"},
      {"puser:Segr3do", "'***'"},
      {"http://puser:Segr3do/", "'http://***'"},
      {"http://puser:p@Segr3do", "'http://***'"},
      {"http://puser:Segr3do@proxy.local", "'http://***'"},
      {"puser:Segr3do@:3128", "':3128'"},
      {"http://puser:Segr3do@proxy.local:70000", "'http://proxy.local:70000'"},
      {"https://puser:Segr3do@proxy.local:1", "'https://proxy.local:1'"},
      {"puser:Segr3do%zz@proxy.local:1", "'proxy.local:1'"},
      {"http://puser:Segr3do@prox/y:1", "'http://***'"},
      {"Segr3do!:x", "'***'"},
      {"proxy.local", "'proxy.local'"},
  };
  // Where a value is put: the setting, a variable, or Windows's server after a prefix.
  struct Source {
    const char* variable;
    std::optional<std::string> windowsPrefix;
    std::string where;
  };
  const Source sources[] = {
      {nullptr, std::nullopt, "(na configuração 'proxy')"},
      {"RSYNC_PROXY", std::nullopt, "(na variável RSYNC_PROXY)"},
      {"https_proxy", std::nullopt, "(na variável https_proxy)"},
      {"HTTP_PROXY", std::nullopt, "(na variável HTTP_PROXY)"},
      {nullptr, "", "(nas configurações de proxy do Windows)"},
      {nullptr, "https=", "(nas configurações de proxy do Windows)"},
  };
  for (const Source& source : sources) {
    for (const auto& [value, shown] : values) {
      Case c{"", {}, std::nullopt, "h", ""};
      if (source.windowsPrefix) {
        c.internet = launcher::InternetSettings{*source.windowsPrefix + value, ""};
      } else if (source.variable != nullptr) {
        c.environment[source.variable] = value;
      } else {
        c.setting = value;
      }
      std::string said = choice(c);
      EXPECT_TRUE(said.starts_with("erro: O endereço do proxy " + shown + " não serve: ")) << value << ": " << said;
      EXPECT_TRUE(said.ends_with(source.where)) << said;
      EXPECT_EQ(said.find("Segr3do"), std::string::npos) << said;
    }
  }
  // Without an '@', what reads as a port may be a password.
  EXPECT_NE(choice({"http://puser:Segr3do", {}, std::nullopt, "h", ""}).find("usuário:senha@host:porta"),
            std::string::npos);
}
