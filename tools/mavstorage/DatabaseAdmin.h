// The video-file database's administrative interface, reached like any client reaches it:
// the database component through the registry.
#pragma once

#include "dbclient/MavDBAdmin.h"
#include "platform/ComPtr.h"

namespace mavstorage {

HRESULT OpenDatabaseAdmin(CComPtr<IMavDBAdmin>& admin);

}  // namespace mavstorage
