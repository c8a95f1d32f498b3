// The automation base types: IDispatch, the VARIANT value and IEnumVARIANT,
// with the identifiers and numbers of the Windows originals. Only what the
// program uses is here; each grows with the code that needs more of it.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/com/unknown.h"

struct IDispatch : IUnknown {
  Q7_INTERFACE_ID(0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

 protected:
  ~IDispatch() = default;
};

using VARTYPE = WORD;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_DISPATCH = 9;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    IDispatch* pdispVal;
    void* byref;  // keeps the value slot pointer-sized whatever the members
  };
};

// Makes the value VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* value);
// Releases what the value holds and makes it VT_EMPTY. E_INVALIDARG for a null
// value; DISP_E_BADVARTYPE (value untouched) for a type this layer does not know.
HRESULT VariantClear(VARIANT* value);

struct IEnumVARIANT : IUnknown {
  Q7_INTERFACE_ID(0x00020404, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** out) = 0;

 protected:
  ~IEnumVARIANT() = default;
};
