// Dual interfaces: IDispatch answered from a dispatch table that the type
// library generator writes for each interface (member names, ids, parameter
// types and a thunk that calls the virtual function). Late-bound calls work
// only while the interface's type library is registered; calls through the
// virtual table never look.
#pragma once

#include <cstddef>

#include "platform/com/com_error.h"
#include "platform/com/dispatch.h"

namespace com {

// A type library as the registry knows it. check answers S_OK while it is
// registered, else the error of loading it (TYPE_E_LIBNOTREGISTERED).
struct TypeLibRef {
  const GUID* libid;
  WORD major;
  WORD minor;
  HRESULT (*check)();
};

enum class DispDir : unsigned char {
  kIn,     // a value of the type (VT_VARIANT: any value)
  kInOut,  // the callee receives VT_BYREF | VT_VARIANT pointing at the caller's value
  kOut,    // the caller passes VT_BYREF of the type or of VT_VARIANT; written on S_OK only
};

struct DispParam {
  const wchar_t* name;
  VARTYPE type;  // for an out: the type of the value it gives
  DispDir dir;
  // An optional [in] parameter may be left out (trailing ones) or passed as
  // VT_ERROR DISP_E_PARAMNOTFOUND; it then takes its default, or a VARIANT
  // without one gets that VT_ERROR value itself.
  bool optional;
  bool hasDefault;
  const wchar_t* defaultText;  // a text default, else the number below
  double defaultNumber;
};

struct DispMember {
  const wchar_t* name;
  DISPID id;
  WORD kind;  // one of DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT
  UINT paramCount;  // the [in] parameters, a put's value included
  const DispParam* params;
  // args: paramCount values in declaration order, of the declared types; the
  // thunk leaves result VT_EMPTY when the member gives nothing.
  HRESULT (*call)(void* self, VARIANT* args, VARIANT* result);
};

struct DispTable {
  const IID* iid;
  const TypeLibRef* library;
  const DispMember* members;
  std::size_t count;
};

// Hands value (which it takes over) to the caller through an out argument of
// the kinds kOut accepts, freeing what the caller's variable held before.
void DispStoreOut(VARIANT& slot, VARIANT& value);

// The shared halves of IDispatchImpl. Member and parameter names compare
// without regard to case; a name that is not found gets DISPID_UNKNOWN and
// DISP_E_UNKNOWNNAME. Invoke converts numeric arguments to the declared
// type, refuses others with DISP_E_TYPEMISMATCH (argErr: the rgvarg index),
// and returns the member's own HRESULT, a ComError's HRESULT, or
// E_OUTOFMEMORY when memory runs out.
HRESULT DispGetIDsOfNames(const DispTable& table, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT DispInvoke(const DispTable& table, void* self, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// The IDispatch half of a dual interface I, whose generated declaration
// supplies I::DispatchTable().
template <class I>
class IDispatchImpl : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;  // no type-information objects are handed out
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    HRESULT hr = I::DispatchTable().library->check();
    return FAILED(hr) ? hr : DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(I::DispatchTable(), riid, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    return DispInvoke(I::DispatchTable(), static_cast<I*>(this), id, riid, flags, params, result, excepInfo, argErr);
  }

 protected:
  ~IDispatchImpl() = default;
};

}  // namespace com
