/*
 * Checks how an address or a null handle leads to a loaded module, and from there to a file path
 * and a version resource. The tests take addresses from the program, from its libraries and from
 * the stack, turn them into handles with ModuleFromAddress, and hand those to GetModuleFileNameW
 * or GetVersionResource. A null handle stands for the running program. Failing calls are checked
 * by return value and by GetLastError, so the last error is cleared before the first call of such
 * a group.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/FileTime.h"
#include "platform/Module.h"
#include "support/TestSupport.h"

// The version resource of the platform_tests program. Only this file of the program may
// define one.
MAV_DEFINE_VERSION_RESOURCE(7, 4, 93, 2, u"Platform tests", u"7.4.93", u"platform_tests", u"platform_tests");

namespace {

using mav::platform::GetVersionResource;
using mav::platform::ModuleFromAddress;

std::u16string ModulePath(HMODULE module) {
  // 4096 units leave ample room, so the returned length is the whole path without its terminator.
  // On failure the length is 0 and the result is an empty string.
  char16_t buffer[4096];
  DWORD length = GetModuleFileNameW(module, buffer, 4096);
  return std::u16string(buffer, length);
}

// One data object and one function, so that both kinds of address in the program can be looked up.
int g_programData = 0;
void ProgramFunction() {}

TEST(ModuleTest, TheNullModuleIsTheTestProgram) {
  // The link /proc/self/exe gives the expected path independently of the code under test.
  const std::u16string expected = mav::test::U16(std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(ModulePath(nullptr), expected);
  EXPECT_EQ(std::filesystem::path(mav::test::U8(expected)).filename(), "platform_tests");

  // The program's own addresses give the same module, which names the same file.
  HMODULE program = ModuleFromAddress(reinterpret_cast<const void*>(&ProgramFunction));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(ModuleFromAddress(&g_programData), program);
  EXPECT_EQ(ModulePath(program), expected);
}

TEST(ModuleTest, ALibraryIsNamedByItsLoadedFile) {
  HMODULE platform = ModuleFromAddress(reinterpret_cast<const void*>(&CoFileTimeNow));
  ASSERT_NE(platform, nullptr);
  EXPECT_NE(platform, ModuleFromAddress(reinterpret_cast<const void*>(&ProgramFunction)));
  std::string path = mav::test::U8(ModulePath(platform));
  // The path is searched for the name, not compared whole, because the folder depends on where the
  // library was built.
  EXPECT_NE(path.find("libMavPlatform.so"), std::string::npos) << path;
#ifdef MAV_PLATFORM_PATH
  // Both sides are made canonical, so symbolic links or relative parts in either spelling make no
  // difference.
  EXPECT_EQ(std::filesystem::canonical(path), std::filesystem::canonical(std::filesystem::path(MAV_PLATFORM_PATH)));
#endif
}

TEST(ModuleTest, AddressesOutsideAnyModuleGiveNoModule) {
  int onTheStack = 0;
  EXPECT_EQ(ModuleFromAddress(nullptr), nullptr);
  EXPECT_EQ(ModuleFromAddress(&onTheStack), nullptr);

  // Something that is not a module's base address is refused, not guessed.
  char16_t buffer[64] = u"untouched";
  // 16 bytes past the base still lies inside the program, yet it is not the handle itself and must
  // fail.
  HMODULE inside = static_cast<char*>(ModuleFromAddress(&g_programData)) + 16;
  for (HMODULE bogus : {static_cast<HMODULE>(&onTheStack), inside}) {
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(bogus, buffer, 64), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetVersionResource(bogus), nullptr);
  }
}

TEST(ModuleTest, AShortBufferGetsTheCutTerminatedPath) {
  const std::u16string full = ModulePath(nullptr);
  ASSERT_GT(full.size(), 8u);
  char16_t buffer[8];
  SetLastError(0);
  // Of the 8 units, 7 hold text and the last holds the terminator. The return value is then the
  // buffer size, not the text length, which is how a caller notices the cut.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 8), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(buffer), full.substr(0, 7));

  // With no room even for a terminator the result is 0, while a null buffer with a nonzero size is
  // a bad parameter.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetModuleFileNameW(nullptr, nullptr, 8), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The smallest buffer that fits: the text plus one unit for the terminator. It returns the
  // length without that unit.
  std::vector<char16_t> exact(full.size() + 1);
  EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), static_cast<DWORD>(exact.size())), full.size());
  EXPECT_EQ(std::u16string(exact.data()), full);
}

TEST(ModuleTest, TheProgramsVersionResourceIsFound) {
  for (HMODULE module : {static_cast<HMODULE>(nullptr), ModuleFromAddress(&g_programData)}) {
    const MAV_VERSION_RESOURCE* resource = GetVersionResource(module);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource, &MavVersionResource);
    EXPECT_EQ(resource->fixed.dwSignature, VS_FFI_SIGNATURE);
    // Each half packs two 16-bit numbers, the first one high: 7 and 4 give 0x00070004, 93 and 2
    // give 0x005D0002.
    EXPECT_EQ(resource->fixed.dwProductVersionMS, (7u << 16) | 4u);
    EXPECT_EQ(resource->fixed.dwProductVersionLS, (93u << 16) | 2u);
    EXPECT_EQ(std::u16string(resource->productVersion), u"7.4.93");
    EXPECT_EQ(std::u16string(resource->internalName), u"platform_tests");
  }
}

TEST(ModuleTest, ALibraryWithoutResourceHasNone) {
  // Neither the platform library nor what it depends on has one; the program's own must not
  // be taken for the library's.
  EXPECT_EQ(GetVersionResource(ModuleFromAddress(reinterpret_cast<const void*>(&CoFileTimeNow))), nullptr);
  EXPECT_EQ(GetVersionResource(ModuleFromAddress(reinterpret_cast<const void*>(&dlopen))), nullptr);
}

}  // namespace
