// IMvsFilesG2 on a connection of its own to the video database: location ids and usage,
// tracks, and the files of a track between two times; IMvsLocationTotals and IMvsTrackTotals
// beside it.
#pragma once

#include <memory>

#include "components/dbclient/VideoStore.h"
#include "components/server/ComponentServer.h"

namespace mav::dbclient {

class MvsFilesG2 : public mav::component::ComObject<IMvsFilesG2, IMvsLocationTotals, IMvsTrackTotals> {
 public:
  explicit MvsFilesG2(std::shared_ptr<VideoStore> database) : m_database(std::move(database)) {}

  HRESULT STDMETHODCALLTYPE GetLocationId(BSTR path, LONG* locationId, bool create) override;
  // The selectors are accepted and not used: the totals cover every file on the location.
  HRESULT STDMETHODCALLTYPE GetLocationUsage(ULONGLONG* recorderBytes, ULONGLONG* protectedBytes, LONG locationId,
                                             LONG selector1, LONG selector2, LONG selector3) override;
  HRESULT STDMETHODCALLTYPE FindTrackRecord(LONG channel, LONG streamType, LONG trackType, LONG* trackId,
                                            bool create) override;
  // The selectors are accepted and not used.
  HRESULT STDMETHODCALLTYPE FindFiles(LONG trackId, XV::CMavTime from, LONG selector1, LONG selector2, XV::CMavTime to,
                                      LONG direction, IMvsFileEnum** files) override;

  // IMvsLocationTotals: the selectors are accepted and not used, as by GetLocationUsage.
  HRESULT STDMETHODCALLTYPE GetLocationTotals(ULONG count, const LONG* locationIds, LONG selector1, LONG selector2,
                                              LONG selector3, ULONGLONG* recorderBytes,
                                              ULONGLONG* protectedBytes) override;
  // IMvsTrackTotals
  HRESULT STDMETHODCALLTYPE GetTrackBytesUpTo(LONG trackId, XV::CMavTime to, ULONGLONG* bytes) override;

 private:
  const std::shared_ptr<VideoStore> m_database;
};

}  // namespace mav::dbclient
