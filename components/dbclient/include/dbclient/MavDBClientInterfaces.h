// The interfaces of the suite's video-file database client (MavDBClient). The location
// manager gets location ids, the space the recorder's files take on a location, and the event
// index files (or, where the client keeps them, their track's totals) through them.
#pragma once

#include <cstddef>

#include "dbclient/MavTime.h"
#include "platform/Bstr.h"
#include "platform/Unknown.h"
#include "platform/Variant.h"

// The recorder's stream and track types that the storage manager names.
enum MavStreamType : LONG { MavStm_Event = 2 };
enum MavTrackType : LONG { MavTrk_EventIndex = 2 };
enum MavQueryDirection : LONG { MavQD_Ascending = 0, MavQD_Descending = 1 };

// One file record as the database hands it out.
struct MvsFileInfo {
  LONGLONG fileId;
  LONG trackId;
  LONG locationId;
  FILETIME startTime;
  FILETIME endTime;
  LONG streamType;
  LONG flags;      // MvsFile_Protected: the recorder may not overwrite it
  ULONGLONG size;  // bytes
};
static_assert(offsetof(MvsFileInfo, size) == 40, "the size lies at byte 40 of a file record");
enum MvsFileFlags : LONG { MvsFile_Protected = 1 };

struct IMvsFileEnum : IUnknown {
  // The file the enumerator stands on.
  virtual HRESULT Current(MvsFileInfo* fileInfo) = 0;
  // S_OK with *more non-zero when it moved to another file.
  virtual HRESULT MoveNext(VARIANT_BOOL* more) = 0;

 protected:
  ~IMvsFileEnum() = default;
};
MAV_DECLARE_UUID(IMvsFileEnum, 0xF056FCCC, 0xD49C, 0x4E3A, 0x95, 0x35, 0xEE, 0x38, 0xEE, 0xE5, 0xA4, 0x4B);

struct IMvsFilesG2 : IUnknown {
  // The same id for the same path; with create, a new path gets a new id.
  virtual HRESULT GetLocationId(BSTR path, LONG* locationId, bool create) = 0;
  // Bytes of the recorder's files on the location, and of the protected ones among them. Both
  // outputs start at 0. The three selectors are reserved for the recorder's own use.
  virtual HRESULT GetLocationUsage(ULONGLONG* recorderBytes, ULONGLONG* protectedBytes, LONG locationId, LONG selector1,
                                   LONG selector2, LONG selector3) = 0;
  // The track of a channel (-1: any) with the stream and track types; with create, made if missing.
  virtual HRESULT FindTrackRecord(LONG channel, LONG streamType, LONG trackType, LONG* trackId, bool create) = 0;
  // The track's files between two times. S_OK with the enumerator on the first file; S_FALSE
  // when there is none.
  virtual HRESULT FindFiles(LONG trackId, XV::CMavTime from, LONG selector1, LONG selector2, XV::CMavTime to,
                            LONG direction, IMvsFileEnum** files) = 0;

 protected:
  ~IMvsFilesG2() = default;
};
MAV_DECLARE_UUID(IMvsFilesG2, 0x3DB93539, 0xDD85, 0x4DF6, 0x96, 0x27, 0x1D, 0x82, 0xD7, 0x47, 0x17, 0x80);

// The totals of many locations read together, at one moment of the database: what a weighing
// of every location needs. Asked of an IMvsFilesG2 with QueryInterface; a client without it
// is asked location by location.
struct IMvsLocationTotals : IUnknown {
  // For each of the count ids, what GetLocationUsage answers for it with the same selectors
  // (an unknown id: 0 and 0). Every output starts at 0; on a failure they all stay 0.
  virtual HRESULT GetLocationTotals(ULONG count, const LONG* locationIds, LONG selector1, LONG selector2,
                                    LONG selector3, ULONGLONG* recorderBytes, ULONGLONG* protectedBytes) = 0;

 protected:
  ~IMvsLocationTotals() = default;
};
MAV_DECLARE_UUID(IMvsLocationTotals, 0x6C1E0B8A, 0x41F2, 0x4C9D, 0xA3, 0x57, 0x2E, 0x90, 0x14, 0xB6, 0xD8, 0x3F);

// Offered by the IMvsFilesG2 objects of a client that keeps per-track totals, reached with
// QueryInterface: what walking a track's files from the zero time adds up, without the walk.
struct IMvsTrackTotals : IUnknown {
  // The sum of the sizes of the files that FindFiles( trackId, XV::CMavTime(), ..., to, ... )
  // hands out: those whose start time is at or before to. An unknown track has 0 bytes.
  virtual HRESULT GetTrackBytesUpTo(LONG trackId, XV::CMavTime to, ULONGLONG* bytes) = 0;

 protected:
  ~IMvsTrackTotals() = default;
};
MAV_DECLARE_UUID(IMvsTrackTotals, 0xDE719514, 0x0723, 0x4C00, 0xAE, 0xDB, 0x63, 0x13, 0x5F, 0xE7, 0xF7, 0x0C);

struct IMavDBClient : IUnknown {
  virtual HRESULT GetMvsFilesG2(IMvsFilesG2** files) = 0;

 protected:
  ~IMavDBClient() = default;
};
MAV_DECLARE_UUID(IMavDBClient, 0xD60C077B, 0xAC73, 0x4367, 0x81, 0xBD, 0x09, 0x1D, 0x41, 0x85, 0x78, 0xF7);

inline constexpr CLSID CLSID_MavDBClient = {
    0xAB71552B, 0x5155, 0x4F8F, {0x90, 0x5C, 0x76, 0x11, 0x71, 0x10, 0x5D, 0x21}};
