/*
 * Finds the suite's libraries relative to the running executable and has each one register itself.
 * The build's name list limits what is loaded; each file found is resolved to its real path,
 * opened, checked for an entry point of its own, called and closed again.
 */
#include "ComponentLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/Module.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

namespace fs = std::filesystem;
typedef HRESULT (*RegisterServerEntry)();

// The library's own DllRegisterServer; one that only a library it depends on exports does
// not make it a component.
RegisterServerEntry OwnRegisterServer(void* handle) {
  // dlsym on a handle also searches the library's dependencies, so the file that holds the symbol
  // is compared with the file the handle stands for.
  void* symbol = dlsym(handle, "DllRegisterServer");
  link_map* map = nullptr;
  Dl_info info{};
  if (!symbol || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !dladdr(symbol, &info) || !info.dli_fname)
    return nullptr;
  return std::string(info.dli_fname) == map->l_name ? reinterpret_cast<RegisterServerEntry>(symbol) : nullptr;
}

fs::path ExecutableFolder() {
  WCHAR path[4096];
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  // A length equal to the buffer size means a truncated path, which would name the wrong folder.
  if (length == 0 || length >= 4096) return {};
  return fs::path(mav::platform::Utf16ToUtf8(path)).parent_path();
}

}  // namespace

std::string ComponentLibraryFolder() {
  const fs::path folder = ExecutableFolder();
  return folder.empty() ? std::string() : (folder / MAV_BIN_TO_LIB).lexically_normal().string();
}

std::string InstalledTreeFolder() {
  const fs::path folder = ExecutableFolder();
  return folder.empty() ? std::string() : folder.parent_path().string();
}

// MAV_SUITE_LIBRARIES: the build's file names, each followed by a colon.
std::vector<std::string> SuiteLibraryNames() {
  std::vector<std::string> names;
  std::string name;
  for (const char* c = MAV_SUITE_LIBRARIES; *c; ++c) {
    if (*c != ':') {
      name += *c;
    } else if (!name.empty()) {
      // Names are added only at a colon, so a last name without one would be dropped; empty names
      // are skipped.
      names.push_back(name);
      name.clear();
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<ComponentRegistration> RegisterComponentLibraries(const std::string& folder) {
  std::vector<fs::path> candidates;
  std::error_code error;
  for (const std::string& name : SuiteLibraryNames()) {
    const fs::path candidate = fs::path(folder) / name;
    if (fs::is_regular_file(candidate, error)) candidates.push_back(candidate);
  }

  std::vector<ComponentRegistration> registered;
  std::set<fs::path> seen;  // a library reached through two names registers once
  for (const fs::path& candidate : candidates) {
    fs::path real = fs::canonical(candidate, error);
    // The real path is used only to spot duplicates; loading and reporting keep the suite's file
    // name.
    if (error || !seen.insert(real).second) continue;
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    if (RegisterServerEntry registerServer = OwnRegisterServer(handle))
      registered.push_back({candidate.filename().string(), registerServer()});
    // Closed only after registerServer has returned, since its code lies in the library.
    dlclose(handle);
  }
  return registered;
}

}  // namespace mavstorage
