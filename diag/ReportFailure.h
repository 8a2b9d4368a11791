// Logs a failure that the location manager tolerates (an unreadable volume, say) without
// raising: one line naming the subject and the result.
#pragma once

#include "platform/WinError.h"

namespace XV {

// Nothing for a success result. Returns the result unchanged.
HRESULT ReportFailure(LONG line, HRESULT result, const WCHAR* subject);

}  // namespace XV
