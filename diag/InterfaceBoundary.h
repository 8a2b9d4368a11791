// The one boundary of an interface method: whatever is raised inside the method becomes its
// HRESULT there, with exactly one diagnostic line, and nothing crosses the interface. Each
// interface method of a server class ends its body with
//   } catch (...) {
//     hr = XV_CAUGHT_RESULT();   // or: return XV_CAUGHT_RESULT();
//   }
#pragma once

#include "platform/WinError.h"
#include "videolog/SourceFileName.h"

namespace XV {

// The result of the exception being handled: an error object's (_com_error) own result, its
// line having been written when it was raised; E_OUTOFMEMORY for std::bad_alloc and E_FAIL
// for anything else, each written here as one line in an error object's form with the
// method's file and line. Call it from a handler only. Never raises, whatever the memory left.
HRESULT CaughtResult(const WCHAR* file, LONG line) noexcept;

}  // namespace XV

#define XV_CAUGHT_RESULT() ::XV::CaughtResult(XV_SOURCE_FILE_NAME, __LINE__)
