/*
 * Decides who asked for an allocation by walking up the call stack and looking up the library that
 * holds each return address. Frames of this program and of the runtime libraries are passed over,
 * and platform frames too if asked; the first frame left gives the answer.
 */
#include "ModuleCaller.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstring>

namespace mav::test {
namespace {

constexpr int kFrames = 24;

bool NameEndsWith(const char* path, const char* name) {
  size_t length = std::strlen(path);
  size_t nameLength = std::strlen(name);
  return length >= nameLength && std::strcmp(path + length - nameLength, name) == 0;
}

bool Runtime(const char* library) {
  return std::strstr(library, "libstdc++") || std::strstr(library, "libasan") || std::strstr(library, "libtsan") ||
         std::strstr(library, "libubsan");
}

bool NearestCallerIsTheModule(bool passOverPlatform) {
  void* frames[kFrames];
  const int count = backtrace(frames, kFrames);
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&PrepareModuleCaller), &self);
  // Frame 0 is this function itself.
  for (int i = 1; i < count; ++i) {
    Dl_info info{};
    if (!dladdr(frames[i], &info) || !info.dli_fname) return false;
    if (info.dli_fbase == self.dli_fbase || Runtime(info.dli_fname)) continue;
    if (passOverPlatform && std::strstr(info.dli_fname, "/libMavPlatform.so")) continue;
    return NameEndsWith(info.dli_fname, "/libMavStorageMgr.so");
  }
  // Nothing but passed-over frames within the first kFrames counts as not the module.
  return false;
}

}  // namespace

void PrepareModuleCaller() {
  void* frames[kFrames];
  backtrace(frames, kFrames);
}

bool CalledFromTheModule() { return NearestCallerIsTheModule(false); }

bool AskedForByTheModule() { return NearestCallerIsTheModule(true); }

}  // namespace mav::test
