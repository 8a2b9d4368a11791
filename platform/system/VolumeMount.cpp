#include "platform/VolumeMount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/SystemCalls.h"

namespace mav::platform {

namespace {

// The table escapes a space, a tab, a newline and a backslash as three octal digits.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

bool Holds(const std::string& mountPoint, const std::string& folder) {
  if (mountPoint == "/") return !folder.empty() && folder[0] == '/';
  return folder.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (folder.size() == mountPoint.size() || folder[mountPoint.size()] == '/');
}

}  // namespace

bool FindMount(const std::string& mountInfo, const std::string& folder, unsigned long long device, VolumeMount* mount) {
  bool found = false;
  bool foundOnDevice = false;
  std::istringstream lines(mountInfo);
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional fields] - type source options
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    size_t separator = 6;
    while (separator < words.size() && words[separator] != "-") ++separator;
    if (words.size() < 6 || separator + 2 >= words.size()) continue;
    const std::string point = Unescaped(words[4]);
    if (!Holds(point, folder)) continue;
    unsigned major = 0, minor = 0;
    const bool onDevice = std::sscanf(words[2].c_str(), "%u:%u", &major, &minor) == 2 &&
                          makedev(major, minor) == static_cast<dev_t>(device);
    if (foundOnDevice && !onDevice) continue;
    found = true;
    foundOnDevice = onDevice;
    mount->mountPoint = point;
    mount->type = Unescaped(words[separator + 1]);
    mount->source = Unescaped(words[separator + 2]);
    mount->listed = true;
  }
  return found;
}

namespace {

// The mount table as the kernel writes it for this process, or false with errno set.
bool ReadMountTable(std::string* text) {
  int fd;
  do {
    fd = Sys().open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t count = Sys().read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      const int error = errno;
      Sys().close(fd);
      errno = error;
      return count == 0;
    }
    text->append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace

BOOL GetVolumeMount(LPCWSTR directory, VolumeMount* mount) {
  if (!directory || !mount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::unique_ptr<char, decltype(&std::free)> resolved(Sys().realpath(TranslatePath(directory).c_str(), nullptr),
                                                             &std::free);
  struct stat status;
  if (!resolved || Sys().stat(resolved.get(), &status) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  std::string table;
  if (!ReadMountTable(&table)) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  VolumeMount found;
  found.folder = resolved.get();
  found.device = std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  if (!FindMount(table, found.folder, status.st_dev, &found)) {
    // What the kernel says of the folder itself still tells its file system.
    struct statfs figures;
    if (Sys().statfs(found.folder.c_str(), &figures) != 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    found.type = FileSystemTypeName(static_cast<unsigned long>(figures.f_type));
  }
  *mount = found;
  return TRUE;
}

}  // namespace mav::platform
