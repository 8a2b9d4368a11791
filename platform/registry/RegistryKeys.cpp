// The key calls: open, create, close, delete and enumerate keys.
#include "AccessMask.h"
#include "HiveAccess.h"
#include "ItemAtIndex.h"
#include "KeyHandles.h"
#include "KeySides.h"
#include "OutputBuffers.h"
#include "RegistryError.h"

using namespace mav::platform::registry;

namespace {

// The key that path leads to from key, in each side where the path reaches it all the way.
// Throws ERROR_FILE_NOT_FOUND when it is in none of them.
HKEY__ OpenReached(const HKEY__& key, const std::vector<PathReach>& reaches, size_t length) {
  HKEY__ opened;
  std::vector<SideState> bases;
  bool found = false;
  for (size_t i = 0; i < reaches.size(); ++i) {
    const PathReach& reach = reaches[i];
    bases.push_back(reach.base);
    bool here = reach.base == SideState::Live && reach.depth == length;
    found = found || here;
    // A side that the path does not reach still gets an entry, with kNoKey, so that positions in
    // opened.sides match those in key.sides. The path below is left empty because the id already
    // names the final key.
    opened.sides.push_back(KeySide{key.sides[i].hive, here ? reach.id : kNoKey, reach.file, {}});
  }
  // With bases Live and Absent, the key itself is still there and only the path failed, so this
  // gives ERROR_FILE_NOT_FOUND. ERROR_KEY_DELETED is kept for a handle whose own key has gone.
  if (!found) throw RegistryError(KeyGoneStatus(bases) == ERROR_KEY_DELETED ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
  return opened;
}

// A new handle to key itself, which must still be there.
HKEY__ Reopen(const HKEY__& key) {
  // The body returns true at once, so the first side that still has the key ends the search.
  LSTATUS status = ReadSides(key, [](HiveStore&, KeyId) { return true; });
  if (status != ERROR_SUCCESS) throw RegistryError(status);
  // The access field stays 0 until GrantAccess fills it in. Copying predefined keeps the new
  // handle protected from deletion as well.
  HKEY__ opened;
  opened.sides = key.sides;
  opened.predefined = key.predefined;
  return opened;
}

// The same test as in OpenReached, so when this returns true OpenReached will not throw for the
// same reaches.
bool Reaches(const std::vector<PathReach>& reaches, size_t length) {
  for (const PathReach& reach : reaches)
    if (reach.base == SideState::Live && reach.depth == length) return true;
  return false;
}

// Gives opened the rights asked for; write rights only where its writes would go may be written.
void GrantAccess(HKEY__& opened, REGSAM requested) {
  // Rights are worked out first as if the hive could be written. Only if they include write rights
  // is the hive asked, and on a refusal they are worked out again without writing. If write rights
  // still remain, the open fails.
  opened.access = EffectiveAccess(requested, true);
  if (!(opened.access & kWriteRights)) return;
  if (HiveWritable(*opened.sides[WriteSideIndex(opened)].hive)) return;
  opened.access = EffectiveAccess(requested, false);
  if (opened.access & kWriteRights) throw RegistryError(ERROR_ACCESS_DENIED);
}

// The check for children and the deletion run in one write transaction, so no other process can
// add a child between them.
LSTATUS DeleteLeaf(HiveStore& store, KeyId id) {
  if (id == kRootKey || store.HasChildren(id)) return ERROR_ACCESS_DENIED;
  store.DeleteKey(id);
  return ERROR_SUCCESS;
}

LSTATUS DeleteWhole(HiveStore& store, KeyId id) {
  if (id == kRootKey) return ERROR_ACCESS_DENIED;
  store.EmptyKey(id);
  store.DeleteKey(id);
  return ERROR_SUCCESS;
}

// The side a new key goes to: the one where the path reaches deepest (the user's first on
// a tie), or, when no side has the key itself yet, the last one that can make it.
size_t CreationSide(const std::vector<PathReach>& reaches) {
  size_t best = reaches.size();
  // The strict comparison settles ties: depths 1 and 2 choose index 1, while 2 and 2 keep index 0.
  // Until a live side turns up, best equals reaches.size().
  for (size_t i = 0; i < reaches.size(); ++i)
    if (reaches[i].base == SideState::Live && (best == reaches.size() || reaches[i].depth > reaches[best].depth))
      best = i;
  if (best != reaches.size()) return best;
  // Counts down without an unsigned index going wrong: with two sides it visits 1, then 0, and
  // stops.
  for (size_t i = reaches.size(); i-- > 0;)
    if (reaches[i].base == SideState::Missing) return i;
  std::vector<SideState> bases;
  for (const PathReach& reach : reaches) bases.push_back(reach.base);
  throw RegistryError(KeyGoneStatus(bases) == ERROR_KEY_DELETED ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
}

constexpr DWORD kOptionVolatile = 0x1;
constexpr DWORD kOptionCreateLink = 0x2;
constexpr DWORD kOptionBackupRestore = 0x4;
constexpr DWORD kOptionOpenLink = 0x8;
constexpr DWORD kOptionDontVirtualize = 0x10;

}  // namespace

LSTATUS RegOpenKeyExW(HKEY handle, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    std::vector<RegName> path = KeyPath(subKey);
    HKEY__ opened = path.empty() ? Reopen(*key) : OpenReached(*key, ReachPath(*key, path), path.size());
    GrantAccess(opened, access);
    *result = AddKeyHandle(std::move(opened));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY handle, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM access, SECURITY_ATTRIBUTES*,
                        PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // Keys here always persist, and links are not kept; say so rather than pretend.
  if (options & (kOptionVolatile | kOptionCreateLink | kOptionBackupRestore | kOptionOpenLink))
    return ERROR_NOT_SUPPORTED;
  // An unknown bit such as 0x20 is refused here, while 0x10 is accepted and changes nothing below.
  if (options & ~kOptionDontVirtualize) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    std::vector<RegName> path = KeyPath(subKey);
    // An empty path leaves reaches empty too, so the branch below must test path.empty() first and
    // use Reopen.
    std::vector<PathReach> reaches = path.empty() ? std::vector<PathReach>{} : ReachPath(*key, path);
    if (path.empty() || Reaches(reaches, path.size())) {
      HKEY__ opened = path.empty() ? Reopen(*key) : OpenReached(*key, reaches, path.size());
      GrantAccess(opened, access);
      *result = AddKeyHandle(std::move(opened));
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
    // This right is needed only when something must be created; opening an existing key returned
    // above without it.
    if (!Allows(key->access, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    size_t target = CreationSide(reaches);
    const KeySide& side = key->sides[target];
    HKEY__ created;
    for (const KeySide& other : key->sides) created.sides.push_back(KeySide{other.hive, kNoKey, {}, {}});
    bool madeNew = false;
    // ReachPath ran in earlier transactions, so another process may have added or deleted keys
    // since. The base and the path are therefore looked up again under the write transaction, and
    // only that result decides what to create.
    LSTATUS status = side.hive->Run(Transaction::Write, [&](HiveStore& store) -> LSTATUS {
      ResolvedSide base = ResolveSide(store, side, true);
      if (base.state != SideState::Live) return ERROR_KEY_DELETED;
      size_t depth = 0;
      KeyId id = FollowPath(store, base.id, path, depth);
      // Stays false when another process created the whole path in the meantime, and the caller is
      // then told the key already existed.
      madeNew = depth < path.size();
      // Windows keeps trees to kMaxKeyDepth levels, and a deeper one reads as corrupt here.
      if (madeNew && store.Depth(id) + (path.size() - depth) > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
      // With three components and depth 1, this creates path[1] and then path[2], each under the
      // key before it. The last id is the one the handle keeps.
      for (; depth < path.size(); ++depth) id = store.CreateChild(id, path[depth]);
      created.sides[target].id = id;
      // The id only has meaning within this file, so the two are stored together.
      created.sides[target].file = store.file();
      return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    // The hive was just written, so write rights are there to give.
    created.access = EffectiveAccess(access, true);
    *result = AddKeyHandle(std::move(created));
    if (disposition) *disposition = madeNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY handle) {
  return Guarded([&]() -> LSTATUS { return CloseKeyHandle(handle); });
}

LSTATUS RegDeleteKeyW(HKEY handle, LPCWSTR subKey) {
  // A null name is refused here, whereas RegDeleteTreeW gives it a meaning of its own.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    std::vector<RegName> path = KeyPath(subKey);
    if (!path.empty()) return WriteAtPath(*key, path, DeleteLeaf);
    // An empty path means the handle's own key, which must not be deleted when it is a predefined
    // one.
    if (key->predefined) return ERROR_ACCESS_DENIED;
    return WriteSide(*key, false, DeleteLeaf);
  });
}

LSTATUS RegDeleteTreeW(HKEY handle, LPCWSTR subKey) {
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    // A null name empties the key but keeps the key itself, which is why predefined handles are
    // not refused here. An empty string instead deletes the key along with its contents.
    if (!subKey) {
      if (!Allows(key->access, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
      return WriteSide(*key, false, [](HiveStore& store, KeyId id) -> LSTATUS {
        store.EmptyKey(id);
        return ERROR_SUCCESS;
      });
    }
    std::vector<RegName> path = KeyPath(subKey);
    if (!path.empty()) return WriteAtPath(*key, path, DeleteWhole);
    if (key->predefined) return ERROR_ACCESS_DENIED;
    return WriteSide(*key, false, DeleteWhole);
  });
}

LSTATUS RegEnumKeyExW(HKEY handle, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime) {
  if (!name || !nameLength || reserved || (keyClass && !classLength)) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    if (!Allows(key->access, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    std::optional<StoredKey> found;
    LSTATUS status = ItemAtIndex(*key, index, &HiveStore::SubkeyAt, &HiveStore::Subkeys, found);
    if (status != ERROR_SUCCESS) return status;
    // A name buffer that is too small returns here, before the class and time outputs are touched.
    status = CopyNameOut(found->name, name, nameLength);
    if (status != ERROR_SUCCESS) return status;
    // Keys keep no class here.
    if (keyClass && *classLength > 0) keyClass[0] = 0;
    if (classLength) *classLength = 0;
    if (lastWriteTime) {
      // The 64-bit time is split into halves: 0x0000000200000001 gives low 1 and high 2.
      auto written = static_cast<uint64_t>(found->written);
      lastWriteTime->dwLowDateTime = static_cast<DWORD>(written);
      lastWriteTime->dwHighDateTime = static_cast<DWORD>(written >> 32);
    }
    return ERROR_SUCCESS;
  });
}
