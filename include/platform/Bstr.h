// BSTR: length-prefixed UTF-16 strings (a 32-bit byte count before the text, a NUL after
// it), and CComBSTR, which owns one.
#pragma once

#include <memory>
#include <utility>

#include "platform/WinError.h"

typedef OLECHAR* BSTR;

// Copies up to the first NUL; null text gives null. Null on allocation failure.
extern "C" BSTR SysAllocString(const OLECHAR* text);
// Copies exactly length units (NULs included); null text gives a zeroed string of that length.
extern "C" BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Copies exactly length bytes (an odd count is kept); null bytes give a zeroed string.
extern "C" BSTR SysAllocStringByteLen(const char* bytes, UINT length);
extern "C" void SysFreeString(BSTR text);
extern "C" UINT SysStringLen(BSTR text);
extern "C" UINT SysStringByteLen(BSTR text);
// Replaces *target with a copy of text (which may lie inside *target); FALSE, with *target
// unchanged, on allocation failure or a null target.
extern "C" BOOL SysReAllocString(BSTR* target, const OLECHAR* text);
extern "C" BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);

class CComBSTR {
 public:
  CComBSTR() noexcept = default;
  CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) {}  // NOLINT: implicit, as ATL's
  CComBSTR(UINT length, const OLECHAR* text) : m_str(SysAllocStringLen(text, length)) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) Reset(other.Copy());
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) Reset(std::exchange(other.m_str, nullptr));
    return *this;
  }
  CComBSTR& operator=(const OLECHAR* text) {
    Reset(SysAllocString(text));
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  // For out-parameters: the string must be empty, as a filled one would leak.
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  UINT Length() const noexcept { return SysStringLen(m_str); }
  // Byte for byte, so an odd byte count and embedded NULs survive.
  BSTR Copy() const {
    return m_str ? SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), SysStringByteLen(m_str)) : nullptr;
  }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = Copy();
    return (*out || !m_str) ? S_OK : E_OUTOFMEMORY;
  }
  void Attach(BSTR text) noexcept { Reset(text); }
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
  void Empty() noexcept { Reset(nullptr); }

  BSTR m_str = nullptr;

 private:
  void Reset(BSTR text) noexcept { SysFreeString(std::exchange(m_str, text)); }
};
