#include "ModuleSymbol.h"

#include <dlfcn.h>

#include "platform/SystemCalls.h"

namespace mav::platform::system {

link_map* ExecutableMap() {
  void* self = Sys().dlopen(nullptr, RTLD_LAZY);
  if (!self) return nullptr;
  link_map* map = nullptr;
  if (Sys().dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
  Sys().dlclose(self);
  return map;
}

link_map* MapOf(HMODULE module) {
  if (!module) return ExecutableMap();
  Dl_info info;
  link_map* map = nullptr;
  if (!Sys().dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || info.dli_fbase != module)
    return nullptr;
  return map;
}

const void* FindOwnSymbol(HMODULE module, const char* name) {
  link_map* map = MapOf(module);
  if (!map) return nullptr;
  // dlsym searches the object's dependencies too (for the executable: everything loaded
  // globally), so what it finds must lie in the object itself.
  void* handle =
      map == ExecutableMap() ? Sys().dlopen(nullptr, RTLD_LAZY) : Sys().dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) {
    Sys().dlerror();
    return nullptr;
  }
  void* symbol = Sys().dlsym(handle, name);
  Sys().dlerror();
  Sys().dlclose(handle);  // the object stays loaded: the caller's module handle names it
  if (!symbol) return nullptr;
  Dl_info info;
  link_map* owner = nullptr;
  if (!Sys().dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != map) return nullptr;
  return symbol;
}

}  // namespace mav::platform::system
