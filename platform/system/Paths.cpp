#include "platform/Paths.h"

#include <cstdlib>
#include <vector>

#include "platform/WideString.h"

namespace mav::platform {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Joins the components of rest under base. "." and ".." are resolved lexically, and ".." never
// removes one of the first `pinned` components (a share's server and name), so the result
// stays below base. Empty components (repeated separators) vanish; a trailing one is kept.
std::string JoinBelow(std::string base, const std::string& rest, size_t pinned) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string part = rest.substr(start, end - start);
    if (part == "..") {
      if (parts.size() > pinned) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  for (const auto& part : parts) base += "/" + part;
  if (!rest.empty() && IsSeparator(rest.back()) && base.back() != '/') base += '/';
  return base;
}

std::string WithSlashes(std::string path) {
  for (auto& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

std::string MachineRoot() {
  const char* value = std::getenv("MAV_ROOT");
  std::string root = value && *value ? value : "/var/lib/mav";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string TranslatePath(const WCHAR* path) {
  std::string text = Utf16ToUtf8(path);
  if (text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':') {
    // "D:rest" has no current folder per drive here: it is taken from the drive's root.
    char letter = static_cast<char>(text[0] | 0x20);
    return JoinBelow(MachineRoot() + "/dosdevices/" + letter + ":", text.substr(2), 0);
  }
  if (text.size() >= 2 && text[0] == '\\' && IsSeparator(text[1]))
    return JoinBelow(MachineRoot() + "/dosdevices/unc", text.substr(2), 2);
  return WithSlashes(std::move(text));
}

}  // namespace mav::platform

DWORD GetTempPathW(DWORD capacity, LPWSTR buffer) {
  std::string folder;
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      folder = value;
      break;
    }
  }
  if (folder.empty()) folder = "/tmp/";
  if (folder.back() != '/') folder += '/';
  std::u16string wide = mav::platform::Utf8ToUtf16(folder);
  DWORD length = static_cast<DWORD>(wide.size());
  if (!buffer || length + 1 > capacity) return length + 1;
  mav::platform::WideCopy(buffer, capacity, wide.c_str());
  return length;
}
