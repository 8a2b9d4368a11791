/*
 * Sets up a throwaway machine for one benchmark, runs it there and takes it down. RunOnMachine
 * drives the sequence: PrepareMachine makes the root, starts COM, registers the components and
 * writes the registry values they are configured by, and the benchmark runs only if all of that
 * worked. Each failing step reports through Fail, whose false result becomes the caller's own.
 */
#include "BenchMachine.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "platform/ComRuntime.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mav::bench {

namespace {

constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";

bool RegisterComponent(const char* program, const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "%s: %s\n", program, dlerror());
    return false;
  }
  // A library without this entry point counts as E_NOTIMPL, so it is reported like a registration
  // that failed.
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  HRESULT hr = registerServer ? registerServer() : E_NOTIMPL;
  dlclose(handle);
  return SUCCEEDED(hr) || Fail(program, library, hr);
}

}  // namespace

bool Fail(const char* program, const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s: %s failed (0x%08x)\n", program, what, static_cast<unsigned>(hr));
  return false;
}

int RunOnMachine(const char* program, const char* prefix, std::string* root, int (*run)()) {
  const int status = PrepareMachine(program, prefix, root) ? run() : 1;
  CoUninitialize();
  std::error_code error;
  // The root is filled in as soon as its folder exists, so a later failed step is still cleaned
  // up; it stays empty when no folder was made. The error_code overload keeps a failed removal
  // from throwing, and the status stands.
  if (!root->empty()) std::filesystem::remove_all(*root, error);
  return status;
}

bool SetProductString(const WCHAR* name, const std::string& value) {
  CRegKey key;
  return key.Create(HKEY_LOCAL_MACHINE, kProductKey) == ERROR_SUCCESS &&
         key.SetStringValue(name, mav::platform::Utf8ToUtf16(value).c_str()) == ERROR_SUCCESS;
}

bool PrepareMachine(const char* program, const char* prefix, std::string* root) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string folder = (fs::temp_directory_path(error) / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so folder holds the real name afterwards.
  if (error || !mkdtemp(folder.data())) return Fail(program, "making the machine state root", E_FAIL);
  *root = folder;
  setenv("MAV_ROOT", folder.c_str(), 1);  // before anything touches the registry
  // False also means the folder already existed, which cannot be the case in a root just made.
  if (!fs::create_directories(folder + "/config", error))
    return Fail(program, "making the configuration folder", E_FAIL);
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail(program, "CoInitializeEx", hr);
  if (!RegisterComponent(program, MAV_SETTINGS_LIBRARY) || !RegisterComponent(program, MAV_DBCLIENT_LIBRARY) ||
      !RegisterComponent(program, MAV_MODULE_LIBRARY))
    return false;
  if (!SetProductString(u"ConfigPath", folder + "/config/")) return Fail(program, "setting ConfigPath", E_FAIL);
  // A failed probe writes a diagnostic line; it goes to the private root, not the machine's.
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\Gatehold") != ERROR_SUCCESS ||
      key.SetStringValue(u"LogFilePath", mav::platform::Utf8ToUtf16(folder + "/logs").c_str()) != ERROR_SUCCESS)
    return Fail(program, "setting LogFilePath", E_FAIL);
  return true;
}

}  // namespace mav::bench
