// VARIANT: a tagged value that crosses an interface (a settings path as VT_BSTR, a number,
// an interface), with the calls that free and deep-copy it, and CComVariant, which owns one.
#pragma once

#include <utility>

#include "platform/Bstr.h"
#include "platform/Unknown.h"

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef LONG SCODE;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// The kinds a VARIANT here may hold. VT_BYREF marks a pointer to a value of the base kind
// that the VARIANT does not own.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_BYREF = 0x4000,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    BYTE bVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;       // owned: freed by VariantClear
    IUnknown* punkVal;  // owned: released by VariantClear
    void* byref;        // VT_BYREF: not owned
  };
};
typedef VARIANT VARIANTARG;

// Makes the VARIANT VT_EMPTY without looking at what it held.
extern "C" void VariantInit(VARIANTARG* variant);
// Frees what the VARIANT owns and makes it VT_EMPTY. DISP_E_BADVARTYPE (nothing changed)
// for a kind it cannot hold; E_INVALIDARG for null.
extern "C" HRESULT VariantClear(VARIANTARG* variant);
// Clears target, then copies source into it deeply: a new BSTR, a reference added to an
// interface. On failure target is left VT_EMPTY, or untouched when either holds a kind it
// cannot hold (DISP_E_BADVARTYPE).
extern "C" HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source);

class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { VariantInit(this); }
  CComVariant(const OLECHAR* text) { Set(SysAllocString(text), text != nullptr); }  // NOLINT: implicit
  CComVariant(const CComBSTR& text) { Set(text.Copy(), text.m_str != nullptr); }    // NOLINT: implicit
  CComVariant(LONG value) noexcept {                                                // NOLINT: implicit
    VariantInit(this);
    vt = VT_I4;
    lVal = value;
  }
  CComVariant(ULONG value) noexcept {  // NOLINT: implicit
    VariantInit(this);
    vt = VT_UI4;
    ulVal = value;
  }
  CComVariant(bool value) noexcept {  // NOLINT: implicit
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(IUnknown* unknown) noexcept {  // NOLINT: implicit
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = unknown;
    if (punkVal) punkVal->AddRef();
  }
  CComVariant(const VARIANT& other) {  // NOLINT: implicit
    VariantInit(this);
    CopyFrom(&other);
  }
  CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
  CComVariant(CComVariant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
  ~CComVariant() { VariantClear(this); }

  CComVariant& operator=(const VARIANT& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  CComVariant& operator=(const CComVariant& other) { return *this = static_cast<const VARIANT&>(other); }
  CComVariant& operator=(const OLECHAR* text) {
    BSTR copy = SysAllocString(text);  // before the clear: text may be this string
    VariantClear(this);
    Set(copy, text != nullptr);
    return *this;
  }
  CComVariant& operator=(CComVariant&& other) noexcept {
    if (this != &other) {
      VariantClear(this);
      static_cast<VARIANT&>(*this) = other;
      VariantInit(&other);
    }
    return *this;
  }

  HRESULT Clear() noexcept { return VariantClear(this); }
  HRESULT Copy(const VARIANT* source) { return VariantCopy(this, source); }
  // Takes over what source holds, leaving it VT_EMPTY.
  HRESULT Attach(VARIANT* source) noexcept {
    if (!source) return E_INVALIDARG;
    HRESULT result = VariantClear(this);
    if (FAILED(result)) return result;
    static_cast<VARIANT&>(*this) = *source;
    VariantInit(source);
    return S_OK;
  }
  // Hands what this holds to target (cleared first), leaving this VT_EMPTY.
  HRESULT Detach(VARIANT* target) noexcept {
    if (!target) return E_POINTER;
    HRESULT result = VariantClear(target);
    if (FAILED(result)) return result;
    *target = *this;
    VariantInit(this);
    return S_OK;
  }

 private:
  // A string that could not be allocated leaves VT_ERROR with E_OUTOFMEMORY, as ATL does.
  void Set(BSTR text, bool wanted) noexcept {
    VariantInit(this);
    if (wanted && !text) {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
      return;
    }
    vt = VT_BSTR;
    bstrVal = text;
  }
  void CopyFrom(const VARIANT* source) {
    HRESULT result = VariantCopy(this, source);
    if (FAILED(result)) {
      VariantInit(this);
      vt = VT_ERROR;
      scode = result;
    }
  }
};
