// Per-thread initialisation. Only the count and the kind are kept: objects are called
// directly whatever apartment a thread is in.
#include <atomic>

#include "ComRuntimeParts.h"

namespace {

// Threads currently in the multithreaded apartment; while there is one, every thread of
// the process may use COM without initialising (the implicit multithreaded apartment).
std::atomic<int> g_multithreadedThreads{0};

struct ThreadApartment {
  ULONG count = 0;
  bool multithreaded = false;

  // A thread that ends while initialised leaves the apartment with it.
  ~ThreadApartment() {
    if (count > 0 && multithreaded) --g_multithreadedThreads;
  }
};

thread_local ThreadApartment t_apartment;

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  if (reserved || (coinit & ~kKnownFlags)) return E_INVALIDARG;
  bool multithreaded = (coinit & COINIT_APARTMENTTHREADED) == 0;
  ThreadApartment& apartment = t_apartment;
  if (apartment.count > 0) {
    if (apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
  }
  apartment.count = 1;
  apartment.multithreaded = multithreaded;
  if (multithreaded) ++g_multithreadedThreads;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& apartment = t_apartment;
  if (apartment.count == 0) return;
  if (--apartment.count == 0 && apartment.multithreaded) --g_multithreadedThreads;
}

namespace mav::platform::com {

bool ThreadMayUseCom() { return t_apartment.count > 0 || g_multithreadedThreads.load() > 0; }

}  // namespace mav::platform::com
