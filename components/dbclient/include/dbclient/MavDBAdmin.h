// The administrative side of the video-file database client (CLSID_MavDBClient): making the
// database and filling it with file records, for the command-line host and for tests.
// docs/database.md describes the database file, its schema and the results.
#pragma once

#include <cstddef>

#include "dbclient/MavDBClientInterfaces.h"

// One file record of a batch for IMavDBAdmin::AddFiles.
struct MavDBFileRecord {
  const OLECHAR* locationPath;  // created as a location when new
  LONG channel;                 // -1: the track of any channel (made with channel -1)
  LONG streamType;
  LONG trackType;
  FILETIME startTime;  // 100-ns ticks since 1601, below 2^63
  FILETIME endTime;    // not before startTime
  ULONGLONG size;      // bytes, below 2^63
  BOOL isProtected;
};
static_assert(offsetof(MavDBFileRecord, startTime) == 20 && offsetof(MavDBFileRecord, size) == 40 &&
                  offsetof(MavDBFileRecord, isProtected) == 48 && sizeof(MavDBFileRecord) == 56,
              "the batch record keeps its layout");

// The files of one location on one channel, for IMavDBAdmin::GetUsageSummary.
struct MavDBUsageRow {
  LONG locationId;
  LONG channel;  // the tracks' channel; -1 for the track of any channel
  ULONGLONG files;
  ULONGLONG bytes;
  ULONGLONG protectedBytes;
  FILETIME oldestStart;  // the earliest start time of the files
  FILETIME newestEnd;    // the latest end time
};
static_assert(offsetof(MavDBUsageRow, files) == 8 && offsetof(MavDBUsageRow, oldestStart) == 32 &&
                  sizeof(MavDBUsageRow) == 48,
              "the usage row keeps its layout");

struct IMavDBAdmin : IUnknown {
  // Makes the database file with its schema: S_OK when made, S_FALSE when a database of ours
  // is there already (kept as it is). A file that is not ours is never touched.
  virtual HRESULT CreateDatabase() = 0;
  // Adds one file record, with its location and track when they are new. fileId may be null.
  // On a database server that does not answer, a record is kept in a local queue instead and
  // sent when the server answers again: S_FALSE then, with the ids 0 (AddFiles likewise).
  virtual HRESULT AddFile(BSTR locationPath, LONG channel, LONG streamType, LONG trackType, FILETIME startTime,
                          FILETIME endTime, ULONGLONG size, bool isProtected, LONGLONG* fileId) = 0;
  // Adds count records in one transaction: all of them or, on any failure, none. fileIds (may
  // be null) receives count ids in the order of the records.
  virtual HRESULT AddFiles(const MavDBFileRecord* records, ULONG count, LONGLONG* fileIds) = 0;
  // S_FALSE when there is no such file.
  virtual HRESULT RemoveFile(LONGLONG fileId) = 0;
  // Sets or clears the protection of a file; S_FALSE when there is no such file.
  virtual HRESULT SetFileProtected(LONGLONG fileId, bool isProtected) = 0;
  // Every file by id: S_OK with the enumerator on the first file, S_FALSE and null when none.
  virtual HRESULT ListFiles(IMvsFileEnum** files) = 0;
  // The path as first given for the location; S_FALSE and null for an unknown id.
  virtual HRESULT GetLocationPath(LONG locationId, BSTR* path) = 0;
  // The database file this object works on, as configured (before path translation).
  virtual HRESULT GetDatabasePath(BSTR* path) = 0;
  // One row for each location and channel that hold files, by location id, then channel, all
  // read at one moment: S_OK with *rows from CoTaskMemAlloc (the caller frees it with
  // CoTaskMemFree), S_FALSE with *count 0 and *rows null when there are no files.
  virtual HRESULT GetUsageSummary(ULONG* count, MavDBUsageRow** rows) = 0;
  // The channel of a track (-1: the track of any channel); S_FALSE and -1 for an unknown id.
  virtual HRESULT GetTrackChannel(LONG trackId, LONG* channel) = 0;
  // How many records wait in the local queue for the database server (always 0 on a file).
  virtual HRESULT GetWaitingFiles(ULONGLONG* waiting) = 0;
  // Sends what waits in the local queue, in order, then gives how many still wait: S_OK when
  // none does, S_FALSE when the server did not take them all.
  virtual HRESULT SendWaitingFiles(ULONGLONG* waiting) = 0;

 protected:
  ~IMavDBAdmin() = default;
};
MAV_DECLARE_UUID(IMavDBAdmin, 0xB3CA06AB, 0x99A8, 0x4017, 0x80, 0x22, 0xE4, 0x53, 0xA8, 0xB3, 0x1A, 0x3A);
