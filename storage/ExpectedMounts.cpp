#include "storage/ExpectedMounts.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/Paths.h"
#include "platform/SystemCalls.h"
#include "platform/VolumeMount.h"
#include "platform/WideString.h"

namespace mav::storage {

namespace {

namespace fs = std::filesystem;
using mav::platform::Sys;

constexpr char kFstab[] = "/etc/fstab";
constexpr const char* kUnitFolders[] = {"/etc/systemd/system", "/run/systemd/system", "/run/systemd/generator"};
// Neither file is ever this long on a machine that means it; a larger one is not read whole.
constexpr std::streamsize kLongestFile = 1 << 20;

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text(static_cast<size_t>(kLongestFile), '\0');
  file.read(text.data(), kLongestFile);
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

// fstab escapes a blank inside a field as three octal digits (\040).
std::string Unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
                       field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7';
    if (!octal) {
      text += field[i];
      continue;
    }
    text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
    i += 3;
  }
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A mount point as written, without dots or a trailing slash. Not followed through links:
// that would ask the mounted file system itself, which may not answer, while the claims are
// read at every start.
std::string Canonical(const std::string& point) {
  std::string normal = fs::path(point).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The *.mount files of a unit folder; none when it cannot be listed. Listed with the C calls:
// the library's listing that reports errors by code may not let a failed allocation out.
std::vector<std::string> MountUnits(const char* folder) {
  std::vector<std::string> units;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder), closedir);
  if (!listing) return units;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    constexpr char kSuffix[] = ".mount";
    const size_t suffix = sizeof kSuffix - 1;
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0)
      units.push_back(std::string(folder) + "/" + name);
  }
  return units;
}

bool Holds(const std::string& mountPoint, const std::string& folder) {
  return folder.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (folder.size() == mountPoint.size() || folder[mountPoint.size()] == '/');
}

// The folder's own path with every link followed; a tail that is not there (the folder of a
// disk that is not mounted) is kept as written after the part that is, and *whole is false.
// Empty when the path cannot be followed at all.
std::string RealFolder(std::string head, bool* whole) {
  std::string tail;
  for (int parts = 0; parts < 256 && !head.empty(); ++parts) {
    char resolved[PATH_MAX];
    if (Sys().realpath(head.c_str(), resolved)) {
      *whole = tail.empty();
      std::string folder = resolved;
      if (folder == "/" && !tail.empty()) folder.clear();
      return folder + tail;
    }
    if (errno != ENOENT && errno != ENOTDIR) return {};
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const size_t cut = head.find_last_of('/');
    if (cut == std::string::npos) {
      tail = "/" + head + tail;
      head = ".";
      continue;
    }
    tail = head.substr(cut) + tail;
    head = cut == 0 ? "/" : head.substr(0, cut);
  }
  return {};
}

}  // namespace

std::vector<std::string> FstabMountPoints(const std::string& text) {
  std::vector<std::string> points;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string source, point, type;
    if (!(fields >> source) || source[0] == '#' || !(fields >> point)) continue;
    fields >> type;
    point = Unescaped(point);
    if (point.empty() || point[0] != '/' || point == "/" || type == "swap") continue;
    points.push_back(point);
  }
  return points;
}

std::string MountUnitWhere(const std::string& text) {
  std::istringstream lines(text);
  bool inMount = false;
  std::string where;
  for (std::string line; std::getline(lines, line);) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      inMount = line == "[Mount]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inMount || equals == std::string::npos || Trimmed(line.substr(0, equals)) != "Where") continue;
    where = Trimmed(line.substr(equals + 1));  // the last assignment wins, as systemd reads it
    if (where.size() >= 2 && where.front() == '"' && where.back() == '"') where = where.substr(1, where.size() - 2);
  }
  return where;
}

ExpectedMounts::ExpectedMounts(std::vector<ExpectedMount> mounts) : m_mounts(std::move(mounts)) {}

std::shared_ptr<const ExpectedMounts> ExpectedMounts::Read() {
  std::vector<ExpectedMount> mounts;
  auto add = [&](const std::string& point, const std::string& origin) {
    if (point.empty() || point[0] != '/') return;
    const std::string canonical = Canonical(point);
    if (canonical == "/") return;
    if (std::none_of(mounts.begin(), mounts.end(), [&](const ExpectedMount& m) { return m.mountPoint == canonical; }))
      mounts.push_back({canonical, origin});
  };
  for (const std::string& point : FstabMountPoints(FileText(kFstab))) add(point, kFstab);
  for (const char* folder : kUnitFolders) {
    std::vector<std::string> units = MountUnits(folder);
    std::sort(units.begin(), units.end());
    for (const std::string& unit : units) add(MountUnitWhere(FileText(unit)), unit);
  }
  return std::make_shared<const ExpectedMounts>(std::move(mounts));
}

const ExpectedMount* ExpectedMounts::Covering(const WCHAR* locationPath) const {
  if (m_mounts.empty()) return nullptr;
  const std::u16string key = locationPath ? locationPath : u"";
  {
    std::lock_guard<std::mutex> hold(m_guard);
    if (auto known = m_covering.find(key); known != m_covering.end()) return known->second;
  }
  // Outside the guard: following the path may wait on a volume that does not answer.
  bool whole = false;
  const std::string folder = RealFolder(mav::platform::TranslatePath(key.c_str()), &whole);
  const ExpectedMount* covering = nullptr;
  if (!folder.empty())
    for (const ExpectedMount& mount : m_mounts)
      if (Holds(mount.mountPoint, folder) && (!covering || mount.mountPoint.size() > covering->mountPoint.size()))
        covering = &mount;
  // Only a folder that is there is known for good; the rest is asked again next time.
  if (whole) {
    std::lock_guard<std::mutex> hold(m_guard);
    m_covering.emplace(key, covering);
  }
  return covering;
}

bool ExpectedMounts::Mounted(const ExpectedMount& mount) {
  struct stat own {
  }, above{};
  if (Sys().stat(mount.mountPoint.c_str(), &own) != 0) return errno != ENOENT && errno != ENOTDIR;
  const std::string parent = fs::path(mount.mountPoint).parent_path().string();
  if (Sys().stat(parent.c_str(), &above) != 0 || own.st_dev != above.st_dev) return true;
  mav::platform::VolumeMount found;
  return mav::platform::GetVolumeMount(mav::platform::Utf8ToUtf16(mount.mountPoint).c_str(), &found) &&
         found.mountPoint == mount.mountPoint;
}

}  // namespace mav::storage
