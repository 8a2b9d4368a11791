/*
 * Turns each question or change about keys and values into SQL on the connection it was given. The
 * same methods also serve two stores without a connection: an empty one, which finds nothing and
 * refuses additions, and a replaying one, which answers from noted results and throws MemoMiss
 * where it has none. Changes to a key's values or children end in Touch, which stamps the key's
 * time. No transaction is begun here, and several methods need more than one statement, so the
 * caller must hold one around each call.
 */
#include "HiveStore.h"

#include "ReadMemo.h"
#include "RegistryError.h"
#include "SqliteQuery.h"
#include "platform/FileTime.h"

namespace mav::platform::registry {

namespace {

int64_t Now() {
  FILETIME now{};
  // 0 is the stored form of an unknown time, so a failing clock does not stop the write that
  // asked.
  if (FAILED(CoFileTimeNow(&now))) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Columns name, folded, written, id.
StoredKey KeyRow(const SqliteQuery& query) {
  if (query.Int(3) == kRootKey) throw RegistryError(ERROR_REGISTRY_CORRUPT);  // the top key has no parent
  return StoredKey{query.Text(0), query.Text(1), query.Int(2)};
}

// Expects the columns name, folded, type and data, in this order.
StoredValue ValueRow(const SqliteQuery& query) {
  return StoredValue{query.Text(0), query.Text(1), static_cast<DWORD>(query.Int(2)), query.Bytes(3)};
}

}  // namespace

// Keeps a pointer to noted, which must outlive the store.
HiveStore HiveStore::Noting(SqliteConnection& connection, FileIdentity file, MemoEntries& noted) {
  HiveStore store(&connection, file);
  store.m_noted = &noted;
  return store;
}

// The given file takes the place of an open one, so that callers comparing FileIdentity still get
// an answer during a replay.
HiveStore HiveStore::Replaying(const MemoEntries& memo, FileIdentity file) {
  HiveStore store(nullptr, file);
  store.m_replayed = &memo;
  return store;
}

bool HiveStore::Live() const {
  // Asked before the connection, because a replaying store has none either and would otherwise
  // pass for an empty hive.
  if (m_replayed) throw MemoMiss{};
  return m_connection != nullptr;
}

void HiveStore::CheckIntact() {
  if (!Live()) return;
  // The argument 1 makes SQLite stop at the first problem; an intact file gives the single row
  // "ok".
  SqliteQuery query(*m_connection, "PRAGMA quick_check(1)");
  if (!query.Step() || query.Text(0) != "ok") throw RegistryError(ERROR_REGISTRY_CORRUPT);
}

bool HiveStore::KeyExists(KeyId key) {
  // Holds without a query or a noted answer, so the top key exists in an empty store and in a
  // replay too.
  if (key == kRootKey) return true;
  if (m_replayed) {
    auto found = m_replayed->exists.find(key);
    // No entry means the question was never noted, which differs from a noted false, so it must
    // not be answered with "no".
    if (found == m_replayed->exists.end()) throw MemoMiss{};
    return found->second;
  }
  if (!Live()) return false;
  SqliteQuery query(*m_connection, "SELECT 1 FROM keys WHERE id = ?1");
  query.Bind(1, key);
  bool exists = query.Step();
  if (m_noted) m_noted->exists.emplace(key, exists);
  return exists;
}

KeyId HiveStore::FindChild(KeyId parent, const RegName& name) {
  if (m_replayed) {
    auto found = m_replayed->children.find({parent, name.folded});
    if (found == m_replayed->children.end()) throw MemoMiss{};
    return found->second;
  }
  if (!Live()) return kNoKey;
  SqliteQuery query(*m_connection, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
  // Matching by the folded name makes Abc and ABC the same child, while the stored spelling plays
  // no part.
  query.Bind(1, parent).Bind(2, name.folded);
  KeyId child = query.Step() ? query.Int(0) : kNoKey;
  // kNoKey is noted as well, so a replay can tell that a child is absent.
  if (m_noted) m_noted->children.emplace(std::make_pair(parent, name.folded), child);
  return child;
}

// The parent and folded name are unique together in the schema, so a second child of the same name
// makes the insert fail; look with FindChild first, in the same transaction.
KeyId HiveStore::CreateChild(KeyId parent, const RegName& name) {
  if (!Live()) throw RegistryError(ERROR_ACCESS_DENIED);
  int64_t now = Now();
  {
    SqliteQuery query(*m_connection, "INSERT INTO keys (parent, name, folded, written) VALUES (?1, ?2, ?3, ?4)");
    query.Bind(1, parent).Bind(2, name.stored).Bind(3, name.folded).Bind(4, now);
    query.Run();
  }
  // The row id is the key id, and AUTOINCREMENT keeps it from ever having belonged to a deleted
  // key.
  KeyId created = m_connection->LastInsertId();
  Touch(parent);
  return created;
}

bool HiveStore::HasChildren(KeyId key) {
  if (!Live()) return false;
  SqliteQuery query(*m_connection, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  query.Bind(1, key);
  return query.Step();
}

size_t HiveStore::Depth(KeyId key) {
  if (!m_connection || key == kRootKey) return 0;
  // Up the parents, one step past the limit at most: a loop, or a parent that is not there,
  // never reaches the top key.
  SqliteQuery query(*m_connection,
                    "WITH RECURSIVE above(id, depth) AS (SELECT ?1, 0 UNION ALL"
                    " SELECT keys.parent, above.depth + 1 FROM keys JOIN above ON keys.id = above.id"
                    " WHERE keys.parent IS NOT NULL AND above.depth <= ?2)"
                    " SELECT id, depth FROM above ORDER BY depth DESC LIMIT 1");
  query.Bind(1, key).Bind(2, static_cast<int64_t>(kMaxKeyDepth));
  // For key 7 under key 3 under the top key the rows are (7, 0), (3, 1) and (1, 2), so the last
  // one gives depth 2. A missing parent ends the walk on its own id, and a chain that is too long
  // ends at depth 513; both fail here.
  if (!query.Step() || query.Int(0) != kRootKey || query.Int(1) > static_cast<int64_t>(kMaxKeyDepth))
    throw RegistryError(ERROR_REGISTRY_CORRUPT);
  return static_cast<size_t>(query.Int(1));
}

void HiveStore::CheckSubtree(KeyId key) {
  // Depth throws first if key does not hang from the top key, and its result is at most the limit,
  // so this cannot go below zero. A key at depth 510 leaves room for 2 levels below it.
  int64_t room = static_cast<int64_t>(kMaxKeyDepth - Depth(key));
  // Down the children to one level past the room left, never going on from key itself: in a
  // loop of parents key is met again, and each key is met at most once otherwise.
  SqliteQuery query(*m_connection,
                    "WITH RECURSIVE below(id, depth) AS (SELECT ?1, 0 UNION ALL"
                    " SELECT keys.id, below.depth + 1 FROM keys JOIN below ON keys.parent = below.id"
                    " WHERE below.depth <= ?2 AND (below.depth = 0 OR below.id <> ?1))"
                    " SELECT max(depth), sum(id = ?1) FROM below");
  query.Bind(1, key).Bind(2, room);
  // The starting row counts once in the sum; a second count means that the walk came back to key
  // through a loop.
  if (!query.Step() || query.Int(0) > room || query.Int(1) != 1) throw RegistryError(ERROR_REGISTRY_CORRUPT);
}

void HiveStore::DeleteKey(KeyId key) {
  if (!Live()) return;
  int64_t parent = kNoKey;
  {
    // The parent must be read before the row is deleted, since its time is stamped afterwards. For
    // a key already gone it stays kNoKey and nothing is stamped.
    SqliteQuery query(*m_connection, "SELECT parent FROM keys WHERE id = ?1");
    query.Bind(1, key);
    if (query.Step()) parent = query.Int(0);
  }
  {
    // Values go before the key because their rows refer to it.
    SqliteQuery query(*m_connection, "DELETE FROM key_values WHERE key = ?1");
    query.Bind(1, key).Run();
  }
  {
    SqliteQuery query(*m_connection, "DELETE FROM keys WHERE id = ?1");
    query.Bind(1, key).Run();
  }
  if (parent != kNoKey) Touch(parent);
}

void HiveStore::EmptyKey(KeyId key) {
  if (!Live()) return;
  // After this the walks below end: what they follow is a tree of bounded depth.
  CheckSubtree(key);
  {
    // This walk starts at key itself and must run while the key rows still exist, as they are its
    // only way down. With child 6 and grandchild 7 under key 5, the values of 5, 6 and 7 go here.
    SqliteQuery query(*m_connection,
                      "WITH RECURSIVE below(id) AS (SELECT ?1 UNION ALL"
                      " SELECT keys.id FROM keys JOIN below ON keys.parent = below.id)"
                      " DELETE FROM key_values WHERE key IN below");
    query.Bind(1, key).Run();
  }
  {
    // Starts at the children, so key's own row stays: in the same example keys 6 and 7 go and 5
    // remains.
    SqliteQuery query(*m_connection,
                      "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL"
                      " SELECT keys.id FROM keys JOIN below ON keys.parent = below.id)"
                      " DELETE FROM keys WHERE id IN below");
    query.Bind(1, key).Run();
  }
  Touch(key);
}

void HiveStore::Touch(KeyId key) {
  if (!Live()) return;
  // An id without a row updates nothing and is no error.
  SqliteQuery query(*m_connection, "UPDATE keys SET written = ?2 WHERE id = ?1");
  query.Bind(1, key).Bind(2, Now()).Run();
}

std::optional<StoredValue> HiveStore::GetValue(KeyId key, const RegName& name) {
  if (m_replayed) {
    auto found = m_replayed->values.find({key, name.folded});
    if (found == m_replayed->values.end()) throw MemoMiss{};
    return found->second;
  }
  if (!Live()) return std::nullopt;
  SqliteQuery query(*m_connection, "SELECT name, folded, type, data FROM key_values WHERE key = ?1 AND folded = ?2");
  query.Bind(1, key).Bind(2, name.folded);
  std::optional<StoredValue> value;
  if (query.Step()) value = ValueRow(query);
  // An absent value is noted as an empty optional, which a replay hands back as a known answer.
  if (m_noted) m_noted->values.emplace(std::make_pair(key, name.folded), value);
  return value;
}

void HiveStore::PutValue(KeyId key, const RegName& name, DWORD type, const BYTE* data, size_t size) {
  if (!Live()) throw RegistryError(ERROR_ACCESS_DENIED);
  {
    // A conflict updates only type and data: setting PATH over a stored Path keeps the spelling
    // Path.
    SqliteQuery query(*m_connection,
                      "INSERT INTO key_values (key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
                      " ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    query.Bind(1, key).Bind(2, name.stored).Bind(3, name.folded).Bind(4, static_cast<int64_t>(type));
    query.BindBytes(5, data, size);
    query.Run();
  }
  // The key's time moves even when the new data equals the old.
  Touch(key);
}

bool HiveStore::DeleteValue(KeyId key, const RegName& name) {
  if (!Live()) return false;
  {
    SqliteQuery query(*m_connection, "DELETE FROM key_values WHERE key = ?1 AND folded = ?2");
    query.Bind(1, key).Bind(2, name.folded).Run();
  }
  // Must be asked before Touch, whose own update would replace the count. A delete that hit
  // nothing also leaves the key's time alone.
  if (m_connection->Changes() == 0) return false;
  Touch(key);
  return true;
}

std::optional<StoredKey> HiveStore::SubkeyAt(KeyId key, DWORD index) {
  if (!Live()) return std::nullopt;
  SqliteQuery query(*m_connection,
                    "SELECT name, folded, written, id FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
  // Widened to 64 bits so that an index such as 0xFFFFFFFF stays positive and runs past the end;
  // SQLite would take a negative offset as 0.
  query.Bind(1, key).Bind(2, static_cast<int64_t>(index));
  if (!query.Step()) return std::nullopt;
  return KeyRow(query);
}

std::optional<StoredValue> HiveStore::ValueAt(KeyId key, DWORD index) {
  if (!Live()) return std::nullopt;
  // Folded names are unique within a key, so the order has no ties and an index means the same
  // value until the key's values change.
  SqliteQuery query(*m_connection,
                    "SELECT name, folded, type, data FROM key_values WHERE key = ?1"
                    " ORDER BY folded LIMIT 1 OFFSET ?2");
  query.Bind(1, key).Bind(2, static_cast<int64_t>(index));
  if (!query.Step()) return std::nullopt;
  return ValueRow(query);
}

// One corrupt row throws and the whole list is lost, so a caller never gets a part of it.
std::vector<StoredKey> HiveStore::Subkeys(KeyId key) {
  std::vector<StoredKey> keys;
  if (!Live()) return keys;
  SqliteQuery query(*m_connection, "SELECT name, folded, written, id FROM keys WHERE parent = ?1 ORDER BY folded");
  query.Bind(1, key);
  while (query.Step()) keys.push_back(KeyRow(query));
  return keys;
}

std::vector<StoredValue> HiveStore::Values(KeyId key) {
  std::vector<StoredValue> values;
  if (!Live()) return values;
  // The same order as in ValueAt, so element n here is the value that ValueAt gives for index n.
  SqliteQuery query(*m_connection, "SELECT name, folded, type, data FROM key_values WHERE key = ?1 ORDER BY folded");
  query.Bind(1, key);
  while (query.Step()) values.push_back(ValueRow(query));
  return values;
}

}  // namespace mav::platform::registry
