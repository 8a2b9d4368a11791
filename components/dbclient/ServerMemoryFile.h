// What ServerMemory keeps on disk, beside the local queue (the same file), so that a recorder
// started again while the server is away still finds its location and track ids and the
// totals it last read. A cache: what cannot be read or written is simply not remembered.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/dbclient/DatabaseServer.h"
#include "components/dbclient/SqliteConnection.h"
#include "components/dbclient/VideoStore.h"

namespace mav::dbclient {

class ServerMemoryFile {
 public:
  using WallClock = std::chrono::system_clock;
  struct Location {
    std::string key;  // PendingFiles::PathKey
    LONG id;
  };
  struct Track {
    TrackKey key;
    LONG id;
  };
  struct Totals {
    LONG location;
    LocationUsage usage;
    WallClock::time_point readAt;
  };
  struct Contents {
    std::vector<Location> locations;
    std::vector<Track> tracks;
    std::vector<Totals> totals;
  };

  explicit ServerMemoryFile(const DatabaseServer& server);

  Contents Load();
  void Save(const Location& location);
  void Save(const Track& track);
  void Save(const std::vector<Totals>& totals);

 private:
  // Opens the file, making it only when make is set; false when it cannot be had.
  bool Opened(bool make);

  const std::string m_path;
  const std::string m_server;
  const std::string m_recorder;
  std::mutex m_mutex;
  std::unique_ptr<SqliteConnection> m_db;
};

}  // namespace mav::dbclient
