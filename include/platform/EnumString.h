// IEnumString: a cursor over strings that a component hands out, and a ready implementation.
// Each string handed out is allocated with CoTaskMemAlloc; the receiver frees it with
// CoTaskMemFree.
#pragma once

#include <string>
#include <vector>

#include "platform/Unknown.h"

struct IEnumString : IUnknown {
  // Hands out up to count strings into elements. S_OK when all count were fetched, else
  // S_FALSE; fetched (which may be null only when count is 1) says how many.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* elements, ULONG* fetched) = 0;
  // S_OK when count strings were skipped, else S_FALSE with the cursor at the end.
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // A second cursor over the same strings, at the same place.
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumString** clone) = 0;

 protected:
  ~IEnumString() = default;
};
MAV_DECLARE_UUID(IEnumString, 0x00000101, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
inline constexpr const IID& IID_IEnumString = __uuidof(IEnumString);

namespace mav::platform {

// A free-threaded enumerator over items (copied in). E_POINTER for a null out.
HRESULT CreateEnumString(std::vector<std::u16string> items, IEnumString** out);

}  // namespace mav::platform
