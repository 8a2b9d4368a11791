/*
 * Builds, reuses, sums and removes a tree of sparse files whose names and sizes follow from their
 * place in the shape alone. Prepare compares the marker file with the shape's text and, unless
 * they match, runs Remove and Generate between two marker writes. Generate and Remove split their
 * work through RunParallel and reach files relative to open folder descriptors. Expected feeds the
 * same indices to FileSize as Generate does, so the two must change together. Failures travel up
 * as false, with the text in *error.
 */
#include "bench/MigrationBenchTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Reads errno, so call it straight after the failing call. The constant false lets callers report
// and return in one statement.
bool Failed(std::string* error, const std::string& what, const std::string& path) {
  *error = what + " " + path + ": " + std::strerror(errno);
  return false;
}

// Sizes are a hash of the file's place, so the expected sums need no disk.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

bool IsContent(int file) { return file % 2 == 0; }

// Files 0 to 3 get mav, mvi, mav, mei, and then the pattern repeats.
const char* Extension(int file) { return IsContent(file) ? "mav" : file % 4 == 1 ? "mvi" : "mei"; }

// Packs the place into one decimal key: channel 2, day 3, hour 4, file 5 gives 20030400005. The
// marker does not cover this formula; if it changes, change Text() too, or old trees are reused
// with sums that no longer match.
uint64_t FileSize(int channel, int day, int hour, int file) {
  const uint64_t r = Mix(((static_cast<uint64_t>(channel) * 1000 + day) * 100 + hour) * 100000 + file);
  if (IsContent(file)) return (uint64_t{1} << 20) + r % (uint64_t{255} << 20);  // 1 to 256 MiB
  return 512 + r % (uint64_t{64} << 10);                                        // up to 64.5 KiB
}

std::string ChannelName(int channel) {
  char name[16];
  std::snprintf(name, sizeof name, "Cam%02d", channel + 1);
  return name;
}

// Recordings are filed by date from 1 November 2026 on.
std::string DayName(int day) {
  // Counts in UTC, where a day is always 86400 seconds. tm_mon starts at 0, so 10 is November; day
  // 0 gives 20261101 and day 30 gives 20261201.
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 10;
  start.tm_mday = 1;
  const time_t when = timegm(&start) + static_cast<time_t>(day) * 86400;
  std::tm date{};
  gmtime_r(&when, &date);
  char name[16];
  std::strftime(name, sizeof name, "%Y%m%d", &date);
  return name;
}

// Day 20261101, hour 5, file 3 gives 20261101_05_003.mei.
std::string FileName(const std::string& day, int hour, int file) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%02d_%03d.%s", day.c_str(), hour, file, Extension(file));
  return name;
}

