#include "platform/Variant.h"

#include <cstring>

namespace {

bool IsValueKind(VARTYPE kind) {
  switch (kind) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_ERROR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool IsKnownKind(VARTYPE kind) {
  // A by-reference kind needs a real base, so VT_BYREF alone or with VT_NULL is refused.
  if (kind & VT_BYREF) {
    VARTYPE base = kind & ~VT_BYREF;
    return base != VT_EMPTY && base != VT_NULL && (IsValueKind(base) || base == VT_BSTR || base == VT_UNKNOWN);
  }
  return IsValueKind(kind) || kind == VT_BSTR || kind == VT_UNKNOWN;
}

}  // namespace

void VariantInit(VARIANTARG* variant) {
  if (variant) std::memset(variant, 0, sizeof *variant);
}

HRESULT VariantClear(VARIANTARG* variant) {
  if (!variant) return E_INVALIDARG;
  if (!IsKnownKind(variant->vt)) return DISP_E_BADVARTYPE;
  if (variant->vt == VT_BSTR) {
    SysFreeString(variant->bstrVal);
  } else if (variant->vt == VT_UNKNOWN) {
    if (variant->punkVal) variant->punkVal->Release();
  }
  // Zeroing leaves VT_EMPTY, so a second clear releases nothing.
  VariantInit(variant);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
  if (!target || !source) return E_INVALIDARG;
  if (target == source) return S_OK;
  if (!IsKnownKind(source->vt)) return DISP_E_BADVARTYPE;
  // Copy the source aside first: clearing the target may release what the source points to.
  VARIANT copy = *source;
  if (copy.vt == VT_BSTR && copy.bstrVal) {
    copy.bstrVal =
        SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal), SysStringByteLen(source->bstrVal));
    if (!copy.bstrVal) {
      HRESULT cleared = VariantClear(target);
      return FAILED(cleared) ? cleared : E_OUTOFMEMORY;
    }
  } else if (copy.vt == VT_UNKNOWN && copy.punkVal) {
    copy.punkVal->AddRef();
  }
  HRESULT cleared = VariantClear(target);
  if (FAILED(cleared)) {
    VariantClear(&copy);
    return cleared;
  }
  *target = copy;
  return S_OK;
}
