// The index-th subkey or value of an open key, as RegEnumKeyExW and RegEnumValueW hand them
// out: in the order of folded names, over all the key's sides.
#pragma once

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KeySides.h"

namespace mav::platform::registry {

// itemAt and items are the hive's calls for one kind of item (HiveStore::SubkeyAt and
// HiveStore::Subkeys, or ValueAt and Values). A key of one side asks its hive for the item
// at index; a key of several sides takes the union by folded name, an item of an earlier
// side (the user's) hiding a later one's. A failure of ReadSides comes first; then
// ERROR_NO_MORE_ITEMS past the end.
template <class Item>
LSTATUS ItemAtIndex(const HKEY__& key, DWORD index, std::optional<Item> (HiveStore::*itemAt)(KeyId, DWORD),
                    std::vector<Item> (HiveStore::*items)(KeyId), std::optional<Item>& found) {
  LSTATUS status;
  if (key.sides.size() == 1) {
    status = ReadSides(key, [&](HiveStore& store, KeyId id) {
      found = (store.*itemAt)(id, index);
      return true;
    });
  } else {
    std::map<std::string, Item> merged;
    status = ReadSides(key, [&](HiveStore& store, KeyId id) {
      for (Item& item : (store.*items)(id)) merged.emplace(item.folded, std::move(item));
      return false;
    });
    if (index < merged.size()) found = std::next(merged.begin(), index)->second;
  }
  if (status != ERROR_SUCCESS) return status;
  return found ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
}

}  // namespace mav::platform::registry
