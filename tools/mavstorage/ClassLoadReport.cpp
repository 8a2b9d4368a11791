/*
 * Chooses advice for standard error by the result code: an unregistered class gets one line and
 * ends there, the two library-load codes go on to the loader's text and the library folder, and
 * other results print nothing.
 */
#include "ClassLoadReport.h"

#include <iostream>

#include "ComponentLibraries.h"
#include "TextOutput.h"
#include "platform/ComRuntime.h"

namespace mavstorage {

void PrintClassLoadReport(const std::string& command, HRESULT result) {
  const std::string prefix = "mavstorage " + command + ": ";
  if (result == REGDB_E_CLASSNOTREG) {
    std::cerr << prefix << "a class the command needs is not registered: run 'mavstorage setup'\n";
    return;
  }
  if (result != CO_E_DLLNOTFOUND && result != CO_E_ERRORINDLL) return;
  // The loader's text is the calling thread's; a load that failed on another thread leaves none.
  const std::string loader = mav::platform::LastComLoadError();
  // An empty text drops only this line; the advice below is still printed.
  if (!loader.empty()) std::cerr << prefix << "the loader: " << PrintableText(loader) << '\n';
  std::cerr << prefix
            << "the registry names a library that does not load: if the installed tree has moved, run 'mavstorage "
               "setup' to register the libraries in "
            << PrintableText(ComponentLibraryFolder()) << " again\n";
}

}  // namespace mavstorage
