// What the library shows the outside: exactly its entry points and resources, the libraries
// it needs, its version resource and its string table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "ModuleTestSupport.h"
#include "platform/Module.h"
#include "platform/StringTable.h"

// The test program's own string table, for LoadStringW on the executable.
MAV_DEFINE_STRING_TABLE(1033, {1, u"one"}, {7, u"seven"});

namespace {

using namespace mav::test;

// Runs the command through the shell and gathers its standard output until end of file. If popen
// fails the result is an empty string with no failure of its own, so callers rely on their own
// checks to fail on missing text.
std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  // pclose also waits for the command to end; a tool that is missing or exits with an error gives
  // a nonzero status and fails the test here.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

TEST(ModuleExports, OnlyTheEntryPointsAreExported) {
  // "nm -D --defined-only" lines: address, type letter, name.
  std::istringstream lines(CommandOutput("nm -D --defined-only '" MAV_MODULE_LIBRARY "'"));
  std::set<std::string> functions;
  std::set<std::string> data;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // A line with fewer than three fields leaves name empty and is passed over.
    if (name.empty()) continue;
    (type == "T" ? functions : data).insert(name + " " + type);
  }
  // Comparing whole sets makes an extra function fail as surely as a missing one.
  EXPECT_EQ(functions, (std::set<std::string>{"DllCanUnloadNow T", "DllGetClassObject T", "DllInstall T",
                                              "DllRegisterServer T", "DllUnregisterServer T"}));
  // The streamed operand is evaluated only when the check fails, so begin() is not dereferenced on
  // an empty set.
  EXPECT_TRUE(data.empty()) << *data.begin();  // the resources are announced, not exported
}

TEST(ModuleExports, TheLibraryNeedsTheApplicationContextAndThePlatformLayer) {
  std::string dynamic = CommandOutput("readelf -d '" MAV_MODULE_LIBRARY "'");
  // The text must match readelf's column spacing exactly. The closing bracket is left out so that
  // a version suffix after .so still matches.
  EXPECT_NE(dynamic.find("(NEEDED)             Shared library: [libMavAppContext.so"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("(NEEDED)             Shared library: [libMavPlatform.so"), std::string::npos) << dynamic;
}

// Any address inside the library would identify it; an entry point is used because dlsym can find
// it. The dlopen handle itself is not what the platform functions are given.
HMODULE ModuleHandle() { return mav::platform::ModuleFromAddress(dlsym(TheModule().handle, "DllGetClassObject")); }

TEST(ModuleExports, TheVersionResourceNamesTheModule) {
  const MAV_VERSION_RESOURCE* version = mav::platform::GetVersionResource(ModuleHandle());
  ASSERT_NE(version, nullptr);
  // Each DWORD packs two 16-bit parts, high part first: 7 and 4 give 0x00070004, and 93 and 0 give
  // 0x005D0000, together 7.4.93.0.
  EXPECT_EQ(version->fixed.dwFileVersionMS, (7u << 16) | 4u);
  EXPECT_EQ(version->fixed.dwFileVersionLS, 93u << 16);
  EXPECT_EQ(version->fixed.dwProductVersionMS, (7u << 16) | 4u);
  EXPECT_EQ(version->fixed.dwProductVersionLS, 93u << 16);
  EXPECT_EQ(std::u16string(version->productVersion), u"7.4.93");
  EXPECT_EQ(std::u16string(version->fileDescription), u"MavStorageMgr Module");
  EXPECT_EQ(std::u16string(version->internalName), u"MavStorageMgr.dll");
  EXPECT_EQ(std::u16string(version->originalFilename), u"MavStorageMgr.dll");
}

TEST(ModuleExports, TheStringTableHoldsTheModulesName) {
  HMODULE module = ModuleHandle();
  const MAV_STRING_TABLE* table = mav::platform::GetStringTable(module);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->language, 1033);

  WCHAR text[64];
  // The count returned leaves out the terminator.
  EXPECT_EQ(LoadStringW(module, 100, text, 64), 13);
  EXPECT_EQ(std::u16string(text), u"MavStorageMgr");
  // Cut to the buffer, always terminated.
  EXPECT_EQ(LoadStringW(module, 100, text, 4), 3);
  EXPECT_EQ(std::u16string(text), u"Mav");
  // A buffer of one character has room for the terminator alone, so the result is 0 although the
  // string exists.
  EXPECT_EQ(LoadStringW(module, 100, text, 1), 0);
  EXPECT_EQ(text[0], u'\0');
  // With no buffer size the table's own text is handed out.
  const WCHAR* own = nullptr;
  // With size 0 the buffer argument is taken as the place to store a pointer, hence the address of
  // own and the cast.
  EXPECT_EQ(LoadStringW(module, 100, reinterpret_cast<LPWSTR>(&own), 0), 13);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(std::u16string(own), u"MavStorageMgr");

  // Clearing the error first keeps a code left by an earlier call from satisfying the check.
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module, 101, text, 64), 0) << "101 is no string";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module, 100, nullptr, 64), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module, 100, text, -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ModuleExports, EachModuleHasItsOwnStringTable) {
  WCHAR text[16];
  // A null module means the executable, whose table at the top of this file holds only 1 and 7.
  EXPECT_EQ(LoadStringW(nullptr, 7, text, 16), 5);
  EXPECT_EQ(std::u16string(text), u"seven");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 100, text, 16), 0) << "the module's entry is not the executable's";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The platform layer has none: a library's dependency does not lend it its table.
  HMODULE platform = mav::platform::ModuleFromAddress(reinterpret_cast<const void*>(&LoadStringW));
  ASSERT_NE(platform, nullptr);
  SetLastError(0);
  EXPECT_EQ(LoadStringW(platform, 7, text, 16), 0);
  // A module without a table reports a missing type, while a table without the requested id
  // reports a missing name.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(mav::platform::GetStringTable(platform), nullptr);
}

}  // namespace
