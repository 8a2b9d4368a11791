// The keys and values of one hive, read and written inside a transaction that the hive
// holds open. A hive without a file (or a file without tables yet) is an empty store: only
// its root key exists. Methods throw RegistryError; every walk over the keys is bounded, and
// keys that do not form a tree (a loop of parents, a missing parent, more than
// kMaxKeyDepth levels) give ERROR_REGISTRY_CORRUPT where a walk meets them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KeyName.h"
#include "SqliteConnection.h"

namespace mav::platform::registry {

using KeyId = int64_t;
constexpr KeyId kNoKey = 0;
constexpr KeyId kRootKey = 1;  // the hive's top key; it always exists and is never deleted
// Levels below the top key, as on Windows; a deeper key is never made, and one found in a
// file means the file is corrupt.
constexpr size_t kMaxKeyDepth = 512;

// Which file a key id belongs to: a hive file replaced by another (a new inode) holds other keys.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

struct StoredKey {
  std::string name;  // UTF-8, as stored
  std::string folded;
  int64_t written = 0;  // FILETIME of the last change, 0 when unknown
};

struct StoredValue {
  std::string name;  // UTF-8, as stored
  std::string folded;
  DWORD type = REG_NONE;
  std::string data;  // the bytes exactly as set
};

struct MemoEntries;

class HiveStore {
 public:
  // connection null: the empty store of a hive that has no file or no tables yet.
  HiveStore(SqliteConnection* connection, FileIdentity file) : m_connection(connection), m_file(file) {}
  // A store that notes its answers to KeyExists, FindChild and GetValue in noted.
  static HiveStore Noting(SqliteConnection& connection, FileIdentity file, MemoEntries& noted);
  // A store without a connection that gives those three answers from memo, and throws
  // MemoMiss for any other read, or for an answer memo does not hold.
  static HiveStore Replaying(const MemoEntries& memo, FileIdentity file);

  FileIdentity file() const { return m_file; }

  // Throws ERROR_REGISTRY_CORRUPT when SQLite finds the file damaged (its quick check, which
  // reads every page). For the rare answers that a damaged file could fake, such as a key
  // that seems to be gone.
  void CheckIntact();

  bool KeyExists(KeyId key);
  // kNoKey when there is no such child.
  KeyId FindChild(KeyId parent, const RegName& name);
  KeyId CreateChild(KeyId parent, const RegName& name);
  bool HasChildren(KeyId key);
  // Levels from the top key down to key.
  size_t Depth(KeyId key);
  // Removes the key and its values; its children must be gone.
  void DeleteKey(KeyId key);
  // Removes the key's values and every key below it, keeping the key.
  void EmptyKey(KeyId key);
  // Records a change of the key's values or children.
  void Touch(KeyId key);

  std::optional<StoredValue> GetValue(KeyId key, const RegName& name);
  // Adds or replaces; a replaced value keeps the name it was first stored with.
  void PutValue(KeyId key, const RegName& name, DWORD type, const BYTE* data, size_t size);
  // False when there was no such value.
  bool DeleteValue(KeyId key, const RegName& name);

  // The index-th child or value in the order of folded names. The top key found as
  // someone's child is a corrupt file.
  std::optional<StoredKey> SubkeyAt(KeyId key, DWORD index);
  std::optional<StoredValue> ValueAt(KeyId key, DWORD index);
  // All of them, in that order.
  std::vector<StoredKey> Subkeys(KeyId key);
  std::vector<StoredValue> Values(KeyId key);

 private:
  // Throws ERROR_REGISTRY_CORRUPT unless the keys below key form a tree within the depth limit.
  void CheckSubtree(KeyId key);

  // Whether the store reads a file; throws MemoMiss when it replays.
  bool Live() const;

  SqliteConnection* m_connection;
  FileIdentity m_file;
  MemoEntries* m_noted = nullptr;
  const MemoEntries* m_replayed = nullptr;
};

}  // namespace mav::platform::registry
