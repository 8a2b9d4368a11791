#include "srvobj/ExitRegistration.h"

#include <atomic>
#include <cstdlib>

namespace mav::srvobj {

namespace {

// atexit as linked into this library: it records the library's own handle, so the handler is
// run by the library's unloading as well as by the process's end.
int RuntimeAtExit(ExitHandler handler) { return std::atexit(handler); }

std::atomic<ExitRegistrar> g_registrar{&RuntimeAtExit};

}  // namespace

int RegisterExitHandler(ExitHandler handler) { return g_registrar.load()(handler); }

ExitRegistrar SetExitRegistrar(ExitRegistrar registrar) {
  return g_registrar.exchange(registrar ? registrar : &RuntimeAtExit);
}

}  // namespace mav::srvobj
