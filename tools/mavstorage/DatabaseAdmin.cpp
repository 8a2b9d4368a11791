/*
 * Creates the database component in-process, first releasing whatever the pointer held.
 */
#include "DatabaseAdmin.h"

namespace mavstorage {

HRESULT OpenDatabaseAdmin(CComPtr<IMavDBAdmin>& admin) {
  admin.Release();
  return admin.CoCreateInstance(CLSID_MavDBClient, nullptr, CLSCTX_INPROC_SERVER);
}

}  // namespace mavstorage
