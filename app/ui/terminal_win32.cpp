#include <windows.h>

#include "app/ui/terminal.h"
#include "rsync/base/utf16.h"

namespace launcher {

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void writeToConsole(const std::string& text, bool toError) {
  HANDLE out = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  // A program without a console of its own, started from a command prompt:
  // its handles are not set, but it may write to the prompt's console.
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out =
        CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  std::wstring wide;
  rsync::utf8ToUtf16(text, wide);
  DWORD mode = 0, written = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    MessageBoxW(nullptr, wide.c_str(), L"Launcher", toError ? MB_ICONERROR : MB_ICONINFORMATION);
  } else if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    // A pipe or a file: the bytes as they are.
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

bool confirmWithoutWindow(const std::string& caption, const std::string& question) {
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return true;
  std::wstring wideCaption, wideQuestion;
  rsync::utf8ToUtf16(caption, wideCaption);
  rsync::utf8ToUtf16(question, wideQuestion);
  return MessageBoxW(nullptr, wideQuestion.c_str(), wideCaption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace launcher
