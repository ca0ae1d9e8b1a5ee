// The launcher's entry in the desktop's menu (Linux).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/system/menu_entry.h"
#include "tests/support/test_util.h"

using launcher::MenuEntry;
using testing_util::ScopedTempDir;

namespace {

// Sets an environment variable (nullopt: unsets it) for the life of the
// object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// desktop-file-validate's output for the file and whether it passed; no
// verdict where the tool is missing.
std::optional<std::pair<bool, std::string>> validate(const std::string& path) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) return std::nullopt;
  std::string command = "desktop-file-validate '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::make_pair(false, std::string("popen failed"));
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  return std::make_pair(WIFEXITED(status) && WEXITSTATUS(status) == 0, output);
}

// No error, no warning, no hint.
void expectValid(const std::string& path) {
  auto verdict = validate(path);
  if (!verdict) {
    std::fprintf(stderr, "desktop-file-validate is not installed: %s not validated\n", path.c_str());
    return;
  }
  EXPECT_TRUE(verdict->first) << verdict->second;
  EXPECT_EQ(verdict->second, "");
}

std::string lineWith(const std::string& text, const std::string& key) {
  size_t start = text.find("\n" + key + "=");
  if (start == std::string::npos) return "";
  start += 1;
  return text.substr(start, text.find('\n', start) - start);
}

class MenuEntryTest : public ::testing::Test {
 protected:
  MenuEntry entry(const std::string& folder) {
    return MenuEntry{"kelmo", "Launcher do Kelmo", folder + "/Launcher", folder, "PNG bytes"};
  }
  std::string desktopFile(const std::string& id = "kelmo") const {
    return dataHome / ("applications/" + id + ".desktop");
  }
  std::string iconFile(const std::string& id = "kelmo") const {
    return dataHome / ("icons/hicolor/256x256/apps/" + id + ".png");
  }

  ScopedTempDir dataHome;
  ScopedEnv xdgDataHome{"XDG_DATA_HOME", dataHome.path()};
};

}  // namespace

TEST_F(MenuEntryTest, AddToMenuWritesTheEntryAndTheIconUnderTheDataHome) {
  std::string error;
  ASSERT_TRUE(launcher::addToMenu(entry("/opt/jogos/kelmo"), error)) << error;

  std::string text = testing_util::readFile(desktopFile());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_EQ(lineWith(text, "Name"), "Name=Launcher do Kelmo");
  EXPECT_EQ(lineWith(text, "Exec"), "Exec=\"/opt/jogos/kelmo/Launcher\"");
  EXPECT_EQ(lineWith(text, "Path"), "Path=/opt/jogos/kelmo");
  EXPECT_EQ(lineWith(text, "Icon"), "Icon=kelmo");
  EXPECT_EQ(lineWith(text, "Type"), "Type=Application");
  EXPECT_EQ(testing_util::readFile(iconFile()), "PNG bytes");
  expectValid(desktopFile());
}

