// The settings file in the reserved folder: defaults, overrides and the
// lines it refuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/system/proxy_choice.h"
#include "app/update/settings.h"
#include "tests/support/signed_fixture.h"
#include "tests/support/test_identity.h"
#include "tests/support/test_util.h"

using testing_util::ScopedTempDir;

namespace {

const std::string kSettingsFile = ".morvenly/launcher.conf";

// A studio's identity, unlike the tests' daemons'.
launcher::Identity studioIdentity() {
  launcher::Identity identity = testing_util::testIdentity();
  identity.host = "updates.estrela.example, mirror.estrela.example:2000";
  identity.port = 8873;
  identity.module = "estrela";
  identity.user = "studio";
  identity.password = "s3nha";
  identity.publicKeyHex = testing_util::kFixturePublicKey;
  return identity;
}

}  // namespace

TEST(SettingsTest, TheIdentitysValuesStandWithoutAFileAndTheFileOverridesThem) {
  ScopedTempDir dir;
  // A file at the folder's root is the module's, not the settings.
  testing_util::writeFile(dir / "launcher.conf", "port = 1\n");
  launcher::Settings settings = launcher::settingsFor(studioIdentity());
  std::string error;
  EXPECT_TRUE(launcher::loadSettings(dir.path(), settings, error)) << error;
  EXPECT_EQ(settings.host, "updates.estrela.example, mirror.estrela.example:2000");
  EXPECT_EQ(settings.port, 8873);
  EXPECT_EQ(settings.user, "studio");
  EXPECT_EQ(settings.password, "s3nha");
  EXPECT_EQ(settings.module, "estrela");
  signing::PublicKey key;
  ASSERT_TRUE(signing::parsePublicKey(testing_util::kFixturePublicKey, key));
  EXPECT_EQ(settings.publisherKey, key);
  // A key that does not read still asks for signed content, and accepts none.
  launcher::Identity badKey = studioIdentity();
  badKey.publicKeyHex = "04zz";
  ASSERT_TRUE(launcher::settingsFor(badKey).publisherKey.has_value());
  EXPECT_EQ(*launcher::settingsFor(badKey).publisherKey, signing::PublicKey{});
  EXPECT_FALSE(launcher::settingsFor(testing_util::testIdentity()).publisherKey.has_value());

  testing_util::makeDirectories(dir / ".morvenly");
  testing_util::writeFile(dir / kSettingsFile,
                          "# comment\n\nhost = example.org  # trailing comment\n port=873\nuser = a\npassword = b c\n"
                          "module = m\nprotocol = 29\nnegotiate = no\ncompress = zlib\ntls_ca = studio-ca.pem\n"
                          "proxy = http://ana:s3nha@proxy.example:3128/\n");
  testing_util::writeFile(dir / ".morvenly/studio-ca.pem", "-----BEGIN CERTIFICATE-----\n");
  EXPECT_TRUE(launcher::loadSettings(dir.path(), settings, error)) << error;
  EXPECT_EQ(settings.host, "example.org");
  EXPECT_EQ(settings.port, 873);
  EXPECT_EQ(settings.user, "a");
  EXPECT_EQ(settings.password, "b c");
  EXPECT_EQ(settings.module, "m");
  EXPECT_EQ(settings.protocolVersion, 29);
  EXPECT_FALSE(settings.negotiate);
  EXPECT_EQ(settings.compression, rsync::Compression::kZlib);
  EXPECT_EQ(settings.tlsCaPem, "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(settings.proxy, "http://ana:s3nha@proxy.example:3128/");
  testing_util::writeFile(dir / kSettingsFile, "proxy = None\n");
  EXPECT_TRUE(launcher::loadSettings(dir.path(), settings, error)) << error;
}

TEST(SettingsTest, BadLinesNameTheFileAndLine) {
  ScopedTempDir dir;
  testing_util::makeDirectories(dir / ".morvenly");
  const std::pair<std::string, std::string> cases[] = {
      {"port = 0\n", "linha 1: porta inválida"},
      {"\nport = 70000\n", "linha 2: porta inválida"},
      {"color = blue\n", "linha 1: chave desconhecida 'color'"},
      {"just words\n", "linha 1: falta '=' entre a chave e o valor"},
      {"host =\n", "linha 1: valor vazio para 'host'"},
      {"# mirrors\nhost = a.example, b.example:x\n", "linha 2: o servidor 2 da lista é inválido"},
      {"bwlimit = -1\n", "linha 1: limite de banda inválido"},
      {"bwlimit = 10k\n", "linha 1: limite de banda inválido"},
      {"protocol = 31\n", "linha 1: versão de protocolo inválida (29 ou 30)"},
      {"negotiate = maybe\n", "linha 1: valor inválido para 'negotiate' (yes ou no)"},
      {"compress = zlibx\n", "linha 1: compressão inválida (zstd, lz4, zlib ou no)"},
      {"tls_ca = ../../etc/ca.pem\n", "linha 1: 'tls_ca' deve ser o nome de um arquivo da pasta .morvenly"},
      {"tls_ca = ..\n", "linha 1: 'tls_ca' deve ser o nome de um arquivo da pasta .morvenly"},
      {"proxy = ana@proxy.example\n",
       "linha 1: O endereço do proxy 'proxy.example' não serve: falta a porta (host:porta)"},
      // A comment after a blank is one; no hint then.
      {"proxy = proxy.example # the office's\n",
       "linha 1: O endereço do proxy 'proxy.example' não serve: falta a porta (host:porta)"},
      {"password = \"a#b\n", "linha 1: falta fechar as aspas do valor"},
      {"password = \"a\" b\n", "linha 1: há texto depois das aspas que fecham o valor"},
      {"http://ana:s3nha=x@proxy.example:3128\n", "linha 1: chave desconhecida"},
  };
  for (const auto& [text, problem] : cases) {
    testing_util::writeFile(dir / kSettingsFile, text);
    launcher::Settings settings = launcher::settingsFor(testing_util::testIdentity());
    std::string error;
    EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error));
    EXPECT_EQ(error, "Erro em '" + (dir / kSettingsFile) + "', " + problem);
  }
}

