#include "module/RegistryScripts.h"

#include "module/ModuleResources.h"

namespace mav::module {

namespace {

// The AppID is registered, but no class key names it.
constexpr const WCHAR* kAppIdScript =
    uR"(
HKCR
{
	NoRemove AppID
	{
		'%APPID%' = s 'MavStorageMgr'
		'MavStorageMgr.DLL'
		{
			val AppID = s '%APPID%'
		}
	}
}
)";

constexpr const WCHAR* kLocationManagerScript =
    uR"(
HKCR
{
	MavStorageMgr.MavStorageLocationManager.1 = s 'MavStorageLocationManager Class'
	{
		CLSID = s '{F1183191-6216-4474-9D7F-15F295609AAD}'
	}
	MavStorageMgr.MavStorageLocationManager = s 'MavStorageLocationManager Class'
	{
		CLSID = s '{F1183191-6216-4474-9D7F-15F295609AAD}'
		CurVer = s 'MavStorageMgr.MavStorageLocationManager.1'
	}
	NoRemove CLSID
	{
		ForceRemove {F1183191-6216-4474-9D7F-15F295609AAD} = s 'MavStorageLocationManager Class'
		{
			ProgID = s 'MavStorageMgr.MavStorageLocationManager.1'
			VersionIndependentProgID = s 'MavStorageMgr.MavStorageLocationManager'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Free'
			}
			TypeLib = s '{8FD91EDD-9E36-49C0-B754-E0BEA8E759CB}'
		}
	}
}
)";

constexpr const WCHAR* kMigrationManagerScript =
    uR"(
HKCR
{
	MavStorageMgr.MavStorageMigrationManager.1 = s 'MavStorageMigrationManager Class'
	{
		CLSID = s '{48A398E9-E8C0-4506-BF77-1A150878E667}'
	}
	MavStorageMgr.MavStorageMigrationManager = s 'MavStorageMigrationManager Class'
	{
		CLSID = s '{48A398E9-E8C0-4506-BF77-1A150878E667}'
		CurVer = s 'MavStorageMgr.MavStorageMigrationManager.1'
	}
	NoRemove CLSID
	{
		ForceRemove {48A398E9-E8C0-4506-BF77-1A150878E667} = s 'MavStorageMigrationManager Class'
		{
			ProgID = s 'MavStorageMgr.MavStorageMigrationManager.1'
			VersionIndependentProgID = s 'MavStorageMgr.MavStorageMigrationManager'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Free'
			}
			TypeLib = s '{8FD91EDD-9E36-49C0-B754-E0BEA8E759CB}'
		}
	}
}
)";

constexpr const WCHAR* kLocationSetScript =
    uR"(
HKCR
{
	MavStorageMgr.MavStorageLocationSet.1 = s 'MavStorageLocationSet Class'
	{
		CLSID = s '{CEF58DCA-4A22-4DC5-970D-439A62392334}'
	}
	MavStorageMgr.MavStorageLocationSet = s 'MavStorageLocationSet Class'
	{
		CLSID = s '{CEF58DCA-4A22-4DC5-970D-439A62392334}'
		CurVer = s 'MavStorageMgr.MavStorageLocationSet.1'
	}
	NoRemove CLSID
	{
		ForceRemove {CEF58DCA-4A22-4DC5-970D-439A62392334} = s 'MavStorageLocationSet Class'
		{
			ProgID = s 'MavStorageMgr.MavStorageLocationSet.1'
			VersionIndependentProgID = s 'MavStorageMgr.MavStorageLocationSet'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Free'
			}
			TypeLib = s '{8FD91EDD-9E36-49C0-B754-E0BEA8E759CB}'
		}
	}
}
)";

}  // namespace

const WCHAR* FindRegistryScript(UINT id) {
  switch (id) {
    case IDR_MAVSTORAGEMGR:
      return kAppIdScript;
    case IDR_MAVSTORAGELOCATIONMANAGER:
      return kLocationManagerScript;
    case IDR_MAVSTORAGEMIGRATIONMANAGER:
      return kMigrationManagerScript;
    case IDR_MAVSTORAGELOCATIONSET:
      return kLocationSetScript;
    default:
      return nullptr;
  }
}

}  // namespace mav::module
