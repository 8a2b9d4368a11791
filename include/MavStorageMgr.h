// The storage manager module's public interface: the location records, the three interfaces
// and their class identifiers. Including it gives a client the COM basics it needs; the module
// itself is reached through the registry (CoCreateInstance), never linked.
#pragma once

#include <cstddef>

#include "platform/Bstr.h"
#include "platform/ComPtr.h"
#include "platform/ComRuntime.h"
#include "platform/TaskMemory.h"
#include "platform/Unknown.h"
#include "platform/WinError.h"

// A storage location: a folder, or a drive given as a letter and a colon ("D:"), with its type.
// Type bits: 1 content files (the recordings), 2 index files, 3 both.
struct StorageLocation {
  BSTR path;
  LONG type;
};

// One location as the location manager knows it.
struct StorageLocationData {
  LONG locationId;  // the video-file database's id for the path; 0: none obtained
  BSTR path;
  LONG type;
  ULONG selectionCount;      // choices of this location since it was last measured
  double weight;             // share of the usable space of all locations at the last weighing
  ULONGLONG usableBytes;     // bytes the recorder can fill, never below 0
  ULONGLONG freeBytes;       // free bytes of the volume less the reserve, never below 0
  FILETIME lastFailureTime;  // when the volume was last found unreadable; 0: never
};

// The records are interface records: their field order is fixed, and with 64-bit pointers the
// fields take natural alignment. The path and type of StorageLocationData lie exactly as in a
// StorageLocation, so the pair can be copied as one.
static_assert(offsetof(StorageLocation, path) == 0, "StorageLocation layout");
static_assert(offsetof(StorageLocation, type) == sizeof(void*), "StorageLocation layout");
static_assert(sizeof(StorageLocation) == (sizeof(void*) == 8 ? 16 : 8), "StorageLocation layout");
static_assert(offsetof(StorageLocationData, locationId) == 0, "StorageLocationData layout");
static_assert(offsetof(StorageLocationData, path) == sizeof(void*), "StorageLocationData layout");
static_assert(offsetof(StorageLocationData, type) == 2 * sizeof(void*), "StorageLocationData layout");
static_assert(offsetof(StorageLocationData, selectionCount) == 2 * sizeof(void*) + 4, "StorageLocationData layout");
static_assert(offsetof(StorageLocationData, weight) == (sizeof(void*) == 8 ? 24 : 16), "StorageLocationData layout");
static_assert(offsetof(StorageLocationData, usableBytes) == (sizeof(void*) == 8 ? 32 : 24),
              "StorageLocationData layout");
static_assert(offsetof(StorageLocationData, freeBytes) == (sizeof(void*) == 8 ? 40 : 32), "StorageLocationData layout");
static_assert(offsetof(StorageLocationData, lastFailureTime) == (sizeof(void*) == 8 ? 48 : 40),
              "StorageLocationData layout");
static_assert(sizeof(StorageLocationData) == (sizeof(void*) == 8 ? 56 : 48), "StorageLocationData layout");
static_assert(offsetof(StorageLocationData, path) + offsetof(StorageLocation, type) ==
                  offsetof(StorageLocationData, type),
              "the path and type of StorageLocationData lie as in StorageLocation");

struct IMavStorageLocationManager : IUnknown {
  virtual HRESULT Initialize(ULONGLONG indexSpacePerChannel, ULONGLONG eventIndexSpace) = 0;
  virtual HRESULT GetStorageLocationData(ULONG* leaveSpaceFree, BSTR* storageFolder, ULONG* count,
                                         StorageLocationData** pStorageLocationData) = 0;
  virtual HRESULT GetLocationStatistics(StorageLocationData* storageLocationData) = 0;
  virtual HRESULT SelectStorageLocation(LONG streamType, LONG trackType, ULONGLONG unused, LONG* locationId,
                                        BSTR* path) = 0;
  virtual HRESULT CheckStorageLocations() = 0;
  virtual HRESULT CheckIndexSpace(ULONGLONG* availableIndexBytes, ULONGLONG* requiredIndexBytes) = 0;

