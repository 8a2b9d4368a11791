// The value calls: query, set, delete and enumerate values.
#include "AccessMask.h"
#include "ItemAtIndex.h"
#include "KeyHandles.h"
#include "KeySides.h"
#include "OutputBuffers.h"
#include "RegistryError.h"

using namespace mav::platform::registry;

LSTATUS RegQueryValueExW(HKEY handle, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  // A buffer without a size has no known capacity. A size without a buffer is fine and asks for
  // the length.
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    if (!Allows(key->access, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    RegName wanted = ValueName(name);
    std::optional<StoredValue> value;
    // A live side without the value returns false, so the next side gets its turn; a value in an
    // earlier side hides one of the same name in a later side.
    LSTATUS status = ReadSides(*key, [&](HiveStore& store, KeyId id) {
      value = store.GetValue(id, wanted);
      return value.has_value();
    });
    if (status != ERROR_SUCCESS) return status;
    // ReadSides also succeeds when the key is there but no side holds the value, so the empty
    // optional is what tells the two apart.
    if (!value) return ERROR_FILE_NOT_FOUND;
    return CopyValueOut(*value, type, data, size);
  });
}

LSTATUS RegSetValueExW(HKEY handle, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Null data with size 0 passes and stores an empty value.
  if (!data && size) return ERROR_NOACCESS;
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    if (!Allows(key->access, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    RegName valueName = ValueName(name);
    // Setting a value may create a missing path side first, whereas RegDeleteValueW passes false,
    // having nothing to delete there.
    return WriteSide(*key, true, [&](HiveStore& store, KeyId id) -> LSTATUS {
      store.PutValue(id, valueName, type, data, size);
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteValueW(HKEY handle, LPCWSTR name) {
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    if (!Allows(key->access, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    RegName valueName = ValueName(name);
    // Only the side that writes go to is searched. If the first side has the key but not the
    // value, the answer is ERROR_FILE_NOT_FOUND even when a later side holds it.
    return WriteSide(*key, false, [&](HiveStore& store, KeyId id) -> LSTATUS {
      return store.DeleteValue(id, valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
  });
}

LSTATUS RegEnumValueW(HKEY handle, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* size) {
  if (!name || !nameLength || reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    KeyRef key = LookupKey(handle);
    if (!Allows(key->access, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::optional<StoredValue> found;
    LSTATUS status = ItemAtIndex(*key, index, &HiveStore::ValueAt, &HiveStore::Values, found);
    if (status != ERROR_SUCCESS) return status;
    // The name goes first, so a name that does not fit leaves the type, data and size untouched.
    status = CopyNameOut(found->name, name, nameLength);
    if (status != ERROR_SUCCESS) return status;
    // If the data does not fit, the name has already been copied and *nameLength holds its length
    // without the terminator. A retry must set the capacity again.
    return CopyValueOut(*found, type, data, size);
  });
}
