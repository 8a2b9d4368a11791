/*
 * Serves the COM methods that hand out file-query objects and administer the video database.
 * Arguments are checked first, then a body runs inside Guarded, which turns whatever it throws
 * into an HRESULT and reports database failures. The bodies share one setting, located on first
 * need, and one admin store, opened on first need. Both are filled in under m_mutex, which is
 * released before work on the store begins. GetMvsFilesG2 leaves the admin store alone and opens a
 * separate one for each object it returns.
 */
#include "components/dbclient/MavDBClient.h"

#include <limits>
#include <vector>

#include "components/dbclient/FileEnumerator.h"
#include "components/dbclient/InputValues.h"
#include "components/dbclient/MethodGuard.h"
#include "components/dbclient/MvsFilesG2.h"
#include "components/dbclient/PendingFiles.h"
#include "platform/ComPtr.h"
#include "platform/TaskMemory.h"
#include "platform/WideString.h"

namespace mav::dbclient {

namespace {

// A record as the caller gave it, checked; false for anything the database would not keep.
bool CheckedFile(const OLECHAR* locationPath, LONG channel, LONG streamType, LONG trackType, const FILETIME& start,
                 const FILETIME& end, ULONGLONG size, bool isProtected, NewFile* file) {
  // The order matters: both times must be converted before they are compared. Equal times pass, so
  // start 100 with end 100 is kept and end 99 is refused. On false, file may be partly filled and
  // must not be used.
  if (!LocationPathText(locationPath, &file->location) || !ValidChannel(channel) || !StoredTicks(start, &file->start) ||
      !StoredTicks(end, &file->end) || file->end < file->start || !StoredValue(size, &file->size))
    return false;
  file->track = TrackKey{channel, streamType, trackType};
  file->isProtected = isProtected;
  return true;
}

}  // namespace

// Locates the database once and answers from m_setting afterwards. If LocateDatabase throws,
// m_setting stays empty and the next call tries again.
DatabaseSetting MavDBClient::Setting(std::u16string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_setting) m_setting = LocateDatabase(name);
  name = m_setting->Name();
  return *m_setting;
}

std::shared_ptr<VideoStore> MavDBClient::AdminDatabase(std::u16string& name) {
  // Setting takes m_mutex itself and std::mutex is not recursive, so it must return before the
  // lock below is taken.
  DatabaseSetting setting = Setting(name);
  std::lock_guard<std::mutex> lock(m_mutex);
  // A recorder started while the server is away still keeps its additions, in the queue.
  if (!m_admin) m_admin = OpenVideoStore(setting, true);
  // The caller gets its own reference, so a store replaced by CreateDatabase lives on until the
  // methods still using it are done.
  return m_admin;
}

HRESULT MavDBClient::GetMvsFilesG2(IMvsFilesG2** files) {
  if (!files) return E_POINTER;
  *files = nullptr;
  // Declared outside the body because Guarded reads it after the body has thrown, to name the
  // database in the diagnostic line.
  std::u16string name;
  return Guarded(name, [&] {
    // A recorder started while the server is away goes on with what it remembers of it.
    CComPtr<MvsFilesG2> object(new MvsFilesG2(OpenVideoStore(Setting(name), true)));
    *files = object.Detach();
    return S_OK;
  });
}

// Returns S_OK when the database was made by this call and S_FALSE when CreateVideoStore succeeded
// without making one.
HRESULT MavDBClient::CreateDatabase() {
  std::u16string name;
  return Guarded(name, [&] {
    DatabaseSetting setting = Setting(name);
    bool created = false;
    std::shared_ptr<VideoStore> database = CreateVideoStore(setting, &created);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Later admin calls use the new store. Objects already handed out by GetMvsFilesG2 keep the
    // one they were given.
    m_admin = std::move(database);
    return created ? S_OK : S_FALSE;
  });
}

HRESULT MavDBClient::AddFile(BSTR locationPath, LONG channel, LONG streamType, LONG trackType, FILETIME startTime,
                             FILETIME endTime, ULONGLONG size, bool isProtected, LONGLONG* fileId) {
  // The id is optional here, so a null fileId is skipped rather than refused.
  if (fileId) *fileId = 0;
  std::u16string name;
  return Guarded(name, [&] {
    // Checked before the database is opened: a bad record is the caller's, whatever the file.
    NewFile checked;
    // Returned, not thrown, so a bad record leaves no line in the database diagnostics.
    if (!CheckedFile(locationPath, channel, streamType, trackType, startTime, endTime, size, isProtected, &checked))
      return E_INVALIDARG;
    LONGLONG id = 0;
    // Uses the batch method with a count of one; the callback ignores its index and copies the
    // record checked above.
    const bool stored = AdminDatabase(name)->AddFiles(
        1,
        [&](size_t, NewFile& file) {
          file = checked;
          return true;
        },
        &id);
    if (fileId) *fileId = id;
    return stored ? S_OK : S_FALSE;
  });
}

HRESULT MavDBClient::AddFiles(const MavDBFileRecord* records, ULONG count, LONGLONG* fileIds) {
  // The ids are cleared before any early return, so the caller never reads stale values; fileIds
  // itself may be null.
  if (fileIds)
    for (ULONG i = 0; i < count; ++i) fileIds[i] = 0;
  if (count == 0) return S_OK;
  if (!records) return E_POINTER;
  std::u16string name;
  HRESULT result = Guarded(name, [&] {
    // The callback converts record i when the store asks for it, so the batch is not copied into a
    // second array first. Its false marks a record that failed CheckedFile.
    const bool stored = AdminDatabase(name)->AddFiles(
        count,
        [records](size_t i, NewFile& file) {
          const MavDBFileRecord& record = records[i];
          return CheckedFile(record.locationPath, record.channel, record.streamType, record.trackType, record.startTime,
                             record.endTime, record.size, record.isProtected != FALSE, &file);
        },
        fileIds);
    return stored ? S_OK : S_FALSE;
  });
  // None was added, so no id is left standing.
  if (FAILED(result) && fileIds)
    for (ULONG i = 0; i < count; ++i) fileIds[i] = 0;
  return result;
}

