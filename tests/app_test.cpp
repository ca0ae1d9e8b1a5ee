#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/window_layout.h"
#include "tests/test_util.h"

using testing_util::ScopedTempDir;

TEST(SettingsTest, DefaultsStandWithoutAFileAndTheFileOverridesThem) {
  ScopedTempDir dir;
  launcher::Settings settings = launcher::defaultSettings();
  std::string error;
  EXPECT_TRUE(launcher::loadSettings(dir.path(), settings, error));
  EXPECT_EQ(settings.port, 12001);
  EXPECT_EQ(settings.user, "user");
  EXPECT_EQ(settings.password, "lamp");
  EXPECT_EQ(settings.module, "rs_kelmo");

  testing_util::writeFile(dir / "launcher.conf",
                          "# comment\n\nhost = example.org  # trailing comment\n port=873\nuser = a\npassword = b c\n"
                          "module = m\n");
  EXPECT_TRUE(launcher::loadSettings(dir.path(), settings, error)) << error;
  EXPECT_EQ(settings.host, "example.org");
  EXPECT_EQ(settings.port, 873);
  EXPECT_EQ(settings.user, "a");
  EXPECT_EQ(settings.password, "b c");
  EXPECT_EQ(settings.module, "m");
}

TEST(SettingsTest, BadLinesNameTheFileAndLine) {
  ScopedTempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"port = 0\n", "linha 1: porta inválida"},
      {"\nport = 70000\n", "linha 2: porta inválida"},
      {"color = blue\n", "linha 1: chave desconhecida 'color'"},
      {"just words\n", "linha 1: falta '=' entre a chave e o valor"},
      {"host =\n", "linha 1: valor vazio para 'host'"},
  };
  for (const auto& [text, problem] : cases) {
    testing_util::writeFile(dir / "launcher.conf", text);
    launcher::Settings settings = launcher::defaultSettings();
    std::string error;
    EXPECT_FALSE(launcher::loadSettings(dir.path(), settings, error));
    EXPECT_EQ(error, "Erro em '" + (dir / "launcher.conf") + "', " + problem);
  }
}

TEST(WindowLayoutTest, CentersAndKeepsTheWindowOnScreen) {
  int x = 0, y = 0;
  launcher::centeredPosition(450, 240, 1920, 1080, x, y);
  EXPECT_EQ(x, 735);
  EXPECT_EQ(y, 420);
  launcher::centeredPosition(451, 241, 1000, 800, x, y);
  EXPECT_EQ(x, 500 - 225);
  EXPECT_EQ(y, 400 - 120);
  // Larger than the screen: right and bottom edges meet the screen's.
  launcher::centeredPosition(800, 700, 640, 480, x, y);
  EXPECT_EQ(x, -160);
  EXPECT_EQ(y, -220);
}
