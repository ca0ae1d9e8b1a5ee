// The Win32 window when its dialog cannot be made: this test program has
// no dialog 105 in its resources, as a damaged Launcher.exe would not.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "app/ui/user_interface.h"

namespace {

std::wstring textOf(HWND window) {
  wchar_t text[1024] = L"";
  GetWindowTextW(window, text, 1024);
  return text;
}

// The message box's text, read and closed from another thread while
// createWindowInterface waits for the player.
std::wstring answerBox(const wchar_t* caption) {
  for (int tries = 0; tries < 3000; ++tries) {
    HWND box = FindWindowW(L"#32770", caption);
    if (box != nullptr && IsWindowVisible(box)) {
      std::wstring text;
      for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[16];
        GetClassNameW(child, kind, 16);
        if (lstrcmpiW(kind, L"Static") == 0) text += textOf(child);
      }
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    Sleep(20);
  }
  return L"";
}

TEST(WindowWin32Test, ADialogThatCannotBeMadeIsExplainedInABoxAndLeavesNoWindow) {
  ASSERT_EQ(CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(105), nullptr, nullptr, 0), nullptr);
  std::wstring code = L"(código " + std::to_wstring(GetLastError()) + L")";

  std::wstring shown;
  std::thread player([&] { shown = answerBox(L"Launcher de teste"); });
  std::unique_ptr<launcher::UserInterface> ui = launcher::createWindowInterface(nullptr, nullptr, "Launcher de teste");
  player.join();
  EXPECT_EQ(ui, nullptr);
  EXPECT_TRUE(shown.starts_with(L"Não foi possível abrir a janela do Launcher " + code + L".")) << shown;
  // What follows, and where to look when the game does not open.
  EXPECT_NE(shown.find(L"sem mostrar o andamento"), std::wstring::npos) << shown;
  EXPECT_NE(shown.find(L"launcher.log, na pasta .morvenly"), std::wstring::npos) << shown;
}

}  // namespace
