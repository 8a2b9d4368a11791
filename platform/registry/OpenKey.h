// What a registry handle is: an open key, seen through one hive, or through two for
// HKEY_CLASSES_ROOT (the user's classes over the machine's), with the rights it was opened with.
#pragma once

#include <memory>
#include <vector>

#include "Hive.h"
#include "HiveStore.h"
#include "KeyName.h"

namespace mav::platform::registry {

// One hive's part of an open key.
struct KeySide {
  std::shared_ptr<Hive> hive;
  // The key in this hive; kNoKey when the key is not in this hive.
  KeyId id = kNoKey;
  // The file that id belongs to (not needed for the root key).
  FileIdentity file;
  // Only HKEY_CLASSES_ROOT's own sides: the key is this path below id, looked up at each
  // call and created by the first write that needs it.
  std::vector<RegName> below;
};

}  // namespace mav::platform::registry

struct HKEY__ {
  // In the order reads look and writes choose: the user's side before the machine's.
  std::vector<mav::platform::registry::KeySide> sides;
  REGSAM access = 0;
  // HKEY_LOCAL_MACHINE and the others, or a handle opened on one without a subkey: such a
  // key is never deleted.
  bool predefined = false;
};
