#include "module/MavStorageMgrModule.h"

#include <atomic>
#include <string>

#include "module/ModuleFilePath.h"
#include "module/ModuleIdentifiers.h"
#include "module/ModuleResources.h"
#include "module/ObjectMap.h"
#include "module/Registrar.h"
#include "module/RegistryScripts.h"
#include "platform/BlockingCall.h"
#include "platform/StringTable.h"
#include "platform/ThreadLocale.h"
#include "platform/WideString.h"
#include "srvobj/ModuleLock.h"

namespace {

enum class ModuleState { NotStarted, Running, TornDown };

// Outside the module object, so that it still reads right after the object is destroyed.
std::atomic<ModuleState> g_state{ModuleState::NotStarted};

// Switched on by DllInstall("user") and never off again while the library is loaded.
std::atomic<bool> g_perUserRegistration{false};

// Registration runs in the system's default locale, whatever the calling thread had.
class SystemLocaleScope {
 public:
  // The initializer reads the old locale before the body replaces it; the destructor puts it back
  // on every way out of the caller.
  SystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(m_saved); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID m_saved;
};

// A path put between single quotes in a script would end at its own first quote. Doubled,
// /opt/it's/x becomes /opt/it''s/x, which the script parser reads back as the original.
std::u16string WithQuotesDoubled(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    out += c;
    if (c == u'\'') out += c;
  }
  return out;
}

}  // namespace

CMavStorageMgrModule g_mavStorageMgrModule;

CMavStorageMgrModule::CMavStorageMgrModule() : m_libid(mav::module::kLibraryId) {
  InitializeCriticalSection(&m_classObjectSection);
  g_state = ModuleState::Running;
}

CMavStorageMgrModule::~CMavStorageMgrModule() {
  // The state changes before the slots are emptied, so a later request gets E_UNEXPECTED and
  // cannot fill a slot again.
  g_state = ModuleState::TornDown;
  for (auto* entry = mav::module::ObjectMapBegin(); entry != mav::module::ObjectMapEnd(); ++entry)
    if (IUnknown* classObject = entry->classObject.exchange(nullptr)) classObject->Release();
  DeleteCriticalSection(&m_classObjectSection);
}

LONG CMavStorageMgrModule::Lock() { return mav::srvobj::ModuleLock(); }
LONG CMavStorageMgrModule::Unlock() { return mav::srvobj::ModuleUnlock(); }
LONG CMavStorageMgrModule::GetLockCount() const { return mav::srvobj::ModuleLockCount(); }

// A call that timed out may still be running this library's code on a helper, stuck in the
// kernel: unloading under it would pull the code from beneath it when it returns.
HRESULT CMavStorageMgrModule::DllCanUnloadNow() const {
  return GetLockCount() == 0 && mav::platform::StuckBlockingCalls() == 0 ? S_OK : S_FALSE;
}

HRESULT CMavStorageMgrModule::DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (g_state != ModuleState::Running) return E_UNEXPECTED;
  for (auto* entry = mav::module::ObjectMapBegin(); entry != mav::module::ObjectMapEnd(); ++entry) {
    if (*entry->clsid != clsid) continue;
    IUnknown* classObject = entry->classObject.load(std::memory_order_acquire);
    if (!classObject) {
      mav::platform::CriticalSectionLock lock(&m_classObjectSection);
      // A second look under the lock: another thread may have filled the slot since the first
      // load. Without it two class objects could be built and the one overwritten would never be
      // released.
      classObject = entry->classObject.load(std::memory_order_acquire);
      if (!classObject) {
        HRESULT hr =
            entry->createClassObject(entry->createInstance, IID_IUnknown, reinterpret_cast<void**>(&classObject));
        if (FAILED(hr)) return hr;
        // Pairs with the acquire load above, so a thread that finds the pointer without taking the
        // lock also sees the finished object.
        entry->classObject.store(classObject, std::memory_order_release);
      }
    }
    // Adds the client's own reference, normally the second, which locks the module; the cache's
    // reference stays in the slot.
    return classObject->QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CMavStorageMgrModule::UpdateRegistryFromResource(UINT id, bool registering) const {
  std::u16string path;
  HRESULT hr = mav::module::GetModuleFilePath(&path);
  if (FAILED(hr)) return hr;
  const WCHAR* script = mav::module::FindRegistryScript(id);
  if (!script) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);

  mav::module::CMavRegistrar registrar;
  registrar.SetPerUser(g_perUserRegistration);
  registrar.AddReplacement(u"APPID", mav::module::kAppId);
  registrar.AddReplacement(u"Module", WithQuotesDoubled(path).c_str());
  registrar.AddReplacement(u"Module_Raw", path.c_str());
  return registering ? registrar.RegisterScript(script) : registrar.UnregisterScript(script);
}

HRESULT CMavStorageMgrModule::UpdateRegistryAppId(bool registering) const {
  return UpdateRegistryFromResource(mav::module::IDR_MAVSTORAGEMGR, registering);
}

// The classes have no component categories and there is no type library to register, so
// the AppID and the class scripts are all that is written.
HRESULT CMavStorageMgrModule::DllRegisterServer() {
  SystemLocaleScope locale;
  // The AppID comes first and the walk stops at the first failure, leaving what was already
  // written. DllUnregisterServer goes through the classes first and takes the AppID last, once all
  // of them have succeeded.
  HRESULT hr = UpdateRegistryAppId(true);
  for (auto* entry = mav::module::ObjectMapBegin(); SUCCEEDED(hr) && entry != mav::module::ObjectMapEnd(); ++entry)
    hr = UpdateRegistryFromResource(entry->scriptId, true);
  return hr;
}

HRESULT CMavStorageMgrModule::DllUnregisterServer() {
  SystemLocaleScope locale;
  HRESULT hr = S_OK;
  for (auto* entry = mav::module::ObjectMapBegin(); SUCCEEDED(hr) && entry != mav::module::ObjectMapEnd(); ++entry)
    hr = UpdateRegistryFromResource(entry->scriptId, false);
  if (SUCCEEDED(hr)) hr = UpdateRegistryAppId(false);
  return hr;
}

HRESULT CMavStorageMgrModule::DllInstall(BOOL install, LPCWSTR commandLine) {
  // Five units: "user" and its terminating NUL, so only the whole word counts.
  if (commandLine && mav::platform::CompareNoCase(commandLine, u"user", 5) == 0) g_perUserRegistration = true;
  // Removal passes here after the flag is set, so "user" directs it to the per-user keys as well.
  if (!install) return DllUnregisterServer();
  HRESULT hr = DllRegisterServer();
  if (FAILED(hr)) DllUnregisterServer();  // removes what was written; the failure stays the answer
  return hr;
}
