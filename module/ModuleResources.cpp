// The module's version resource and string table, announced to the platform layer while the
// library is loaded: the library exports nothing but its entry points.
#include "module/ModuleResources.h"

#include "platform/Module.h"
#include "platform/StringTable.h"

namespace {

constexpr MAV_VERSION_RESOURCE kVersion = {
    {VS_FFI_SIGNATURE, 0x00010000u, (7u << 16) | 4u, (93u << 16) | 0u, (7u << 16) | 4u, (93u << 16) | 0u, 0x3Fu, 0u,
     0x40004u, 2u, 0u, 0u, 0u},
    u"MavStorageMgr Module",
    u"7.4.93",
    u"MavStorageMgr.dll",
    u"MavStorageMgr.dll"};

constexpr MAV_STRING_RESOURCE kStringResources[] = {{mav::module::IDS_PROJNAME, u"MavStorageMgr"}};

constexpr MAV_STRING_TABLE kStrings = {MAV_STRING_TABLE_SIGNATURE, 1033,  // US English
                                       sizeof kStringResources / sizeof kStringResources[0], kStringResources};

}  // namespace

MAV_ANNOUNCE_LIBRARY_RESOURCES(kVersion, kStrings)
