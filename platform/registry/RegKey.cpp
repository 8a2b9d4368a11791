/*
 * Holds one HKEY, closes it when the object lets go of it, and adds typed reads and writes over
 * the Reg* calls. Attach and Close close the key held before, while Detach hands it to the caller
 * still open. Create and Open replace the held key even when they fail, which leaves the object
 * empty. The typed calls go through QueryValue and SetValue, and the typed reads report data of
 * the wrong type or shape as ERROR_INVALID_DATA.
 */
#include "platform/RegKey.h"

#include <utility>

#include "platform/WideString.h"

CRegKey::CRegKey(CRegKey&& other) noexcept : m_hKey(std::exchange(other.m_hKey, nullptr)) {}

CRegKey& CRegKey::operator=(CRegKey&& other) noexcept {
  if (this != &other) Attach(std::exchange(other.m_hKey, nullptr));
  return *this;
}

CRegKey::~CRegKey() { Close(); }

LSTATUS CRegKey::Create(HKEY parent, LPCWSTR name, REGSAM access, DWORD* disposition) noexcept {
  HKEY created = nullptr;
  LSTATUS status =
      RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &created, disposition);
  // Closed only now, so that parent may be the key held.
  Attach(status == ERROR_SUCCESS ? created : nullptr);
  return status;
}

LSTATUS CRegKey::Open(HKEY parent, LPCWSTR name, REGSAM access) noexcept {
  HKEY opened = nullptr;
  LSTATUS status = RegOpenKeyExW(parent, name, 0, access, &opened);
  Attach(status == ERROR_SUCCESS ? opened : nullptr);
  return status;
}

LSTATUS CRegKey::Close() noexcept {
  HKEY key = std::exchange(m_hKey, nullptr);
  return key ? RegCloseKey(key) : ERROR_SUCCESS;
}

void CRegKey::Attach(HKEY key) noexcept {
  HKEY old = std::exchange(m_hKey, key);
  // Attaching the handle already held must not close it, or the object would keep a dead handle.
  if (old && old != key) RegCloseKey(old);
}

HKEY CRegKey::Detach() noexcept { return std::exchange(m_hKey, nullptr); }

LSTATUS CRegKey::QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD* size) const noexcept {
  return RegQueryValueExW(m_hKey, name, nullptr, type, static_cast<BYTE*>(data), size);
}

LSTATUS CRegKey::QueryStringValue(LPCWSTR name, WCHAR* text, DWORD* chars) const noexcept {
  if (!chars) return ERROR_INVALID_PARAMETER;
  const DWORD capacity = *chars;
  DWORD type = REG_NONE;
  // Doubling a capacity above 0x7FFFFFFF would wrap: 0x80000000 units would become 0 bytes. The
  // cap is the largest even byte count a DWORD holds.
  DWORD size = capacity > 0x7FFFFFFFu ? 0xFFFFFFFEu : capacity * static_cast<DWORD>(sizeof(WCHAR));
  *chars = 0;
  // On failure *chars stays 0, even for ERROR_MORE_DATA. A caller who wants the size passes a null
  // text.
  LSTATUS status = QueryValue(name, &type, text, &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // The bytes arrive as stored, so the terminator has to be checked here. "abc" stored with its
  // terminator has size 8: text[3] must be 0, and *chars becomes 4, terminator included. Without a
  // text the shape cannot be checked and only the size is given.
  if (text) {
    if (size == 0) {
      if (capacity) text[0] = 0;
    } else if (size % sizeof(WCHAR) != 0 || text[size / sizeof(WCHAR) - 1] != 0) {
      return ERROR_INVALID_DATA;
    }
  }
  *chars = size / sizeof(WCHAR);
  return ERROR_SUCCESS;
}

LSTATUS CRegKey::QueryDWORDValue(LPCWSTR name, DWORD& value) const noexcept {
  DWORD type = REG_NONE, read = 0, size = sizeof read;
  LSTATUS status = QueryValue(name, &type, &read, &size);
  // A value longer than four bytes is no DWORD. ERROR_MORE_DATA would suggest a larger buffer,
  // which this call cannot take.
  if (status == ERROR_MORE_DATA) return ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_DWORD || size != sizeof read) return ERROR_INVALID_DATA;
  value = read;
  return ERROR_SUCCESS;
}

LSTATUS CRegKey::SetValue(LPCWSTR name, DWORD type, const void* data, DWORD size) noexcept {
  return RegSetValueExW(m_hKey, name, 0, type, static_cast<const BYTE*>(data), size);
}

LSTATUS CRegKey::SetStringValue(LPCWSTR name, LPCWSTR text, DWORD type) noexcept {
  if (!text) return ERROR_INVALID_PARAMETER;
  // The terminator is stored too, so "abc" takes 8 bytes; QueryStringValue relies on it when it
  // reads the text back.
  size_t bytes = (mav::platform::WideLength(text) + 1) * sizeof(WCHAR);
  if (bytes > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
  return SetValue(name, type, text, static_cast<DWORD>(bytes));
}

LSTATUS CRegKey::SetDWORDValue(LPCWSTR name, DWORD value) noexcept {
  return SetValue(name, REG_DWORD, &value, sizeof value);
}

LSTATUS CRegKey::DeleteValue(LPCWSTR name) noexcept { return RegDeleteValueW(m_hKey, name); }
