// How a call reaches an open key in its hives: the merged view of HKEY_CLASSES_ROOT and the
// plain one-hive keys go through the same few steps. Reads look at each side in order;
// writes go to the first side that has the key (the user's before the machine's), or, when
// none has it yet, to the last one. Each step is one transaction of one hive.
#pragma once

#include <functional>
#include <vector>

#include "OpenKey.h"

namespace mav::platform::registry {

enum class SideState {
  Live,     // the key is there
  Missing,  // a path side whose path is not there (yet)
  Absent,   // the key is not in this hive
  Deleted,  // the key was there and has been deleted since
};

struct ResolvedSide {
  SideState state = SideState::Absent;
  KeyId id = kNoKey;
};

// The side's key in store. With create, a missing path side is created.
ResolvedSide ResolveSide(HiveStore& store, const KeySide& side, bool create);

// ERROR_KEY_DELETED when no side has the key and one had it, else ERROR_SUCCESS.
LSTATUS KeyGoneStatus(const std::vector<SideState>& states);

// Runs body on each side that has the key, in order, until it returns true. Returns
// ERROR_KEY_DELETED when no side has the key any more, ERROR_SUCCESS otherwise, or the
// failure of a hive. body may be run again from its start (a Lookup), so it only notes
// what it finds.
using SideReader = std::function<bool(HiveStore&, KeyId)>;
LSTATUS ReadSides(const HKEY__& key, const SideReader& body);

// The index of the side that writes go to; throws ERROR_KEY_DELETED when it has gone.
size_t WriteSideIndex(const HKEY__& key);

// Runs body in a write transaction of the side that writes go to. With create, a missing
// path side (HKEY_CLASSES_ROOT's Software\Classes) is created first; without, it gives
// ERROR_FILE_NOT_FOUND.
using SideWriter = std::function<LSTATUS(HiveStore&, KeyId)>;
LSTATUS WriteSide(const HKEY__& key, bool create, const SideWriter& body);

// How far a subkey path reaches in one side of a key.
struct PathReach {
  SideState base = SideState::Absent;  // the state of the key itself in this side
  size_t depth = 0;                    // components found below it, when base is Live
  KeyId id = kNoKey;                   // the key at that depth
  FileIdentity file;
};

// Looks up path in every side, one read transaction each.
std::vector<PathReach> ReachPath(const HKEY__& key, const std::vector<RegName>& path);

// Follows path from base in store; returns the deepest key found and its depth.
KeyId FollowPath(HiveStore& store, KeyId base, const std::vector<RegName>& path, size_t& depth);

// Runs body in a write transaction of the first side where path leads to a key, on that
// key. ERROR_FILE_NOT_FOUND when no side has it.
LSTATUS WriteAtPath(const HKEY__& key, const std::vector<RegName>& path, const SideWriter& body);

}  // namespace mav::platform::registry
