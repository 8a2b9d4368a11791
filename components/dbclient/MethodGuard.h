// The boundary of every interface method: what the body throws becomes the method's HRESULT,
// and a failure of the database also writes its one diagnostic line.
#pragma once

#include <new>
#include <string>

#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/DatabaseReport.h"

namespace mav::dbclient {

// file is read only when a failure is reported, so the body may fill it in as it learns it.
template <class Body>
HRESULT Guarded(const std::u16string& file, Body&& body) noexcept {
  try {
    return body();
  } catch (const InvalidInput&) {
    return E_INVALIDARG;
  } catch (const DatabaseError& error) {
    ReportDatabaseFailure(file, error);
    return error.Result();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace mav::dbclient
