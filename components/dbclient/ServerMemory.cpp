/*
 * Answers for one server and recorder from ids and totals held under one mutex. A total is kept as
 * the figure last read plus a running counter of changes: Before copies the counters ahead of a
 * read, and ReadUsages or ReadTrackBytes stores the answer beside that copy. Usage and TrackBytes
 * then add what the counter has moved since the copy. The constructor fills ids and location
 * totals from the disk file; new ids are written there at once, location totals at intervals, and
 * track bytes not at all.
 */
#include "components/dbclient/ServerMemory.h"

#include "components/dbclient/PendingFiles.h"
#include "platform/WideString.h"

namespace mav::dbclient {

std::shared_ptr<ServerMemory> ServerMemory::For(const DatabaseServer& server) {
  // Neither the mutex nor the map is ever deleted, so a call made while the process shuts down
  // still finds both.
  static auto* guard = new std::mutex;
  // Weak pointers leave the lifetime to the callers: once the last of them lets go, the next call
  // builds a new memory from the disk file.
  static auto* memories = new std::unordered_map<std::string, std::weak_ptr<ServerMemory>>;
  // The newline keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would share
  // a key.
  const std::string key = server.connection + '\n' + server.recorder;
  std::lock_guard<std::mutex> hold(*guard);
  std::shared_ptr<ServerMemory> memory = (*memories)[key].lock();
  if (!memory) {
    // Built while the guard is held, so two threads asking at once get the same object; the second
    // waits for the load from disk.
    memory = std::make_shared<ServerMemory>(server);
    (*memories)[key] = memory;
  }
  return memory;
}

namespace {
// How often the totals read go to the file: a process started again while the server is away
// may miss what was added in the last of these.
constexpr std::chrono::seconds kSaveEvery{5};
}  // namespace

ServerMemory::ServerMemory(const DatabaseServer& server) : m_file(server) {
  const ServerMemoryFile::Contents remembered = m_file.Load();
  for (const ServerMemoryFile::Location& location : remembered.locations) {
    m_locationIds[location.key] = location.id;
    m_locationKeys[location.id] = location.key;
  }
  for (const ServerMemoryFile::Track& track : remembered.tracks)
    m_trackIds[{track.key.channel, track.key.streamType, track.key.trackType}] = track.id;
  // Their age carries over from the clock of the machine to the clock of this process.
  const Clock::time_point now = Clock::now();
  const auto wallNow = ServerMemoryFile::WallClock::now();
  for (const ServerMemoryFile::Totals& totals : remembered.totals) {
    LocationEntry& entry = m_locations[totals.location];
    // Both counters of the entry start at zero, so Usage gives the saved figures unchanged until
    // something is added or removed.
    entry.read = totals.usage;
    // Totals stamped three minutes ago get a readAt three minutes before now. A stamp ahead of the
    // wall clock, as after the clock was set back, counts as read now.
    const auto age = wallNow - totals.readAt;
    entry.readAt = age > ServerMemoryFile::WallClock::duration::zero()
                       ? now - std::chrono::duration_cast<Clock::duration>(age)
                       : now;
  }
  m_savedAt = now - kSaveEvery;  // the first totals read are kept at once
}

void ServerMemory::KnowLocation(const std::string& path, LONG id) {
  if (!id) return;
  std::string key = PendingFiles::PathKey(path);
  std::lock_guard<std::mutex> hold(m_mutex);
  auto known = m_locationIds.find(key);
  // A repeated call with the same id ends here and costs no disk write.
  if (known != m_locationIds.end() && known->second == id) return;
  m_locationIds[key] = id;
  m_locationKeys[id] = key;
  // Saving takes the file's own mutex while m_mutex is held; the file never calls back into this
  // class, so the order of the two locks stays fixed.
  m_file.Save(ServerMemoryFile::Location{key, id});
}

std::optional<LONG> ServerMemory::LocationId(const std::string& path) const {
  const std::string key = PendingFiles::PathKey(path);
  std::lock_guard<std::mutex> hold(m_mutex);
  auto found = m_locationIds.find(key);
  if (found == m_locationIds.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> ServerMemory::LocationKey(LONG id) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  auto found = m_locationKeys.find(id);
  if (found == m_locationKeys.end()) return std::nullopt;
  return found->second;
}

void ServerMemory::KnowTrack(const TrackKey& key, LONG id) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // That there is no such track is remembered too (id 0), until one is made: the index check
  // asks for the event track whether or not the recorder has one.
  auto [known, added] = m_trackIds.try_emplace({key.channel, key.streamType, key.trackType}, id);
  // A stored 0 gives way to a real id, but a real id is not undone by a 0: after 0 then 7 the
  // track is 7, and a later 0 leaves it so.
  if (!added && (known->second == id || id == 0)) return;
  known->second = id;
  m_file.Save(ServerMemoryFile::Track{key, id});
}

std::optional<LONG> ServerMemory::TrackId(const TrackKey& key) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  auto found = m_trackIds.find({key.channel, key.streamType, key.trackType});
  if (found == m_trackIds.end()) return std::nullopt;
  return found->second;
}

std::vector<TrackKey> ServerMemory::TrackKeys(LONG id) const {
  std::vector<TrackKey> keys;
  // Keys remembered as having no track are stored with id 0, and a search for 0 would return them
  // all.
  if (!id) return keys;
  std::lock_guard<std::mutex> hold(m_mutex);
  for (const auto& [key, track] : m_trackIds)
    if (track == id) keys.push_back(TrackKey{std::get<0>(key), std::get<1>(key), std::get<2>(key)});
  return keys;
}

