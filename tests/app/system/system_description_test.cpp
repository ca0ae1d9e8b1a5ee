// The system's line in the support log.
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>

#include <fstream>
#endif

#include "app/system/system_description.h"

TEST(SystemDescriptionTest, NamesTheSystemOnOneLine) {
  std::string description = launcher::systemDescription();
  EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << description;
#ifdef _WIN32
  EXPECT_TRUE(description.starts_with("Windows ")) << description;
  // The real version, never the "?" of a failed query.
  EXPECT_EQ(description.find('?'), std::string::npos) << description;
  bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  EXPECT_EQ(description.find(" (Wine ") != std::string::npos, underWine) << description;
#else
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_TRUE(description.starts_with(std::string("Linux ") + names.release + " " + names.machine)) << description;
  // The distribution's name follows when the system says it.
  EXPECT_EQ(description.ends_with(")"), std::ifstream("/etc/os-release").good()) << description;
#endif
}
