// Compiles against the installed public header alone and calls into the installed libraries.
#include <MavStorageMgr.h>

#include <cstdio>

int main() {
  BSTR text = SysAllocString(u"D:\\Video");
  bool ok = text && SysStringLen(text) == 8;
  SysFreeString(text);

  IMavStorageLocationManager* manager = nullptr;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = CoCreateInstance(CLSID_MavStorageLocationManager, nullptr, CLSCTX_ALL, IID_IMavStorageLocationManager,
                                reinterpret_cast<void**>(&manager));
  CoUninitialize();
  // Nothing is registered in the private machine this runs in.
  ok = ok && hr == REGDB_E_CLASSNOTREG && manager == nullptr;
  std::printf("%s 0x%08x\n", ok ? "client ok" : "client FAILED", static_cast<unsigned>(hr));
  return ok ? 0 : 1;
}
