#include "diag/InterfaceBoundary.h"

#include <new>

#include "diag/XvEx.h"

namespace XV {

namespace {

// The line is formatted inside the error object and sent as the object's own line would be;
// nothing on this way is allocated before the log itself, and a log that cannot take the line
// under memory pressure is passed over: the result stands all the same.
void WriteLine(const WCHAR* file, LONG line, const WCHAR* what, HRESULT result) noexcept {
  try {
    XvEx2 logged(file, line, what, result);
  } catch (...) {
  }
}

}  // namespace

HRESULT CaughtResult(const WCHAR* file, LONG line) noexcept {
  try {
    throw;
  } catch (const _com_error& error) {
    return error.Error();
  } catch (const std::bad_alloc&) {
    WriteLine(file, line, u"std::bad_alloc", E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  } catch (...) {
    WriteLine(file, line, u"...", E_FAIL);
    return E_FAIL;
  }
}

}  // namespace XV
