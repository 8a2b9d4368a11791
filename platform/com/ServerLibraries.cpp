// Server libraries loaded with dlopen: one load per path per process, kept until
// CoFreeUnusedLibraries finds the library willing to go.
#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "ComRuntimeParts.h"
#include "platform/SystemCalls.h"

using mav::platform::Sys;

namespace {

constexpr DWORD kDefaultUnloadDelay = 600000;  // 10 minutes, as for the multithreaded apartment

struct ServerLibrary {
  void* handle;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;  // null: the library stays
  int busy = 0;                   // calls into it in progress; it is not unloaded meanwhile
  unsigned long long requests = 0;
  // When it first said it could go, and how many requests it had served by then: it goes only
  // if it still says so after the unload delay with no request in between.
  bool candidate = false;
  std::chrono::steady_clock::time_point candidateSince;
  unsigned long long candidateRequests = 0;
};

struct ServerLibraries {
  // Recursive: a library's constructors and destructors may themselves create objects.
  std::recursive_mutex lock;
  std::map<std::string, ServerLibrary> byPath;
};

// Never destroyed: libraries stay mapped until the process ends.
ServerLibraries& TheLibraries() {
  static ServerLibraries* libraries = new ServerLibraries;
  return *libraries;
}

thread_local std::string t_loadError;

std::string DlErrorText() {
  const char* text = Sys().dlerror();
  return text ? text : "unknown loader error";
}

// The named symbol of the library itself: dlsym also searches what the library depends on,
// and a dependency's DllGetClassObject would answer for classes it does not know.
void* OwnSymbol(void* handle, const char* name, std::string* error) {
  Sys().dlerror();
  void* symbol = Sys().dlsym(handle, name);
  if (!symbol) {
    *error = DlErrorText();
    return nullptr;
  }
  struct link_map* own = nullptr;
  struct link_map* holder = nullptr;
  Dl_info info;
  if (Sys().dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
      !Sys().dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own) {
    *error = std::string(name) + " is not exported by the library itself" +
             (holder && holder->l_name ? std::string(" but by ") + holder->l_name : std::string());
    return nullptr;
  }
  return symbol;
}

template <class Function>
Function AsFunction(void* symbol) {
  Function function;
  static_assert(sizeof function == sizeof symbol, "function and data pointers differ");
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

}  // namespace

// A library's last Release may still be returning through the library's code when its count
// reaches 0, so a library that says it can go is unloaded only after the delay, as Windows does.
void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(kDefaultUnloadDelay, 0); }

void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD /*reserved*/) {
  ServerLibraries& libraries = TheLibraries();
  const auto now = std::chrono::steady_clock::now();
  const auto delay = std::chrono::milliseconds(unloadDelay);
  struct Candidate {
    std::string path;
    LPFNCANUNLOADNOW canUnloadNow;
    unsigned long long requests;
    HRESULT answer = S_FALSE;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard<std::recursive_mutex> lock(libraries.lock);
    for (auto& [path, library] : libraries.byPath) {
      if (!library.canUnloadNow || library.busy) continue;
      ++library.busy;
      candidates.push_back({path, library.canUnloadNow, library.requests});
    }
  }
  // Asked without the lock, as the answer may take the library's own locks.
  for (Candidate& candidate : candidates) candidate.answer = candidate.canUnloadNow();

  std::vector<void*> unload;
  {
    std::lock_guard<std::recursive_mutex> lock(libraries.lock);
    for (const Candidate& candidate : candidates) {
      auto it = libraries.byPath.find(candidate.path);
      ServerLibrary& library = it->second;
      --library.busy;
      // A class object handed out since the question makes the answer stale.
      if (candidate.answer != S_OK || library.busy != 0 || library.requests != candidate.requests) {
        library.candidate = false;
        continue;
      }
      if (!library.candidate || library.candidateRequests != library.requests) {
        library.candidate = true;
        library.candidateSince = now;
        library.candidateRequests = library.requests;
      }
      if (unloadDelay == 0 || now - library.candidateSince >= delay) {
        unload.push_back(library.handle);
        libraries.byPath.erase(it);
      }
    }
  }
  for (void* handle : unload) Sys().dlclose(handle);
}

namespace mav::platform {

std::string LastComLoadError() { return t_loadError; }

}  // namespace mav::platform

namespace mav::platform::com {

HRESULT GetLibraryClassObject(const std::string& path, REFCLSID clsid, REFIID riid, void** object, ClassObjectStep then,
                              void* context) {
  ServerLibraries& libraries = TheLibraries();
  std::unique_lock<std::recursive_mutex> lock(libraries.lock);
  auto it = libraries.byPath.find(path);
  if (it == libraries.byPath.end()) {
    Sys().dlerror();
    void* handle = Sys().dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // A dependency that is missing is named by the loader without the library that needs it.
      t_loadError = DlErrorText();
      if (t_loadError.find(path) == std::string::npos) t_loadError = path + ": " + t_loadError;
      return CO_E_DLLNOTFOUND;
    }
    std::string error;
    void* getClassObject = OwnSymbol(handle, "DllGetClassObject", &error);
    if (!getClassObject) {
      t_loadError = path + ": " + error;
      Sys().dlclose(handle);
      return CO_E_ERRORINDLL;
    }
    void* canUnloadNow = OwnSymbol(handle, "DllCanUnloadNow", &error);
    ServerLibrary library{handle, AsFunction<LPFNGETCLASSOBJECT>(getClassObject),
                          canUnloadNow ? AsFunction<LPFNCANUNLOADNOW>(canUnloadNow) : nullptr};
    it = libraries.byPath.emplace(path, library).first;
  }
  ServerLibrary& library = it->second;
  ++library.busy;
  ++library.requests;
  LPFNGETCLASSOBJECT getClassObject = library.getClassObject;
  lock.unlock();
  HRESULT result = getClassObject(clsid, riid, object);
  if (SUCCEEDED(result) && then) result = then(*object, context);
  lock.lock();
  --library.busy;
  return result;
}

}  // namespace mav::platform::com