ServerMemory::Mark ServerMemory::Before(size_t count, const LONG* locations, size_t trackCount,
                                        const LONG* tracks) const {
  Mark mark;
  std::lock_guard<std::mutex> hold(m_mutex);
  for (size_t i = 0; i < count; ++i) {
    auto found = m_locations.find(locations[i]);
    // Results stand at the same index as the ids passed in. An unknown id gives zero, which is
    // what its counter would start from.
    mark.locations.push_back(found == m_locations.end() ? LocationUsage{} : found->second.added);
  }
  for (size_t i = 0; i < trackCount; ++i) {
    auto found = m_tracks.find(tracks[i]);
    mark.tracks.push_back(found == m_tracks.end() ? 0 : found->second.added);
  }
  return mark;
}

// The mark must come from Before with the same locations in the same order, since the two are
// matched by index.
void ServerMemory::ReadUsages(size_t count, const LONG* locations, const LocationUsage* usages, const Mark& mark) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> hold(m_mutex);
  for (size_t i = 0; i < count; ++i) {
    if (locations[i] <= 0) continue;
    LocationEntry& entry = m_locations[locations[i]];
    entry.read = usages[i];
    // The counter as it stood before the read, not as it is now: with 100 at the mark and 130 when
    // the answer arrives, the 30 still counts on top.
    entry.addedAtRead = mark.locations[i];
    entry.readAt = now;
  }
  if (now - m_savedAt >= kSaveEvery) SaveTotals(now);
}

void ServerMemory::SaveTotals(Clock::time_point now) {
  // Set before the write, so a save that fails also waits out the full interval before the next
  // try.
  m_savedAt = now;
  const auto wallNow = ServerMemoryFile::WallClock::now();
  std::vector<ServerMemoryFile::Totals> totals;
  for (const auto& [location, entry] : m_locations) {
    // An entry made by an addition or removal alone has no figure read from the server to build
    // on.
    if (!entry.read) continue;
    // As an answer would give them now, what was added since the read included, dated by the
    // read: the next process adds nothing of its own to them.
    LocationUsage usage = *entry.read;
    usage.recorderBytes += entry.added.recorderBytes - entry.addedAtRead.recorderBytes;
    usage.protectedBytes += entry.added.protectedBytes - entry.addedAtRead.protectedBytes;
    totals.push_back({location, usage,
                      wallNow - std::chrono::duration_cast<ServerMemoryFile::WallClock::duration>(now - entry.readAt)});
  }
  m_file.Save(totals);
}

void ServerMemory::ReadTrackBytes(LONG track, int64_t latestStart, uint64_t bytes, const Mark& mark) {
  if (track <= 0) return;
  std::lock_guard<std::mutex> hold(m_mutex);
  TrackEntry& entry = m_tracks[track];
  entry.read = bytes;
  entry.latestStart = latestStart;
  // Just the first track of the mark is used, so it has to be the one that was read.
  entry.addedAtRead = mark.tracks.empty() ? 0 : mark.tracks[0];
  entry.readAt = Clock::now();
}

void ServerMemory::Added(LONG location, LONG track, const NewFile& file) {
  std::lock_guard<std::mutex> hold(m_mutex);
  LocationUsage& added = m_locations[location].added;
  added.recorderBytes += file.size;
  if (file.isProtected) added.protectedBytes += file.size;
  m_tracks[track].added += file.size;
}

void ServerMemory::Removed(LONG location, LONG track, int64_t size, bool isProtected) {
  std::lock_guard<std::mutex> hold(m_mutex);
  LocationUsage& added = m_locations[location].added;
  // The counter may go below zero, as when a file from before the process started is removed; this
  // does no harm, because readers use only its movement since the mark.
  added.recorderBytes -= size;
  if (isProtected) added.protectedBytes -= size;
  m_tracks[track].added -= size;
}

void ServerMemory::ProtectionChanged(LONG location, int64_t size, bool isProtected) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // The file stays where it is, so the recorder's bytes do not change, only the protected share.
  m_locations[location].added.protectedBytes += isProtected ? size : -size;
}

std::optional<LocationUsage> ServerMemory::Usage(LONG location, std::chrono::milliseconds maxAge) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  auto found = m_locations.find(location);
  if (found == m_locations.end() || !found->second.read || Clock::now() - found->second.readAt > maxAge)
    return std::nullopt;
  const LocationEntry& entry = found->second;
  LocationUsage usage = *entry.read;
  // With 1000 read, a counter of 150 now and 100 at the mark, the answer is 1050.
  usage.recorderBytes += entry.added.recorderBytes - entry.addedAtRead.recorderBytes;
  usage.protectedBytes += entry.added.protectedBytes - entry.addedAtRead.protectedBytes;
  // A removal made while a read runs can be in the answer already and be subtracted again here,
  // which could take the sum below zero.
  if (usage.recorderBytes < 0) usage.recorderBytes = 0;
  if (usage.protectedBytes < 0) usage.protectedBytes = 0;
  return usage;
}

std::optional<uint64_t> ServerMemory::TrackBytes(LONG track, int64_t latestStart,
                                                 std::chrono::milliseconds maxAge) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  auto found = m_tracks.find(track);
  // A total read for one latestStart serves that start or a later one: read for 100, it answers
  // for 120 but not for 90.
  if (found == m_tracks.end() || !found->second.read || latestStart < found->second.latestStart ||
      Clock::now() - found->second.readAt > maxAge)
    return std::nullopt;
  const TrackEntry& entry = found->second;
  // Summed as signed, since removals can outweigh the figure read: 200 with a movement of -300
  // gives -100, returned as 0 instead of wrapping to a huge value.
  const int64_t bytes = static_cast<int64_t>(*entry.read) + entry.added - entry.addedAtRead;
  return static_cast<uint64_t>(bytes < 0 ? 0 : bytes);
}

}  // namespace mav::dbclient
