// _com_error: the compiler-support COM error object, raised for a failed HRESULT and caught
// by reference. Classes derive from it, so the destructor is virtual.
#pragma once

#include <atomic>

#include "platform/Unknown.h"

// Rich error information travelling with a failure. Only its identity is used here.
struct IErrorInfo : IUnknown {
 protected:
  ~IErrorInfo() = default;
};
MAV_DECLARE_UUID(IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);
inline constexpr const IID& IID_IErrorInfo = __uuidof(IErrorInfo);

class _com_error {
 public:
  // Takes over the caller's reference to info, or adds one of its own when addRef is true.
  explicit _com_error(HRESULT result, IErrorInfo* info = nullptr, bool addRef = false) noexcept;
  // A copy shares the info (with a reference of its own) and builds its message anew.
  _com_error(const _com_error& other) noexcept;
  _com_error& operator=(const _com_error& other) noexcept;
  virtual ~_com_error();

  HRESULT Error() const noexcept { return m_result; }
  // A text for the result, built on first use and kept until destruction: a known text for
  // the codes this system meets, else "Unknown error 0x%08X".
  const WCHAR* ErrorMessage() const noexcept;
  // The info with a reference added for the caller, who releases it; null when there is none.
  IErrorInfo* ErrorInfo() const noexcept;

 private:
  HRESULT m_result;
  IErrorInfo* m_info;
  mutable std::atomic<WCHAR*> m_message{nullptr};
};

// Raises _com_error for result.
[[noreturn]] void _com_issue_error(HRESULT result);
