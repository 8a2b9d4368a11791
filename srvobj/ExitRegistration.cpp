#include "srvobj/ExitRegistration.h"

#include <atomic>
#include <cstdlib>

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern "C" void* __dso_handle;

namespace mav::srvobj {

namespace {

// atexit as linked into a library, spelled out: the handler is recorded with the library's own
// handle, so the library's unloading runs it as well as the process's end. (ThreadSanitizer's
// atexit drops the handle; its __cxa_atexit keeps it.)
void RunHandler(void* handler) { reinterpret_cast<ExitHandler>(handler)(); }
int RuntimeAtExit(ExitHandler handler) {
  return __cxa_atexit(&RunHandler, reinterpret_cast<void*>(handler), &__dso_handle);
}

std::atomic<ExitRegistrar> g_registrar{&RuntimeAtExit};

}  // namespace

int RegisterExitHandler(ExitHandler handler) { return g_registrar.load()(handler); }

ExitRegistrar SetExitRegistrar(ExitRegistrar registrar) {
  return g_registrar.exchange(registrar ? registrar : &RuntimeAtExit);
}

}  // namespace mav::srvobj