TEST(SettingsTest, AProxyValueThatDoesNotServeNeverShowsThePasswordAndOneCutByACommentSaysSo) {
  ScopedTempDir dir;
  testing_util::makeDirectories(dir / ".morvenly");
  const std::string cut =
      "; um '#' começa um comentário, e o resto da linha não foi lido: escreva o valor entre aspas "
      "(\"...\") ou o '#' como %23";
  // The line, and what follows "linha 1: " in the error.
  const std::pair<std::string, std::string> cases[] = {
      {"proxy = http://puser:Segr3do#x@proxy.example:3128",
       "O endereço do proxy 'http://***' não serve: a porta deve ser um número de 1 a 65535 (com login: "
       "usuário:senha@host:porta)" +
           cut},
      {"proxy = puser:Segr3do#x@proxy.example:3128",
       "O endereço do proxy '***' não serve: a porta deve ser um número de 1 a 65535 (com login: "
       "usuário:senha@host:porta)" +
           cut},
      {"proxy = http://puser:p@Segr3do#x@proxy.example:3128",
       "O endereço do proxy 'http://***' não serve: falta a porta (host:porta)" + cut},
      {"proxy = http://puser:Segr3do",
       "O endereço do proxy 'http://***' não serve: a porta deve ser um número de 1 "
       "a 65535 (com login: usuário:senha@host:porta)"},
      {"proxy = \"puser:Segr3do\"",
       "O endereço do proxy '***' não serve: a porta deve ser um número de 1 a 65535 (com login: "
       "usuário:senha@host:porta)"},
      {"proxy = puser:Segr3do@proxy.example", "O endereço do proxy '***' não serve: falta a porta (host:porta)"},
      {"proxy = http://puser:Segr3do@:3128", "O endereço do proxy 'http://:3128' não serve: falta o host"},
      {"proxy = puser:Segr3do@proxy.example:0",
       "O endereço do proxy 'proxy.example:0' não serve: a porta deve ser um número de 1 a 65535"},
      {"proxy = socks5://puser:Segr3do@proxy.example:1080",
       "O endereço do proxy 'socks5://proxy.example:1080' não serve: só proxies HTTP (http://) são aceitos"},
      {"proxy = Segr3do!?:x",
       "O endereço do proxy '***' não serve: a porta deve ser um número de 1 a 65535 (com "
       "login: usuário:senha@host:porta)"},
  };
  for (const auto& [line, said] : cases) {
    testing_util::writeFile(dir / kSettingsFile, line + "\n");
    launcher::Settings settings = launcher::settingsFor(testing_util::testIdentity());
    std::string error;
    EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error)) << line;
    EXPECT_EQ(error, "Erro em '" + (dir / kSettingsFile) + "', linha 1: " + said) << line;
    EXPECT_EQ(error.find("Segr3do"), std::string::npos) << error;
  }
}

