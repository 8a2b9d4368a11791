// The module's own identifiers: the AppID, and the suite's type-library identifier, which is
// the module's library identifier and what the class scripts write under TypeLib.
#pragma once

#include "platform/Guid.h"

namespace mav::module {

// {8FD91EDD-9E36-49C0-B754-E0BEA8E759CB}
inline constexpr GUID kLibraryId = {0x8FD91EDD, 0x9E36, 0x49C0, {0xB7, 0x54, 0xE0, 0xBE, 0xA8, 0xE7, 0x59, 0xCB}};

// The AppID, as the registrar's APPID replacement gives it.
inline constexpr const WCHAR* kAppId = u"{81CE3552-3542-425A-809B-99944A5D158B}";

}  // namespace mav::module
