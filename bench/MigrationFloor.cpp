#include "bench/MigrationFloor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// One folder being listed: its descriptor and what the last getdents64 gave of it.
struct Level {
  int fd = -1;
  size_t next = 0;
  size_t filled = 0;
  std::vector<char> buffer;
};

constexpr size_t kBufferBytes = 32 * 1024;

bool EndsInMav(const char* name) {
  const size_t length = std::strlen(name);
  return length >= 3 && std::memcmp(name + length - 3, "mav", 3) == 0;
}

bool Failed(std::string* error, const char* what, const char* name) {
  *error = std::string(what) + " " + name + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool FloorContentBytes(const std::string& folder, FloorSums* sums, std::string* error) {
  std::vector<Level> levels;  // grows with the depth only, buffers kept for reuse
  size_t depth = 0;
  auto push = [&](int fd) {
    if (levels.size() <= depth) levels.emplace_back();
    Level& level = levels[depth++];
    level.fd = fd;
    level.next = level.filled = 0;
    if (level.buffer.empty()) level.buffer.resize(kBufferBytes);
  };
  auto closeAll = [&] {
    for (size_t i = 0; i < depth; ++i) ::close(levels[i].fd);
  };

  const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Failed(error, "cannot open", folder.c_str());
  push(root);
  FloorSums found;
  while (depth > 0) {
    Level& level = levels[depth - 1];
    if (level.next == level.filled) {
      // glibc's getdents64 is the bare system call; its records are struct dirent64.
      const ssize_t got = ::getdents64(level.fd, level.buffer.data(), level.buffer.size());
      if (got < 0) {
        Failed(error, "cannot list", folder.c_str());
        closeAll();
        return false;
      }
      if (got == 0) {
        ::close(level.fd);
        --depth;
        continue;
      }
      level.next = 0;
      level.filled = static_cast<size_t>(got);
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(level.buffer.data() + level.next);
    level.next += entry->d_reclen;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

    if (EndsInMav(name)) {
      // Links followed, and only a regular file has a size, as for the walk.
      struct statx st;
      const bool read = ::statx(level.fd, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE, &st) == 0;
      if (!read || !S_ISREG(st.stx_mode)) {
        if (read) errno = EPERM;
        Failed(error, "no size for", name);
        closeAll();
        return false;
      }
      found.bytes += st.stx_size;
      ++found.files;
      continue;
    }
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isFolder = ::fstatat(level.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isFolder) continue;
    const int sub = ::openat(level.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      Failed(error, "cannot open", name);
      closeAll();
      return false;
    }
    push(sub);  // may move levels: `level` is not used after this
  }
  *sums = found;
  return true;
}
