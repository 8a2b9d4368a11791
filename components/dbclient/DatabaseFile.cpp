/*
 * Settles which file holds the video database, first from the registry and otherwise from the
 * configuration folder. The chosen name is kept as given and also translated to a native path.
 */
#include "components/dbclient/DatabaseFile.h"

#include "components/dbclient/DatabaseError.h"
#include "platform/Paths.h"
#include "productpaths/ConfigFolder.h"
#include "productpaths/RegistryString.h"

namespace mav::dbclient {

namespace {

constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";
constexpr WCHAR kDefaultName[] = u"MavVideo.db";
// Room for the longest path Linux takes; a longer value counts as absent.
constexpr DWORD kPathCapacity = 4096;

}  // namespace

DatabaseFile LocateDatabaseFile() {
  DatabaseFile file;
  WCHAR configured[kPathCapacity];
  // A value that is present but empty counts as absent and leads to the default.
  if (mav::storage::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, u"DatabasePath", configured, kPathCapacity) &&
      configured[0]) {
    file.configured = configured;
  } else {
    const WCHAR* folder = mav::storage::GetConfigFolder();
    if (!folder[0])
      throw DatabaseError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "no configuration folder for MavVideo.db");
    // No separator is added, so the folder's text must end in one.
    file.configured = std::u16string(folder) + kDefaultName;
  }
  file.native = mav::platform::TranslatePath(file.configured.c_str());
  return file;
}

}  // namespace mav::dbclient
