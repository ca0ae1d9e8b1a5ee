// Launcher.exe's version resource, read back as Explorer reads it, and its
// manifest's execution level: what the build's settings say.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "rsync/fs/wide_path_win32.h"

namespace {

// Checks the built launcher's resources without running it. One test reads the version block into
// a buffer and compares its numbers and strings with the build's macros; the other maps the
// program as data and searches its manifest for the execution level. Both open the path in
// program, and wide turns narrow text into the wide strings that the Windows calls take and
// return.
std::wstring wide(const std::string& text) {
  std::wstring result;
  rsync::toWide(text, result);
  return result;
}

// Wine shows the Linux root as drive Z:, so /out/Launcher.exe is opened as Z:/out/Launcher.exe.
const std::wstring program = wide(std::string("Z:") + LAUNCHER_BINARY);

TEST(VersionResourceTest, TheProgramCarriesTheBuildsVersionAndNames) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

  // The pointers that VerQueryValueW gives point into info, so info must outlive them and nothing
  // is freed.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first: version 2.5.7 gives 0x00020005 here and 0x00070000 below.
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(LAUNCHER_VERSION_MINOR, LAUNCHER_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, LAUNCHER_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // Portuguese (Brazil), Unicode: the one translation.
  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Bytes, not entries: one pair of WORDs. A second translation would make it 8.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0416);
  EXPECT_EQ(translation[1], 1200);

  const std::pair<const wchar_t*, std::string> expected[] = {
      {L"ProductName", LAUNCHER_TITLE},     {L"FileDescription", LAUNCHER_TITLE},
      {L"CompanyName", LAUNCHER_PUBLISHER}, {L"ProductVersion", LAUNCHER_VERSION},
      {L"FileVersion", LAUNCHER_VERSION},   {L"OriginalFilename", "Launcher.exe"},
      {L"InternalName", LAUNCHER_ID},
  };
  for (const auto& [name, value] : expected) {
    // The block is named after the pair checked above, in hex: 0x0416, then 1200 as 04B0.
    std::wstring key = std::wstring(L"\\StringFileInfo\\041604B0\\") + name;
    wchar_t* text = nullptr;
    EXPECT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) << value;
    // A name that is not found leaves text null and compares as empty, so the loop still reports
    // the other names.
    EXPECT_EQ(text != nullptr && length > 0 ? std::wstring(text) : L"", wide(value)) << value;
  }
}

// Wine runs every program elevated, so only the manifest can say it.
TEST(VersionResourceTest, TheProgramAsksForTheRightsTheBuildSets) {
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  // Copied before FreeLibrary, which unmaps the bytes, and by size, as a resource has no
  // terminating null.
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                       SizeofResource(module, found));
  FreeLibrary(module);
  const std::string level = LAUNCHER_ELEVATE ? "requireAdministrator" : "asInvoker";
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>"), std::string::npos)
      << manifest;
}

}  // namespace