 protected:
  ~IMavStorageLocationManager() = default;
};
MAV_DECLARE_UUID(IMavStorageLocationManager, 0xA52D1BFA, 0xF171, 0x452B, 0x97, 0x8A, 0x8F, 0xBF, 0x67, 0xC8, 0xB8,
                 0x35);

struct IMavStorageLocationSet : IUnknown {
  virtual HRESULT Clear() = 0;
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual HRESULT GetStorageLocation(ULONG index, StorageLocation* location) = 0;
  virtual HRESULT SetStorageLocation(const StorageLocation* location) = 0;

 protected:
  ~IMavStorageLocationSet() = default;
};
MAV_DECLARE_UUID(IMavStorageLocationSet, 0xD0AEFAA8, 0xEDAC, 0x4FDD, 0x9B, 0x73, 0xFD, 0xDD, 0x2F, 0x89, 0x34, 0x18);

// What a change of the storage layout means for the recordings (GetMigrationType).
enum MigrationType : LONG {
  MigrationTypeNone = 0,              // nothing has to move
  MigrationTypeFolderChanged = 1,     // the storage folder itself changed
  MigrationTypeIndexSplit = 2,        // index files get locations of their own
  MigrationTypeIndexMoved = 3,        // index files leave an index-only location
  MigrationTypeContentMoved = 4,      // a location that held recordings is gone
  MigrationTypeSharedIndexMoved = 5,  // index files leave a location that holds both kinds
};

// The verdict of CheckFeasibility.
enum FeasibilityCode : LONG {
  FeasibilityNotDetermined = -1,
  FeasibilityOk = 0,
  FeasibilityFolderChanged = 1,
  SourceLocationInaccessible = 2,
  SourceIndexLocationInaccessible = 3,
  SourceContentLocationInaccessible = 4,
  TargetLocationInaccessible = 5,
  TargetIndexLocationInaccessible = 6,
  TargetContentLocationInaccessible = 7,
  InsufficientIndexSpace = 8,
  InsufficientContentSpace = 9,
};

struct IMavStorageMigrationManager : IUnknown {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT CommitConfig() = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT SetNewConfig(BSTR storageFolder, ULONG leaveSpaceFree, IMavStorageLocationSet* locations) = 0;
  virtual HRESULT GetMigrationType(LONG* migrationType) = 0;
  virtual HRESULT GetMigrationLocations(IMavStorageLocationSet** locations) = 0;
  virtual HRESULT CheckFeasibility(LONG* messageCode, BSTR* message) = 0;

 protected:
  ~IMavStorageMigrationManager() = default;
};
MAV_DECLARE_UUID(IMavStorageMigrationManager, 0xF836D537, 0x02EB, 0x4702, 0x9F, 0x0A, 0x0E, 0xA3, 0x4C, 0x93, 0x90,
                 0xB8);

inline constexpr const IID& IID_IMavStorageLocationManager = __uuidof(IMavStorageLocationManager);
inline constexpr const IID& IID_IMavStorageLocationSet = __uuidof(IMavStorageLocationSet);
inline constexpr const IID& IID_IMavStorageMigrationManager = __uuidof(IMavStorageMigrationManager);

inline constexpr CLSID CLSID_MavStorageLocationManager = {
    0xF1183191, 0x6216, 0x4474, {0x9D, 0x7F, 0x15, 0xF2, 0x95, 0x60, 0x9A, 0xAD}};
inline constexpr CLSID CLSID_MavStorageLocationSet = {
    0xCEF58DCA, 0x4A22, 0x4DC5, {0x97, 0x0D, 0x43, 0x9A, 0x62, 0x39, 0x23, 0x34}};
inline constexpr CLSID CLSID_MavStorageMigrationManager = {
    0x48A398E9, 0xE8C0, 0x4506, {0xBF, 0x77, 0x1A, 0x15, 0x08, 0x78, 0xE6, 0x67}};
