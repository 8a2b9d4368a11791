/*
 * Finds a module's string table, preferring an announced one to an exported symbol, and copies out
 * the text with a given id, setting the last error on failure.
 */
#include "platform/StringTable.h"

#include "ModuleSymbol.h"

namespace mav::platform {

const MAV_STRING_TABLE* GetStringTable(HMODULE module) {
  if (const MAV_STRING_TABLE* announced = AnnouncedStringTable(module)) return announced;
  const auto* table = static_cast<const MAV_STRING_TABLE*>(system::FindOwnSymbol(module, MAV_STRING_TABLE_SYMBOL));
  return table && table->signature == MAV_STRING_TABLE_SIGNATURE ? table : nullptr;
}

}  // namespace mav::platform

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int capacity) {
  if (!buffer || capacity < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const MAV_STRING_TABLE* table = mav::platform::GetStringTable(module);
  if (!table) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  const WCHAR* text = nullptr;
  // The first entry with this id and a non-null text wins.
  for (UINT i = 0; i < table->count && !text; ++i)
    if (table->entries[i].id == id) text = table->entries[i].text;
  if (!text) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  int length = 0;
  while (text[length]) ++length;
  // With capacity 0, buffer is the address of a pointer that receives the table's own text.
  if (capacity == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = text;
    return length;
  }
  // One place is kept for the terminator: 10 characters into capacity 8 copies 7 and returns 7.
  int copied = length < capacity - 1 ? length : capacity - 1;
  for (int i = 0; i < copied; ++i) buffer[i] = text[i];
  buffer[copied] = 0;
  return copied;
}
