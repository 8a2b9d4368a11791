#include "ReadMemo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SystemCalls.h"

namespace mav::platform::registry {

namespace {

// Enough for the keys and values a process keeps reading; a process that reads more starts
// again from nothing rather than growing without end.
constexpr size_t kMaxEntries = 4096;

// The database header: the file format's write and read versions at 18 and 19 (1 for a
// rollback journal, 2 for WAL), the change counter, big-endian, at 24.
constexpr off_t kHeaderFrom = 18;
constexpr size_t kHeaderBytes = 10;

}  // namespace

void MemoEntries::Clear() {
  exists.clear();
  children.clear();
  values.clear();
}

void MemoEntries::MergeFrom(MemoEntries& other) {
  exists.merge(other.exists);
  children.merge(other.children);
  values.merge(other.values);
  other.Clear();
}

void ReadMemo::Watch(const std::string& path) {
  Forget();
  m_fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
}

void ReadMemo::Forget() {
  Clear();
  if (m_fd >= 0) Sys().close(m_fd);
  m_fd = -1;
}

void ReadMemo::Clear() {
  m_entries.Clear();
  m_stamp.reset();
}

bool ReadMemo::Stamp::operator==(const Stamp& other) const {
  return size == other.size && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
         counter == other.counter;
}

// None when the file is gone (removed, or replaced by a rename over it, so that the path
// names another file or none), or its counter does not count every commit: only a file in
// rollback-journal mode does (a WAL file's counter stays put between checkpoints).
std::optional<ReadMemo::Stamp> ReadMemo::StampNow() const {
  if (m_fd < 0) return std::nullopt;
  struct stat st;
  if (Sys().fstat(m_fd, &st) != 0 || st.st_nlink == 0) return std::nullopt;
  unsigned char header[kHeaderBytes];
  if (Sys().pread(m_fd, header, sizeof header, kHeaderFrom) != static_cast<ssize_t>(sizeof header)) return std::nullopt;
  if (header[0] != 1 || header[1] != 1) return std::nullopt;
  Stamp stamp;
  stamp.size = st.st_size;
  stamp.changed = st.st_mtim;
  stamp.counter = static_cast<uint32_t>(header[6]) << 24 | static_cast<uint32_t>(header[7]) << 16 |
                  static_cast<uint32_t>(header[8]) << 8 | header[9];
  return stamp;
}

bool ReadMemo::Current() const {
  // Read without SQLite's lock: a commit under way has not happened yet, so the answers
  // taken before it are still the hive's; once it is done, its counter is there to see.
  return m_stamp && StampNow() == m_stamp;
}

void ReadMemo::Keep(MemoEntries& fresh) {
  std::optional<Stamp> stamp = StampNow();
  if (!stamp) {
    Clear();
    fresh.Clear();
    return;
  }
  if (stamp != m_stamp || m_entries.Size() + fresh.Size() > kMaxEntries) m_entries.Clear();
  m_stamp = stamp;
  m_entries.MergeFrom(fresh);
}

}  // namespace mav::platform::registry