TEST(SettingsTest, AHashInAValueIsWrittenAsTheGuideSays) {
  ScopedTempDir dir;
  testing_util::makeDirectories(dir / ".morvenly");
  const std::string lines[] = {
      "proxy = http://puser:S3%23cret@proxy.example:3128/  # the office's",
      "proxy = \"http://puser:S3#cret@proxy.example:3128\" # the office's",
  };
  for (const std::string& line : lines) {
    testing_util::writeFile(dir / kSettingsFile, line + "\npassword = \" b#c \"\n");
    launcher::Settings settings = launcher::settingsFor(testing_util::testIdentity());
    std::string error;
    ASSERT_TRUE(launcher::loadSettings(dir.path(), settings, error)) << line << ": " << error;
    EXPECT_EQ(settings.password, " b#c ");
    rsync::ProxySettings proxy;
    ASSERT_TRUE(launcher::chooseProxy(settings.proxy, "mirror.example", launcher::ProxySources{}, proxy, error))
        << error;
    EXPECT_EQ(proxy.host, "proxy.example");
    EXPECT_EQ(proxy.port, 3128);
    EXPECT_EQ(proxy.user, "puser");
    EXPECT_EQ(proxy.password, "S3#cret") << line;
  }
}

TEST(SettingsTest, ACaFileThatCannotBeReadIsNamed) {
  ScopedTempDir dir;
  testing_util::makeDirectories(dir / ".morvenly");
  testing_util::writeFile(dir / kSettingsFile, "tls_ca = missing.pem\n");
  launcher::Settings settings = launcher::settingsFor(testing_util::testIdentity());
  std::string error;
  EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error));
  EXPECT_EQ(error.rfind("Não foi possível ler o certificado '" + (dir / ".morvenly/missing.pem") + "' (tls_ca): ", 0),
            0u)
      << error;
}

TEST(SettingsTest, ALinkOrAFolderInPlaceOfTheFileIsNotRead) {
  ScopedTempDir dir, elsewhere;
  testing_util::makeDirectories(dir / ".morvenly");
  testing_util::writeFile(elsewhere / "other.conf", "host = evil.example\n");
  launcher::Settings settings = launcher::settingsFor(testing_util::testIdentity());
  std::string error;
  // Windows makes links only with a privilege that a player may not have.
  if (testing_util::makeSymlink(elsewhere / "other.conf", dir / kSettingsFile)) {
    EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error));
    EXPECT_EQ(error.rfind("Não foi possível ler '" + (dir / kSettingsFile) + "': ", 0), 0u) << error;
    EXPECT_EQ(settings.host, launcher::settingsFor(testing_util::testIdentity()).host);
    testing_util::removeFile(dir / kSettingsFile);
  }
  testing_util::makeDirectories(dir / kSettingsFile);
  EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error));
}
