/*
 * Gives a yes or no on writing a hive by asking two things in turn: whether the environment names
 * its kind, then whether the file system lets this process write its path. The setting comes
 * first, so a hive it names is refused without a look at the file system. Nothing is kept between
 * calls.
 */
#include "HiveAccess.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Hive.h"
#include "platform/SystemCalls.h"

namespace mav::platform::registry {

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// MAV_REGISTRY_READONLY: comma-separated "machine", "user" or "all"; other words are ignored.
bool ReadOnlyBySetting(HiveKind kind) {
  const char* setting = std::getenv("MAV_REGISTRY_READONLY");
  if (!setting) return false;
  const char* name = kind == HiveKind::Machine ? "machine" : "user";
  std::string list(setting);
  size_t start = 0;
  // A last word without a comma sets comma to the size, so start moves past it and the loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string word = Lower(Trim(list.substr(start, comma - start)));
    if (word == "all" || word == name) return true;
    start = comma + 1;
  }
  return false;
}

// The file when it exists, else the nearest folder that exists on the way to it.
bool PathWritable(std::string path) {
  for (;;) {
    if (Sys().access(path.c_str(), W_OK) == 0) return true;
    // Only a missing path leads upward; a refusal on an existing file is final, even when its
    // folder is writable.
    if (errno != ENOENT) return false;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return Sys().access(".", W_OK) == 0;
    // For a missing /a/b/c.db this asks /a/b, then /a, then the top folder, until one exists.
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

bool HiveWritable(const Hive& hive) { return !ReadOnlyBySetting(hive.kind()) && PathWritable(hive.path()); }

}  // namespace mav::platform::registry
