// GUIDs and the compile-time link from a type to its identifier (__uuidof). A type that
// has no identifier declared with MAV_DECLARE_UUID does not compile under __uuidof.
#pragma once

#include <cstring>

#include "platform/WinError.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

extern const GUID GUID_NULL;

// Writes the braced upper-case form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (39 units with
// the NUL). Returns the units written including the NUL, or 0 when capacity is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity);

// Parses the braced form, either case. E_INVALIDARG for anything else.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);

namespace mav::platform {

// Declared for every interface and class that __uuidof is used on; the primary template is
// left undefined so that a missing declaration is a compile error, not a null GUID.
template <class T>
struct UuidOf;

}  // namespace mav::platform

#define MAV_DECLARE_UUID(Type, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)        \
  template <>                                                                     \
  struct mav::platform::UuidOf<Type> {                                            \
    static constexpr GUID value = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; \
  }

#define __uuidof(Type) (::mav::platform::UuidOf<Type>::value)
