#include "platform/com/dispatch.h"

void VariantInit(VARIANT* value) {
  if (value) value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  switch (value->vt) {
    case VT_EMPTY:
      break;
    case VT_DISPATCH:
      if (value->pdispVal) value->pdispVal->Release();
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  value->vt = VT_EMPTY;
  value->pdispVal = nullptr;
  return S_OK;
}
