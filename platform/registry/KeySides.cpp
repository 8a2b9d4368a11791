/*
 * Lets an open key made of several sides, each in its own hive, be read and written as one key.
 * ResolveSide turns a side into a key id inside a running transaction, and the other functions
 * build on it, trying the sides in their order, with a separate transaction for each. What a
 * lookup finds may therefore have changed by the time a write begins, so writers resolve the side
 * again inside the write transaction. Lookup bodies may run twice, so they set their results
 * afresh.
 */
#include "KeySides.h"

#include "RegistryError.h"

namespace mav::platform::registry {

ResolvedSide ResolveSide(HiveStore& store, const KeySide& side, bool create) {
  if (side.id == kNoKey) return {SideState::Absent, kNoKey};
  // The top key has the same id in every hive file, so it survives a replaced file. For other keys
  // the file is compared first, because an id means nothing in another file.
  if (side.id != kRootKey && (side.file != store.file() || !store.KeyExists(side.id))) {
    // A file replaced by a damaged copy, or pages lost, would look like a deleted key.
    store.CheckIntact();
    return {SideState::Deleted, kNoKey};
  }
  KeyId id = side.id;
  for (const RegName& name : side.below) {
    KeyId child = store.FindChild(id, name);
    if (child == kNoKey) {
      if (!create) return {SideState::Missing, kNoKey};
      // With names A and B below and only A present, this makes B under A. If a later step fails,
      // the write transaction that holds the call rolls the new keys back.
      child = store.CreateChild(id, name);
    }
    id = child;
  }
  return {SideState::Live, id};
}

// ERROR_SUCCESS here means only "not deleted": sides that are all Missing or Absent give it too.
// Deleted with Missing gives ERROR_KEY_DELETED, while Deleted with Live gives ERROR_SUCCESS.
LSTATUS KeyGoneStatus(const std::vector<SideState>& states) {
  bool deleted = false;
  for (SideState state : states) {
    if (state == SideState::Live) return ERROR_SUCCESS;
    if (state == SideState::Deleted) deleted = true;
  }
  return deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

LSTATUS ReadSides(const HKEY__& key, const SideReader& body) {
  std::vector<SideState> states;
  for (const KeySide& side : key.sides) {
    bool done = false;
    SideState state = SideState::Absent;
    LSTATUS status = side.hive->Run(Transaction::Lookup, [&](HiveStore& store) -> LSTATUS {
      ResolvedSide resolved = ResolveSide(store, side, false);
      state = resolved.state;
      // The body sees live sides only, and returning true keeps later sides from being asked.
      done = resolved.state == SideState::Live && body(store, resolved.id);
      return ERROR_SUCCESS;
    });
    states.push_back(state);
    // A failing hive ends the read at once, even when an earlier side has already handed items to
    // the body.
    if (status != ERROR_SUCCESS) return status;
    if (done) return ERROR_SUCCESS;
  }
  return KeyGoneStatus(states);
}

// Needs at least one side. The last one is not looked up, as it is the choice when no earlier side
// is live; a key of one side gives 0 without a lookup.
size_t WriteSideIndex(const HKEY__& key) {
  std::vector<SideState> states;
  for (size_t i = 0; i + 1 < key.sides.size(); ++i) {
    const KeySide& side = key.sides[i];
    SideState state = SideState::Absent;
    LSTATUS status = side.hive->Run(Transaction::Lookup, [&](HiveStore& store) -> LSTATUS {
      state = ResolveSide(store, side, false).state;
      return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) throw RegistryError(status);
    if (state == SideState::Live) return i;
    states.push_back(state);
  }
  // The last side takes the write; when it does not have the key and cannot make it, the
  // key is gone from every side or was never in it.
  const KeySide& last = key.sides.back();
  if (last.id == kNoKey)
    throw RegistryError(KeyGoneStatus(states) == ERROR_KEY_DELETED ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
  return key.sides.size() - 1;
}

LSTATUS WriteSide(const HKEY__& key, bool create, const SideWriter& body) {
  const KeySide& side = key.sides[WriteSideIndex(key)];
  return side.hive->Run(Transaction::Write, [&](HiveStore& store) -> LSTATUS {
    // Resolved anew because the key may have gone since WriteSideIndex looked. With create,
    // missing levels are made in the same transaction as the body's write.
    ResolvedSide resolved = ResolveSide(store, side, create);
    switch (resolved.state) {
      case SideState::Live:
        return body(store, resolved.id);
      case SideState::Missing:
        return ERROR_FILE_NOT_FOUND;
      case SideState::Deleted:
        return ERROR_KEY_DELETED;
      case SideState::Absent:
        break;
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

// For a path A, B, C of which only A exists, returns A's id with depth 1. The whole path was found
// only when depth equals its size; an empty path gives base and 0.
KeyId FollowPath(HiveStore& store, KeyId base, const std::vector<RegName>& path, size_t& depth) {
  KeyId id = base;
  for (depth = 0; depth < path.size(); ++depth) {
    KeyId child = store.FindChild(id, path[depth]);
    if (child == kNoKey) break;
    id = child;
  }
  return id;
}

std::vector<PathReach> ReachPath(const HKEY__& key, const std::vector<RegName>& path) {
  std::vector<PathReach> reaches;
  for (const KeySide& side : key.sides) {
    PathReach reach;
    LSTATUS status = side.hive->Run(Transaction::Lookup, [&](HiveStore& store) -> LSTATUS {
      // Clears what a first run of this lookup may have left behind.
      reach = PathReach{};
      ResolvedSide resolved = ResolveSide(store, side, false);
      reach.base = resolved.state;
      reach.file = store.file();
      if (resolved.state == SideState::Live) reach.id = FollowPath(store, resolved.id, path, reach.depth);
      return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) throw RegistryError(status);
    // One entry for each side in the same order, so that WriteAtPath can use one index for both
    // lists.
    reaches.push_back(reach);
  }
  return reaches;
}

LSTATUS WriteAtPath(const HKEY__& key, const std::vector<RegName>& path, const SideWriter& body) {
  std::vector<PathReach> reaches = ReachPath(key, path);
  std::vector<SideState> bases;
  for (size_t i = 0; i < reaches.size(); ++i) {
    bases.push_back(reaches[i].base);
    // The first side that holds the whole path takes the write; a side that holds only a part of
    // it is passed over.
    if (reaches[i].base != SideState::Live || reaches[i].depth != path.size()) continue;
    const KeySide& side = key.sides[i];
    return side.hive->Run(Transaction::Write, [&](HiveStore& store) -> LSTATUS {
      ResolvedSide resolved = ResolveSide(store, side, false);
      if (resolved.state == SideState::Deleted) return ERROR_KEY_DELETED;
      if (resolved.state != SideState::Live) return ERROR_FILE_NOT_FOUND;
      size_t depth = 0;
      KeyId target = FollowPath(store, resolved.id, path, depth);
      // Nothing is created on the way: if the path has gone since the lookup, the write fails and
      // no later side is tried.
      if (depth != path.size()) return ERROR_FILE_NOT_FOUND;
      return body(store, target);
    });
  }
  // Reached when no side holds the whole path; a live base makes this ERROR_FILE_NOT_FOUND even if
  // another side was deleted.
  return KeyGoneStatus(bases) == ERROR_KEY_DELETED ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
}

}  // namespace mav::platform::registry
