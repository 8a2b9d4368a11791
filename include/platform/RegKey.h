// CRegKey: owns one open registry key and closes it on every way out, with the value calls
// made most often. Move-only. Results are the Reg* calls' Win32 codes.
#pragma once

#include "platform/Registry.h"

class CRegKey {
 public:
  CRegKey() noexcept = default;
  // Takes over an open key.
  explicit CRegKey(HKEY key) noexcept : m_hKey(key) {}
  CRegKey(CRegKey&& other) noexcept;
  CRegKey& operator=(CRegKey&& other) noexcept;
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  ~CRegKey();

  // Create opens name below parent, making it (and the keys on its way) when missing; Open
  // only opens. Either way the key held before is closed; on failure nothing is held.
  // parent may be the key held now.
  LSTATUS Create(HKEY parent, LPCWSTR name, REGSAM access = KEY_READ | KEY_WRITE,
                 DWORD* disposition = nullptr) noexcept;
  LSTATUS Open(HKEY parent, LPCWSTR name, REGSAM access = KEY_READ | KEY_WRITE) noexcept;
  // ERROR_SUCCESS when nothing is held.
  LSTATUS Close() noexcept;

  // Attach closes the key held before.
  void Attach(HKEY key) noexcept;
  HKEY Detach() noexcept;
  operator HKEY() const noexcept { return m_hKey; }

  // The value's bytes as stored (RegQueryValueExW).
  LSTATUS QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD* size) const noexcept;
  // A REG_SZ or REG_EXPAND_SZ value (not expanded). chars: in, the buffer's size; out, the
  // text's length with its NUL. ERROR_INVALID_DATA for another type or a value that is not
  // whole units ending in a NUL; ERROR_MORE_DATA (chars 0) when it does not fit.
  LSTATUS QueryStringValue(LPCWSTR name, WCHAR* text, DWORD* chars) const noexcept;
  // ERROR_INVALID_DATA for a value that is not a REG_DWORD of 4 bytes; value is left as it was.
  LSTATUS QueryDWORDValue(LPCWSTR name, DWORD& value) const noexcept;

  // The bytes exactly as given (RegSetValueExW).
  LSTATUS SetValue(LPCWSTR name, DWORD type, const void* data, DWORD size) noexcept;
  // The text with its NUL.
  LSTATUS SetStringValue(LPCWSTR name, LPCWSTR text, DWORD type = REG_SZ) noexcept;
  LSTATUS SetDWORDValue(LPCWSTR name, DWORD value) noexcept;
  LSTATUS DeleteValue(LPCWSTR name) noexcept;

 private:
  HKEY m_hKey = nullptr;
};
