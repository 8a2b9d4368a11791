// The class CLSID_MavDBClient: hands out IMvsFilesG2 objects, each on its own connection, and
// administers the database through IMavDBAdmin on a connection of its own. An object works
// on the database named when it first needs one (DatabaseSetting.h: the SQLite file or a
// database server) for the rest of its life.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "components/dbclient/DatabaseSetting.h"
#include "components/server/ComponentServer.h"
#include "dbclient/MavDBAdmin.h"

namespace mav::dbclient {

class MavDBClient : public mav::component::ComObject<IMavDBClient, IMavDBAdmin> {
 public:
  // IMavDBClient
  HRESULT STDMETHODCALLTYPE GetMvsFilesG2(IMvsFilesG2** files) override;

  // IMavDBAdmin
  HRESULT STDMETHODCALLTYPE CreateDatabase() override;
  HRESULT STDMETHODCALLTYPE AddFile(BSTR locationPath, LONG channel, LONG streamType, LONG trackType,
                                    FILETIME startTime, FILETIME endTime, ULONGLONG size, bool isProtected,
                                    LONGLONG* fileId) override;
  HRESULT STDMETHODCALLTYPE AddFiles(const MavDBFileRecord* records, ULONG count, LONGLONG* fileIds) override;
  HRESULT STDMETHODCALLTYPE RemoveFile(LONGLONG fileId) override;
  HRESULT STDMETHODCALLTYPE SetFileProtected(LONGLONG fileId, bool isProtected) override;
  HRESULT STDMETHODCALLTYPE ListFiles(IMvsFileEnum** files) override;
  HRESULT STDMETHODCALLTYPE GetLocationPath(LONG locationId, BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetDatabasePath(BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetUsageSummary(ULONG* count, MavDBUsageRow** rows) override;
  HRESULT STDMETHODCALLTYPE GetTrackChannel(LONG trackId, LONG* channel) override;
  HRESULT STDMETHODCALLTYPE GetWaitingFiles(ULONGLONG* waiting) override;
  HRESULT STDMETHODCALLTYPE SendWaitingFiles(ULONGLONG* waiting) override;

 private:
  // Both throw DatabaseError; name receives the database's name as soon as it is known, for
  // the diagnostic line of a failure.
  DatabaseSetting Setting(std::u16string& name);
  std::shared_ptr<VideoStore> AdminDatabase(std::u16string& name);

  std::mutex m_mutex;
  std::optional<DatabaseSetting> m_setting;
  std::shared_ptr<VideoStore> m_admin;
};

}  // namespace mav::dbclient