TEST_F(MenuEntryTest, AddToMenuQuotesTheProgramsPathAsDesktopEntriesRequire) {
  // The folder as it is on disk, and Exec and Path as the file holds them:
  // quoted, '"' '`' '$' '\' escaped inside the quotes, '%' doubled, and
  // then every backslash doubled by the value's own escaping.
  struct Case {
    std::string folder, exec, path;
  };
  const std::vector<Case> cases = {
      {"/home/ana/Meus Jogos", R"("/home/ana/Meus Jogos/Launcher")", "/home/ana/Meus Jogos"},
      {R"(/jogos/"o melhor")", R"("/jogos/\\"o melhor\\"/Launcher")", R"(/jogos/"o melhor")"},
      {"/jogos/$HOME", R"("/jogos/\\$HOME/Launcher")", "/jogos/$HOME"},
      {"/jogos/`id`", R"("/jogos/\\`id\\`/Launcher")", "/jogos/`id`"},
      {R"(/jogos/a\b)", R"("/jogos/a\\\\b/Launcher")", R"(/jogos/a\\b)"},
      {"/jogos/100%", R"("/jogos/100%%/Launcher")", "/jogos/100%"},
      {"/jogos/ação; 'aspas' & <mais>", R"("/jogos/ação; 'aspas' & <mais>/Launcher")", "/jogos/ação; 'aspas' & <mais>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string error;
    ASSERT_TRUE(launcher::addToMenu(entry(c.folder), error)) << error;
    std::string text = testing_util::readFile(desktopFile());
    EXPECT_EQ(lineWith(text, "Exec"), "Exec=" + c.exec);
    EXPECT_EQ(lineWith(text, "Path"), "Path=" + c.path);
    expectValid(desktopFile());
  }
}

TEST_F(MenuEntryTest, AddToMenuReplacesAnEarlierEntryWhole) {
  std::string error;
  ASSERT_TRUE(launcher::addToMenu(entry("/uma/pasta/bem/mais/longa/que/a/outra"), error)) << error;
  ASSERT_TRUE(launcher::addToMenu(entry("/outra"), error)) << error;
  EXPECT_EQ(testing_util::readFile(desktopFile()), launcher::desktopEntryText(entry("/outra")));
  // Nothing left beside the entry but the entry.
  EXPECT_FALSE(testing_util::exists(dataHome / "applications/.kelmo.desktop.new"));
}

TEST_F(MenuEntryTest, RemoveFromMenuTakesAwayTheEntryAndTheIconOnly) {
  std::string error;
  ASSERT_TRUE(launcher::addToMenu(entry("/opt/jogos/kelmo"), error)) << error;
  testing_util::writeFile(dataHome / "applications/outro.desktop", "[Desktop Entry]\n");
  testing_util::writeFile(dataHome / "icons/hicolor/256x256/apps/outro.png", "png");

  ASSERT_TRUE(launcher::removeFromMenu("kelmo", error)) << error;
  EXPECT_FALSE(testing_util::exists(desktopFile()));
  EXPECT_FALSE(testing_util::exists(iconFile()));
  EXPECT_TRUE(testing_util::exists(desktopFile("outro")));
  EXPECT_TRUE(testing_util::exists(iconFile("outro")));
  // Once more, with nothing there: nothing to do is not a failure.
  EXPECT_TRUE(launcher::removeFromMenu("kelmo", error)) << error;
}

TEST_F(MenuEntryTest, AddToMenuFailsNamingThePathItCouldNotMake) {
  // A file where the applications folder should be.
  testing_util::writeFile(dataHome / "applications", "not a folder");
  std::string error;
  EXPECT_FALSE(launcher::addToMenu(entry("/opt/jogos/kelmo"), error));
  EXPECT_NE(error.find("Não foi possível pôr o jogo no menu: "), std::string::npos) << error;
  EXPECT_NE(error.find(dataHome / "applications"), std::string::npos) << error;
}

TEST_F(MenuEntryTest, AddToMenuRefusesAProgramWithoutAnAbsolutePath) {
  for (const std::string& program : {std::string(), std::string("Launcher")}) {
    MenuEntry unknown = entry("/opt/jogos/kelmo");
    unknown.program = program;
    std::string error;
    EXPECT_FALSE(launcher::addToMenu(unknown, error)) << program;
    EXPECT_NE(error.find("onde o programa está"), std::string::npos) << error;
  }
  EXPECT_FALSE(testing_util::exists(desktopFile()));
}

TEST(MenuEntryDataHomeTest, IsXdgDataHomeWhenAbsoluteElseTheHomesLocalShare) {
  struct Case {
    std::optional<std::string> xdgDataHome;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/dados/ana", "/dados/ana"},
      {std::nullopt, "/home/ana/.local/share"},
      {"", "/home/ana/.local/share"},
      {"relativa/dados", "/home/ana/.local/share"},
  };
  ScopedEnv home("HOME", "/home/ana");
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
    EXPECT_EQ(launcher::userDataHome(), c.expected) << c.xdgDataHome.value_or("(unset)");
  }
}

TEST(MenuEntryIconTest, BuiltInIconIsA256By256Png) {
  std::string_view png = launcher::builtInIconPng();
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // The header chunk's width and height, big-endian.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string_view("\0\0\1\0\0\0\1\0", 8));
}

TEST(MenuEntryForThisProgramTest, NamesTheRunningProgramItsFolderAndTheBuiltInIcon) {
  launcher::Identity identity;
  identity.id = "estrela";
  identity.title = "Estrela";
  MenuEntry entry = launcher::menuEntryForThisProgram(identity);
  EXPECT_EQ(entry.id, "estrela");
  EXPECT_EQ(entry.title, "Estrela");
  EXPECT_EQ(entry.program.rfind('/'), entry.folder.size()) << entry.program;
  EXPECT_EQ(entry.program.substr(entry.folder.size()), "/menu_entry_test");
  EXPECT_TRUE(testing_util::isDirectory(entry.folder));
  EXPECT_EQ(entry.iconPng, launcher::builtInIconPng());
}
