// What this process knows of one recorder's records on the database server, so that it can
// answer for the server while the server does not: the ids of locations and tracks (which
// never change there), the totals last read, and what the recorder has added since. Shared by
// every object of the process on that server and recorder; free-threaded. Kept on disk too
// (ServerMemoryFile.h), so that a process started while the server is away begins with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "components/dbclient/DatabaseServer.h"
#include "components/dbclient/ServerMemoryFile.h"
#include "components/dbclient/VideoStore.h"

namespace mav::dbclient {

class ServerMemory {
 public:
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<ServerMemory> For(const DatabaseServer& server);
  explicit ServerMemory(const DatabaseServer& server);

  void KnowLocation(const std::string& path, LONG id);
  std::optional<LONG> LocationId(const std::string& path) const;
  // The path key (PendingFiles::PathKey) of a known location.
  std::optional<std::string> LocationKey(LONG id) const;
  // A track as it was found or made for key (channel -1: any channel); 0 when there was none.
  void KnowTrack(const TrackKey& key, LONG id);
  std::optional<LONG> TrackId(const TrackKey& key) const;
  // The keys of the records that go to a track: those it was found or made for.
  std::vector<TrackKey> TrackKeys(LONG id) const;

  // Whether an object of the process found the server away since any last made a connection:
  // the others then do not wait for it either.
  // SetAway gives what it was; the first to announce an outage of the process is told so, once.
  bool SetAway(bool away) {
    if (!away) m_announced.store(false, std::memory_order_relaxed);
    return m_away.exchange(away, std::memory_order_relaxed);
  }
  bool Away() const { return m_away.load(std::memory_order_relaxed); }
  bool FirstToAnnounce() { return !m_announced.exchange(true, std::memory_order_relaxed); }

  // What a read of the server that begins now already holds: taken before the read, handed
  // back with its answer. Additions made while the read runs count as made after it, so that
  // an answer given for the server errs toward a fuller location.
  struct Mark {
    std::vector<LocationUsage> locations;
    std::vector<int64_t> tracks;
  };
  Mark Before(size_t count, const LONG* locations, size_t trackCount, const LONG* tracks) const;
  void ReadUsages(size_t count, const LONG* locations, const LocationUsage* usages, const Mark& mark);
  void ReadTrackBytes(LONG track, int64_t latestStart, uint64_t bytes, const Mark& mark);

  // Files the server took outside a read (an addition, or the queue sent).
  void Added(LONG location, LONG track, const NewFile& file);
  void Removed(LONG location, LONG track, int64_t size, bool isProtected);
  void ProtectionChanged(LONG location, int64_t size, bool isProtected);

  // The last usage read, plus what reached the server since, when it was read within maxAge.
  std::optional<LocationUsage> Usage(LONG location, std::chrono::milliseconds maxAge) const;
  // The same for a track's bytes, when latestStart is not before the one last read.
  std::optional<uint64_t> TrackBytes(LONG track, int64_t latestStart, std::chrono::milliseconds maxAge) const;

 private:
  struct LocationEntry {
    LocationUsage added;  // every addition since the process started, less removals
    std::optional<LocationUsage> read;
    LocationUsage addedAtRead;
    Clock::time_point readAt;
  };
  struct TrackEntry {
    int64_t added = 0;
    std::optional<uint64_t> read;
    int64_t latestStart = 0;
    int64_t addedAtRead = 0;
    Clock::time_point readAt;
  };
  using Key = std::tuple<LONG, LONG, LONG>;

  // Under m_mutex: the totals as Usage gives them now go to the file, every few seconds.
  void SaveTotals(Clock::time_point now);

  std::atomic<bool> m_away{false};
  std::atomic<bool> m_announced{false};
  mutable std::mutex m_mutex;
  ServerMemoryFile m_file;
  Clock::time_point m_savedAt;
  std::unordered_map<std::string, LONG> m_locationIds;  // by path key
  std::unordered_map<LONG, std::string> m_locationKeys;
  std::map<Key, LONG> m_trackIds;
  std::unordered_map<LONG, LocationEntry> m_locations;
  std::unordered_map<LONG, TrackEntry> m_tracks;
};

}  // namespace mav::dbclient
