// The location and track ids a batch of file records has looked up or made, so that each is
// asked of the database once: a batch mostly names a few locations and tracks over and over.
// A batch naming very many starts its lists again rather than grow them without end.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "components/dbclient/VideoStore.h"

namespace mav::dbclient {

class BatchIds {
 public:
  // The id of the file's location, found or made by the store the first time.
  template <class Store>
  LONG Location(Store& store, const std::string& path) {
    if (m_locations.size() >= kRemembered) m_locations.clear();
    LONG& id = m_locations[path];
    if (!id) id = store.FindLocationLocked(path);
    if (!id) id = store.MakeLocationLocked(path);
    return id;
  }
  // The same for the file's track.
  template <class Store>
  LONG Track(Store& store, const TrackKey& key) {
    if (m_tracks.size() >= kRemembered) m_tracks.clear();
    LONG& id = m_tracks[{key.channel, key.streamType, key.trackType}];
    if (!id) id = store.FindTrackLocked(key);
    if (!id) id = store.MakeTrackLocked(key);
    return id;
  }

 private:
  static constexpr size_t kRemembered = 4096;
  std::unordered_map<std::string, LONG> m_locations;
  std::map<std::tuple<LONG, LONG, LONG>, LONG> m_tracks;
};

}  // namespace mav::dbclient
