// What this process last read from a hive, kept for as long as the file stays as it was.
// A read transaction costs some ten system calls (SQLite's locks, its journal and size
// checks); a lookup that finds the file unchanged since (its change counter the same, the
// file neither removed nor replaced) is answered from here with two.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "HiveStore.h"

namespace mav::platform::registry {

// Thrown by a store that answers from the memo when the answer is not there: the lookup
// then runs again from its start in a real transaction.
struct MemoMiss {};

// The answers of the reads a store makes by key id and folded name.
struct MemoEntries {
  std::map<KeyId, bool> exists;
  std::map<std::pair<KeyId, std::string>, KeyId> children;
  std::map<std::pair<KeyId, std::string>, std::optional<StoredValue>> values;

  size_t Size() const { return exists.size() + children.size() + values.size(); }
  void Clear();
  void MergeFrom(MemoEntries& other);
};

class ReadMemo {
 public:
  ReadMemo() = default;
  ~ReadMemo() { Forget(); }
  ReadMemo(const ReadMemo&) = delete;
  ReadMemo& operator=(const ReadMemo&) = delete;

  // Starts over on the hive file at path, which SQLite has just opened: empty, watching the
  // file through a descriptor of its own. Closing that descriptor would drop every fcntl lock
  // this process holds on the file, so it is closed only after SQLite's connection is.
  void Watch(const std::string& path);
  // Empty and watching nothing.
  void Forget();
  // Empty; the file is still watched.
  void Clear();

  // True when the file is the one that was read and no commit has changed it since the
  // answers were taken, so they are still its answers.
  bool Current() const;
  // Keeps what a transaction read (and moves it out of fresh). Called while that transaction
  // still holds SQLite's shared lock, so the counter read now is the one its reads saw; the
  // answers taken at another counter are let go.
  void Keep(MemoEntries& fresh);

  const MemoEntries& entries() const { return m_entries; }

 private:
  // The file's size and time of last change, which any write moves (SQLite's or not), and
  // its change counter; empty when the entries are of no file.
  struct Stamp {
    off_t size = 0;
    struct timespec changed = {};
    uint32_t counter = 0;
    bool operator==(const Stamp& other) const;
    bool operator!=(const Stamp& other) const { return !(*this == other); }
  };
  std::optional<Stamp> StampNow() const;

  int m_fd = -1;
  std::optional<Stamp> m_stamp;  // when the entries were read
  MemoEntries m_entries;
};

}  // namespace mav::platform::registry
