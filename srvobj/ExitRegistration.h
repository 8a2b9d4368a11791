// How the process context registers its exit handler: with the runtime's atexit of the
// library that holds the context, so the handler runs when that library is unloaded or the
// process ends. A test may put a registrar of its own in place, to see a refusal handled.
#pragma once

namespace mav::srvobj {

typedef void (*ExitHandler)();
// 0 when the handler was registered, anything else when it was refused (as atexit).
typedef int (*ExitRegistrar)(ExitHandler handler);

int RegisterExitHandler(ExitHandler handler);

// Returns the registrar in place before; null puts the runtime's atexit back.
ExitRegistrar SetExitRegistrar(ExitRegistrar registrar);

}  // namespace mav::srvobj
