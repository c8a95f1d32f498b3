// The automation base types: IDispatch, the VARIANT value and IEnumVARIANT,
// with the identifiers and numbers of the Windows originals. Only what the
// program uses is here; each grows with the code that needs more of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

using DISPID = LONG;
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

using VARTYPE = WORD;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;  // a script's null
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_DATE = 7;  // days since 30 December 1899, the fraction the time of day
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;  // an SCODE; DISP_E_PARAMNOTFOUND marks an omitted optional argument
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;  // as an array's element type only: SAFEARRAY(char)
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_ARRAY = 0x2000;  // with an element type: a SAFEARRAY of it
inline constexpr VARTYPE VT_BYREF = 0x4000;

using DATE = double;
using SCODE = LONG;

struct IDispatch;
struct SAFEARRAY;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    std::int16_t iVal;
    INT intVal;
    ULONGLONG ullVal;
    VARIANT_BOOL boolVal;
    double dblVal;
    DATE date;
    SCODE scode;
    BSTR bstrVal;
    IDispatch* pdispVal;
    IUnknown* punkVal;
    SAFEARRAY* parray;  // with VT_ARRAY
    // With VT_BYREF: the caller's value of the type.
    LONG* plVal;
    std::int16_t* piVal;
    INT* pintVal;
    double* pdblVal;
    DATE* pdate;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IDispatch** ppdispVal;
    IUnknown** ppunkVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
  };
};
static_assert(sizeof(VARIANT) == 16, "clients outside C++ rely on the 16-byte layout");
using VARIANTARG = VARIANT;

// Makes the value VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* value);
// Releases what the value holds and makes it VT_EMPTY. E_INVALIDARG for a null
// value; DISP_E_BADVARTYPE (value untouched) for a type this layer does not know.
HRESULT VariantClear(VARIANT* value);
// Clears target, then makes it a copy of source: a new BSTR, one more
// reference on an interface. A by-reference value is copied as the reference.
// On failure target is left VT_EMPTY.
HRESULT VariantCopy(VARIANT* target, const VARIANT* source);
// Turns value into type in place (the types above, by-value); DISP_E_TYPEMISMATCH
// or DISP_E_OVERFLOW leave it unchanged.
HRESULT VariantChangeTypeInPlace(VARIANT* value, VARTYPE type);

struct ITypeInfo;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // the arguments, last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

struct IDispatch : IUnknown {
  Q7_INTERFACE_ID(0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

struct IEnumVARIANT : IUnknown {
  Q7_INTERFACE_ID(0x00020404, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** out) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// An owned VARIANT. Copies throw com::ComError with VariantCopy's failure.
class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  CComVariant(const VARIANT& other);
  CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
  CComVariant(LONG value) {
    vt = VT_I4;
    lVal = value;
  }
  CComVariant(double value) {
    vt = VT_R8;
    dblVal = value;
  }
  CComVariant(bool value) {
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(std::wstring_view text);
  CComVariant(const wchar_t* text) : CComVariant(std::wstring_view(text ? text : L"")) {}
  CComVariant(IDispatch* object);
  ~CComVariant() { VariantClear(this); }
  CComVariant& operator=(const CComVariant& other);

  // Moves the value into target (cleared first), leaving this VT_EMPTY.
  HRESULT Detach(VARIANT* target);
  HRESULT Clear() { return VariantClear(this); }
};
