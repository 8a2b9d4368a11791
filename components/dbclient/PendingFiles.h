// The file records this machine could not hand to the database server yet: kept in order, each
// with its identity, in an SQLite file beside the machine hive (MavDBQueue.db, readable by its
// owner only) until the server takes them. A record is acknowledged to the recorder once it is
// synced there. Shared by every object of the process on one server and recorder; free-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "components/dbclient/DatabaseServer.h"
#include "components/dbclient/PreparedStatement.h"
#include "components/dbclient/SqliteConnection.h"
#include "components/dbclient/VideoStore.h"

namespace mav::dbclient {

struct WaitingFile {
  int64_t sequence = 0;  // the order of the queue
  std::string origin;    // RecordOrigin.h
  NewFile file;
};

class PendingFiles {
 public:
  // The queue of this machine for the server and recorder. Throws DatabaseError.
  static std::shared_ptr<PendingFiles> For(const DatabaseServer& server);

  // Synced to disk when it returns, in the order given, after every record already waiting.
  // Throws DatabaseError.
  void Append(std::vector<WaitingFile>& files);
  // The oldest, at most max, in order. Throws DatabaseError.
  std::vector<WaitingFile> Oldest(size_t max);
  // Forgets records the server now holds. Throws DatabaseError.
  void Remove(const std::vector<WaitingFile>& sent);
  // A record the server refused for what it holds is moved apart, never sent again, and kept
  // for the administrator. Throws DatabaseError.
  void SetAside(const WaitingFile& file, const std::string& reason);

  // What waits: counted when the queue was opened and kept since by this process; Refresh
  // counts again what other processes may have changed.
  uint64_t Count();
  // The bytes waiting for a location (by its path key, PathKey) and for a track.
  LocationUsage WaitingAt(const std::string& pathKey);
  int64_t WaitingInTrack(const TrackKey& key);
  void Refresh();

  // One process sends at a time, so the queue goes to the server in its order.
  std::mutex& Sending() { return m_sending; }

  // A location path as the server compares it: the ASCII letters folded.
  static std::string PathKey(const std::string& path);

 private:
  PendingFiles(std::string server, std::string recorder);
  // Opens the file, making it when make is set; false when it is not there and make is not set.
  bool Opened(bool make);
  void Recount();
  void Count(const NewFile& file, int sign);

  const std::string m_server;
  const std::string m_recorder;
  std::mutex m_mutex;
  std::mutex m_sending;
  std::unique_ptr<SqliteConnection> m_db;
  uint64_t m_count = 0;
  std::map<std::string, LocationUsage> m_byLocation;
  std::map<std::tuple<LONG, LONG, LONG>, int64_t> m_byTrack;
};

// What waits for the server and recorder, counted from the file. Throws DatabaseError.
uint64_t WaitingFilesFor(const DatabaseServer& server);

}  // namespace mav::dbclient