// O_NOFOLLOW refuses a symbolic link as the last part of the name, so removal does not wander out
// of the tree through one.
int OpenFolder(int at, const char* name) { return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Runs work(i) for i in [0, count) on a few threads; false with the first failure's text.
template <typename Work>
bool RunParallel(size_t count, Work work, std::string* error) {
  // hardware_concurrency may return 0, hence the floor of one thread. A count of 0 also gives one,
  // which finds nothing to do.
  const size_t threads = std::max<size_t>(1, std::min<size_t>({count, std::thread::hardware_concurrency(), 16}));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex guard;
  auto run = [&] {
    std::string mine;
    // The shared counter hands out each index once. After a failure no new unit starts, but those
    // already running finish.
    for (size_t i = next++; i < count && !failed; i = next++) {
      if (!work(i, &mine)) {
        std::lock_guard<std::mutex> lock(guard);
        // Only the first failure writes *error; the caller reads it after the joins.
        if (!failed.exchange(true)) *error = mine;
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (std::thread& thread : pool) thread.join();
  return !failed;
}

// Removes everything inside the open folder `folder` (which it closes); `path` names it in errors.
bool EmptyFolder(int folder, const std::string& path, std::string* error) {
  // On success the listing owns the descriptor and closedir closes it; on failure it has to be
  // closed by hand.
  DIR* listing = ::fdopendir(folder);
  if (!listing) {
    ::close(folder);
    return Failed(error, "cannot list", path);
  }
  bool ok = true;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems do not report the type in the entry, so it is looked up without following
    // links.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isFolder = ::fstatat(::dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    const std::string child = path + "/" + name;
    if (isFolder) {
      const int sub = OpenFolder(::dirfd(listing), name);
      if (sub < 0) {
        ok = Failed(error, "cannot open", child);
        break;
      }
      // Goes depth first, because unlinkat removes only empty folders.
      if (!EmptyFolder(sub, child, error)) {
        ok = false;
        break;
      }
    }
    if (::unlinkat(::dirfd(listing), name, isFolder ? AT_REMOVEDIR : 0) != 0) {
      ok = Failed(error, "cannot remove", child);
      break;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be 0 before each call.
    errno = 0;
  }
  if (ok && errno != 0) ok = Failed(error, "cannot list", path);
  ::closedir(listing);
  return ok;
}

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *text = content.str();
  return true;
}

// Writes a neighbouring file and renames it over the target, so a reader finds either the old
// marker or the whole new one.
bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out.flush()) return Failed(error, "cannot write", temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return Failed(error, "cannot rename", temporary);
  return true;
}

// Uses lstat, so a dangling link counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The cast comes first so that the whole product is computed in 64 bits.
uint64_t MigrationTreeShape::Files() const { return static_cast<uint64_t>(channels) * days * hours * filesPerHour; }

// Rounds up because file 0 is content: 5 files an hour hold 3 (0, 2 and 4), 88 hold 44.
uint64_t MigrationTreeShape::ContentFiles() const {
  return static_cast<uint64_t>(channels) * days * hours * ((filesPerHour + 1) / 2);
}

// Prepare compares this text byte for byte, newline included, so any change to it makes existing
// trees be remade.
std::string MigrationTreeShape::Text() const {
  std::ostringstream text;
  text << "channels=" << channels << " days=" << days << " hours=" << hours << " files-per-hour=" << filesPerHour
       << " layout=1\n";
  return text.str();
}

// The marker lies beside the folder, so the measured walks never meet it. It is built from
// m_folder, which must stay declared before it.
MigrationBenchTree::MigrationBenchTree(const std::string& parent, const std::string& name, MigrationTreeShape shape)
    : m_folder(parent + "/" + name), m_marker(m_folder + ".shape"), m_shape(shape) {}

MigrationTreeBytes MigrationBenchTree::Expected() const {
  MigrationTreeBytes bytes;
  for (int c = 0; c < m_shape.channels; ++c)
    for (int d = 0; d < m_shape.days; ++d)
      for (int h = 0; h < m_shape.hours; ++h)
        for (int f = 0; f < m_shape.filesPerHour; ++f)
          (IsContent(f) ? bytes.content : bytes.index) += FileSize(c, d, h, f);
  return bytes;
}

bool MigrationBenchTree::Prepare(bool* made, std::string* error) {
  *made = false;
  std::string marker;
  const bool marked = ReadText(m_marker, &marker);
  if (Exists(m_folder)) {
    if (marked && marker == m_shape.Text()) return true;
    if (!marked) {
      *error = m_folder + " exists but was not made by this benchmark (no " + m_marker +
               "); remove it or choose another folder";
      return false;
    }
  }
  // Also clears a marker left without its folder.
  if (!Remove(error)) return false;
  // Marked before the first file, so a run cut short leaves a tree that the next run remakes.
  if (!WriteText(m_marker, "incomplete\n", error) || !Generate(error)) return false;
  if (!WriteText(m_marker, m_shape.Text(), error)) return false;
  *made = true;
  return true;
}

bool MigrationBenchTree::Generate(std::string* error) {
  if (::mkdir(m_folder.c_str(), 0755) != 0) return Failed(error, "cannot make", m_folder);
  const int tree = OpenFolder(AT_FDCWD, m_folder.c_str());
  if (tree < 0) return Failed(error, "cannot open", m_folder);
  std::vector<int> channels;
  bool ok = true;
  for (int c = 0; c < m_shape.channels && ok; ++c) {
    const std::string name = ChannelName(c);
    int fd = -1;
    // Stops at the first failure, so a descriptor's position in channels is its channel number,
    // which makeDay relies on.
    ok = ::mkdirat(tree, name.c_str(), 0755) == 0 && (fd = OpenFolder(tree, name.c_str())) >= 0;
    if (!ok) Failed(error, "cannot make", m_folder + "/" + name);
    if (fd >= 0) channels.push_back(fd);
  }
  ::close(tree);

  // One unit is one channel's day: 24 hour folders, a few thousand files.
  auto makeDay = [&](size_t unit, std::string* failure) {
    // With 30 days, unit 65 is channel 2, day 5.
    const int c = static_cast<int>(unit) / m_shape.days;
    const int d = static_cast<int>(unit) % m_shape.days;
    const std::string day = DayName(d);
    const std::string dayPath = m_folder + "/" + ChannelName(c) + "/" + day;
    if (::mkdirat(channels[c], day.c_str(), 0755) != 0) return Failed(failure, "cannot make", dayPath);
    const int dayFd = OpenFolder(channels[c], day.c_str());
    if (dayFd < 0) return Failed(failure, "cannot open", dayPath);
    bool dayOk = true;
    for (int h = 0; h < m_shape.hours && dayOk; ++h) {
      char hour[16];
      std::snprintf(hour, sizeof hour, "%02d", h);
      const std::string hourPath = dayPath + "/" + hour;
      int hourFd = -1;
      if (::mkdirat(dayFd, hour, 0755) != 0 || (hourFd = OpenFolder(dayFd, hour)) < 0) {
        dayOk = Failed(failure, "cannot make", hourPath);
        break;
      }
      for (int f = 0; f < m_shape.filesPerHour; ++f) {
        const std::string name = FileName(day, h, f);
        const int fd = ::openat(hourFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // ftruncate sets the length without writing data, which keeps the file sparse.
        const bool fileOk = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(FileSize(c, d, h, f))) == 0;
        if (fd >= 0) ::close(fd);
        if (!fileOk) {
          dayOk = Failed(failure, "cannot make", hourPath + "/" + name);
          break;
        }
      }
      ::close(hourFd);
    }
    ::close(dayFd);
    return dayOk;
  };
  if (ok) ok = RunParallel(static_cast<size_t>(m_shape.channels) * m_shape.days, makeDay, error);
  // The workers share these descriptors, so they are closed only after RunParallel has joined its
  // threads.
  for (int fd : channels) ::close(fd);
  return ok;
}

bool MigrationBenchTree::Remove(std::string* error) {
  if (Exists(m_folder)) {
    const int tree = OpenFolder(AT_FDCWD, m_folder.c_str());
    if (tree < 0) return Failed(error, "cannot open", m_folder);
    // The channel folders are removed side by side, each on its own thread.
    std::vector<std::string> tops;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and tree stays
    // open for the workers. If listing fails, tops stays empty and the rmdir below reports the
    // folder that is still full.
    if (DIR* listing = ::fdopendir(::dup(tree))) {
      while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          tops.push_back(entry->d_name);
      ::closedir(listing);
    }
    auto removeTop = [&](size_t i, std::string* failure) {
      const std::string path = m_folder + "/" + tops[i];
      struct stat st;
      if (::fstatat(tree, tops[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(failure, "cannot read", path);
      if (S_ISDIR(st.st_mode)) {
        const int sub = OpenFolder(tree, tops[i].c_str());
        if (sub < 0) return Failed(failure, "cannot open", path);
        if (!EmptyFolder(sub, path, failure)) return false;
      }
      if (::unlinkat(tree, tops[i].c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return Failed(failure, "cannot remove", path);
      return true;
    };
    const bool ok = RunParallel(tops.size(), removeTop, error);
    ::close(tree);
    if (!ok) return false;
    if (::rmdir(m_folder.c_str()) != 0) return Failed(error, "cannot remove", m_folder);
  }
  // A missing marker is normal, as on the first Prepare.
  if (::unlink(m_marker.c_str()) != 0 && errno != ENOENT) return Failed(error, "cannot remove", m_marker);
  return true;
}
