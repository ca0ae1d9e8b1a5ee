// A stand-in for the game in the Win32 launcher tests: writes
// "game-started.txt" into its current folder; with the argument "wait" it
// then runs until it is ended.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  HANDLE file =
      CreateFileW(L"game-started.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, "started\n", 8, &written, nullptr);
  CloseHandle(file);
  if (argc > 1 && std::strcmp(argv[1], "wait") == 0) Sleep(INFINITE);
  return 0;
}
