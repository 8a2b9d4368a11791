// The module's version resource and string table, announced to the platform layer while the
// library is loaded: the library exports nothing but its entry points.
#include "module/ModuleResources.h"

#include "migration/MigrationMessages.h"
#include "platform/Module.h"
#include "platform/StringTable.h"

namespace {

// Versions are packed 16 bits a part: (7u << 16) | 4u is 0x00070004 and (93u << 16) | 0u is
// 0x005D0000, together 7.4.93.0. The pair stands twice, for the file and the product version, and
// the text below repeats it as 7.4.93, so a version change must touch all three.
constexpr MAV_VERSION_RESOURCE kVersion = {{VS_FFI_SIGNATURE, 0x00010000u, (7u << 16) | 4u, (93u << 16) | 0u,
                                            (7u << 16) | 4u, (93u << 16) | 0u, 0x3Fu, 0u, 0x40004u, 2u, 0u, 0u, 0u},
                                           u"MavStorageMgr Module",
                                           u"7.4.93",
                                           u"MavStorageMgr.dll",
                                           u"MavStorageMgr.dll"};

using namespace mav::migration;

// The inserts go by number: in the two space messages %1 is the gigabytes needed and %2 those
// available, so whoever fills them must keep that order.
constexpr MAV_STRING_RESOURCE kStringResources[] = {
    {mav::module::IDS_PROJNAME, u"MavStorageMgr"},
    {IDS_FEASIBILITY_NOT_DETERMINED, u"Migration feasibility cannot be determined."},
    {IDS_STORAGE_FOLDER_CHANGED, u"Storage folder has changed."},
    {IDS_SOURCE_LOCATION_INACCESSIBLE, u"Source storage location %1 is inaccessible."},
    {IDS_SOURCE_INDEX_LOCATION_INACCESSIBLE, u"Source index file location %1 is inaccessible."},
    {IDS_SOURCE_CONTENT_LOCATION_INACCESSIBLE, u"Source content file location %1 is inaccessible."},
    {IDS_TARGET_LOCATION_INACCESSIBLE, u"Target storage location %1 is inaccessible."},
    {IDS_TARGET_INDEX_LOCATION_INACCESSIBLE, u"Target index file location %1 is inaccessible."},
    {IDS_TARGET_CONTENT_LOCATION_INACCESSIBLE, u"Target content file location %1 is inaccessible."},
    {IDS_INSUFFICIENT_INDEX_SPACE,
     u"Insufficient index file storage space is available; %1 GB needed, %2 GB available."},
    {IDS_INSUFFICIENT_CONTENT_SPACE,
     u"Insufficient content file storage space is available; %1 GB needed, %2 GB available."},
    {IDS_SOURCE_FOLDERS_INACCESSIBLE, u"One or more source folders cannot be accessed."},
};

// The count is computed from the array, 12 entries now, so a message added above is included
// without a second edit.
constexpr MAV_STRING_TABLE kStrings = {MAV_STRING_TABLE_SIGNATURE, 1033,  // US English
                                       sizeof kStringResources / sizeof kStringResources[0], kStringResources};

}  // namespace

MAV_ANNOUNCE_LIBRARY_RESOURCES(kVersion, kStrings)