HRESULT MavDBClient::RemoveFile(LONGLONG fileId) {
  std::u16string name;
  return Guarded(name, [&] { return AdminDatabase(name)->RemoveFile(fileId) ? S_OK : S_FALSE; });
}

HRESULT MavDBClient::SetFileProtected(LONGLONG fileId, bool isProtected) {
  std::u16string name;
  return Guarded(name, [&] { return AdminDatabase(name)->SetProtected(fileId, isProtected) ? S_OK : S_FALSE; });
}

HRESULT MavDBClient::ListFiles(IMvsFileEnum** files) {
  if (!files) return E_POINTER;
  *files = nullptr;
  std::u16string name;
  return Guarded(name,
                 [&] { return FileEnumerator::Start(AdminDatabase(name), FileQuery{FileQuery::AllById}, files); });
}

// An unknown id gives S_FALSE and a null path. On success the caller owns the BSTR and releases it
// with SysFreeString.
HRESULT MavDBClient::GetLocationPath(LONG locationId, BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  std::u16string name;
  return Guarded(name, [&] {
    std::optional<std::string> text = AdminDatabase(name)->LocationPath(locationId);
    if (!text) return S_FALSE;
    std::u16string wide = mav::platform::Utf8ToUtf16(*text);
    *path = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *path ? S_OK : E_OUTOFMEMORY;
  });
}

// Needs only the setting, so it answers without opening the database.
HRESULT MavDBClient::GetDatabasePath(BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  std::u16string name;
  return Guarded(name, [&] {
    const std::u16string configured = Setting(name).Name();
    *path = SysAllocStringLen(configured.data(), static_cast<UINT>(configured.size()));
    return *path ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT MavDBClient::GetUsageSummary(ULONG* count, MavDBUsageRow** rows) {
  // Whichever pointer is given is cleared even when the other is null and the call fails.
  if (count) *count = 0;
  if (rows) *rows = nullptr;
  if (!count || !rows) return E_POINTER;
  std::u16string name;
  return Guarded(name, [&] {
    const std::vector<ChannelUsage> found = AdminDatabase(name)->UsageByChannel();
    if (found.empty()) return S_FALSE;
    // Keeps the block's size in bytes, and with it the row count, within a ULONG, so neither the
    // multiplication nor the cast of the count below can overflow.
    if (found.size() > std::numeric_limits<ULONG>::max() / sizeof(MavDBUsageRow)) return E_OUTOFMEMORY;
    // One block holds all rows, and the caller frees it with CoTaskMemFree. The outputs are set
    // only after the rows are filled.
    auto* block = static_cast<MavDBUsageRow*>(CoTaskMemAlloc(found.size() * sizeof(MavDBUsageRow)));
    if (!block) return E_OUTOFMEMORY;
    for (size_t i = 0; i < found.size(); ++i) {
      const ChannelUsage& usage = found[i];
      block[i] = {usage.location,
                  usage.channel,
                  static_cast<ULONGLONG>(usage.files),
                  static_cast<ULONGLONG>(usage.bytes),
                  static_cast<ULONGLONG>(usage.protectedBytes),
                  FileTimeFromTicks(usage.oldestStart),
                  FileTimeFromTicks(usage.newestEnd)};
    }
    *rows = block;
    *count = static_cast<ULONG>(found.size());
    return S_OK;
  });
}

// For an unknown track the channel stays -1 and the result is S_FALSE.
HRESULT MavDBClient::GetTrackChannel(LONG trackId, LONG* channel) {
  if (!channel) return E_POINTER;
  *channel = -1;
  std::u16string name;
  return Guarded(name, [&] {
    std::optional<LONG> found = AdminDatabase(name)->TrackChannel(trackId);
    if (!found) return S_FALSE;
    *channel = *found;
    return S_OK;
  });
}

HRESULT MavDBClient::GetWaitingFiles(ULONGLONG* waiting) {
  if (!waiting) return E_POINTER;
  *waiting = 0;
  std::u16string name;
  return Guarded(name, [&] {
    DatabaseSetting setting = Setting(name);
    // Only a database server has a queue; for the SQLite file the answer is 0 with S_OK.
    if (!setting.server) return S_OK;
    // Counted from the queue itself: the server need not answer, nor the database be there.
    *waiting = WaitingFilesFor(*setting.server);
    return S_OK;
  });
}

HRESULT MavDBClient::SendWaitingFiles(ULONGLONG* waiting) {
  if (!waiting) return E_POINTER;
  *waiting = 0;
  std::u16string name;
  return Guarded(name, [&] {
    try {
      *waiting = AdminDatabase(name)->SendWaitingFiles();
    } catch (const DatabaseError&) {
      // A server that cannot be opened takes nothing: the caller hears why, and what waits.
      const DatabaseSetting setting = Setting(name);
      if (setting.server) *waiting = WaitingFilesFor(*setting.server);
      throw;
    }
    // S_FALSE tells the caller to try again later: 3 records left give 3 and S_FALSE, an emptied
    // queue gives 0 and S_OK.
    return *waiting ? S_FALSE : S_OK;
  });
}

}  // namespace mav::dbclient
