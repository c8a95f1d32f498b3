// The object of the test class "Q7Test.Echo", served by the test server program and, for tests on
// one thread, by the tests themselves.
#pragma once

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/dispatch.h"
#include "platform/com/enum_variant.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/tests/echo_ids.h"
#include "platform/com/safearray.h"
#include "platform/ui/window.h"

namespace echo {

inline long g_ticks = 0;        // the server's timer
// Shared by the whole process, so Unblock on one object also ends a Block waiting on another.
inline std::atomic<bool> g_unblocked{false};
// One sink for the process, not one per object: a later Keep replaces it, and keeping a null
// pointer empties it, after which CallKept answers E_FAIL.
inline CComPtr<IDispatch> g_kept;
inline std::atomic<HRESULT> g_fireResult{S_OK};  // what the last Fire's call into its sink answered


// An IDispatch answering the names of echo_ids.h by their ids.
class CEcho : public com::CComObjectRootEx<com::SingleThreadModel>, public IDispatch {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IDispatch>(), &com::CastTo<CEcho, IDispatch>}, {nullptr, nullptr}};
    return e;
  }
  // The reference added here belongs to the caller; Child and Items pass it on with the pointer.
  static IDispatch* Make() {
    auto* p = com::CComObject<CEcho>::CreateInstance();
    p->AddRef();
    return p;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Only the first name is a member; later ones would be argument names, which this object does
  // not know. Asking for "echo" and "v" gives the ids 1 and DISPID_UNKNOWN with
  // DISP_E_UNKNOWNNAME. The loop runs on after a miss so that every id is filled in.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const auto& m : kMembers)
        if (i == 0 && wcscasecmp(m.name, names[i]) == 0) ids[i] = m.id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    // Arguments arrive last first: for Swap(a, b) cArgs is 2, so arg(0) is rgvarg[1], which is a.
    // The index is unsigned and would wrap for an argument that was not passed, so the count is
    // checked before arg is used.
    auto arg = [&](UINT i) -> VARIANT& { return p->rgvarg[p->cArgs - 1 - i]; };  // i-th in declaration order
    auto need = [&](UINT n) { return p->cArgs == n; };
    switch (id) {
      case kEcho:
        if (!need(1)) return DISP_E_BADPARAMCOUNT;
        return VariantCopy(result, &arg(0));
      case kSwap: {
        if (!need(2)) return DISP_E_BADPARAMCOUNT;
        if (arg(0).vt != (VT_BYREF | VT_VARIANT) || arg(1).vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
        // Exchanges the two VARIANTs whole, so strings and interfaces change owner without a copy
        // or a new reference.
        std::swap(*arg(0).pvarVal, *arg(1).pvarVal);
        return S_OK;
      }
      case kGetOut:
        if (!need(2)) return DISP_E_BADPARAMCOUNT;
        if (arg(0).vt != (VT_BYREF | VT_BSTR) || arg(1).vt != (VT_BYREF | VT_I4)) {
          // argErr is an index into rgvarg, so it is reversed as well: 1 for a wrong text, 0 for a
          // wrong number.
          if (argErr) *argErr = arg(0).vt != (VT_BYREF | VT_BSTR) ? p->cArgs - 1 : p->cArgs - 2;
          return DISP_E_TYPEMISMATCH;
        }
        // The old string is freed before its pointer is overwritten, or it would leak; null is
        // fine here. The new text holds a character beyond U+FFFF, which takes two units in
        // UTF-16.
        SysFreeString(*arg(0).pbstrVal);
        *arg(0).pbstrVal = SysAllocString(L"out \U0001D11E text");
        *arg(1).plVal = 42;
        return S_OK;
      case kRefuse:
        if (!need(1) || arg(0).vt != (VT_BYREF | VT_BSTR)) return DISP_E_TYPEMISMATCH;
        SysFreeString(*arg(0).pbstrVal);
        *arg(0).pbstrVal = SysAllocString(L"changed");
        // S_FALSE passes SUCCEEDED, so a caller sees it only by comparing the code itself.
        return S_FALSE;
      case kIsMissing:
        if (!need(1)) return DISP_E_BADPARAMCOUNT;
        result->vt = VT_BOOL;
        // An argument left out still counts in cArgs and comes as VT_ERROR with this one scode;
        // any other scode is a real argument.
        result->boolVal = arg(0).vt == VT_ERROR && arg(0).scode == DISP_E_PARAMNOTFOUND ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case kChild:
        result->vt = VT_DISPATCH;
        result->pdispVal = Make();
        return S_OK;
      case kSelf:
        // The result holds its own reference, released when the caller clears it.
        AddRef();
        result->vt = VT_DISPATCH;
        result->pdispVal = this;
        return S_OK;
      case kItems: {
        if (!need(1) || arg(0).vt != VT_I4) return DISP_E_TYPEMISMATCH;
        std::vector<IDispatch*> items;
        // A zero or negative count leaves the list empty, and the enumerator is still made.
        for (LONG i = 0; i < arg(0).lVal; ++i) items.push_back(Make());
        CComEnumVariant* e = CComEnumVariant::CreateInstance();
        e->Reset(std::move(items));
        result->vt = VT_UNKNOWN;
        result->punkVal = e;
        return S_OK;
      }
      case kFire: {
        if (!need(2) || arg(0).vt != VT_DISPATCH || arg(1).vt != VT_I4 || !arg(0).pdispVal) return DISP_E_TYPEMISMATCH;
        // A plain copy is enough, as a VT_I4 owns nothing that would need clearing.
        VARIANT level = arg(1);
        DISPPARAMS call{&level, nullptr, 1, 0};
        // The sink runs before Fire returns and writes its answer straight into the caller's
        // result.
        const HRESULT hr = arg(0).pdispVal->Invoke(kSinkEvent, IID{}, 0, DISPATCH_METHOD, &call, result, nullptr, nullptr);
        g_fireResult = hr;
        return hr;
      }
      case kBlock:
        // Reset before the wait, or an earlier Unblock would end this one at once.
        g_unblocked = false;
        std::printf("blocked\n");
        // Output to a pipe is buffered, so without the flush a reader would not see the line while
        // the call waits.
        std::fflush(stdout);
        // Incoming calls are served during the wait; a plain sleep on this thread would keep out
        // the Unblock that ends it.
        com::remote::WaitServing([] { return g_unblocked.load(); });
        return S_OK;
      case kUnblock:
        g_unblocked = true;
        return S_OK;
      case kLiveObjects:
        result->vt = VT_I4;
        result->lVal = com::ModuleLockCount();
        return S_OK;
      case kTicks:
        result->vt = VT_I4;
        result->lVal = g_ticks;
        return S_OK;
      case kKeep:
        if (!need(1) || arg(0).vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        g_kept = arg(0).pdispVal;
        return S_OK;
      case kCallKept: {
        if (!g_kept) return E_FAIL;
        VARIANT level;
        level.vt = VT_I4;
        level.lVal = 0;
        DISPPARAMS call{&level, nullptr, 1, 0};
        CComVariant ignored;
        result->vt = VT_I4;
        // The sink's HRESULT travels as the value while CallKept itself answers S_OK, which tells
        // a failed sink from a failed CallKept.
        result->lVal = g_kept->Invoke(kSinkEvent, IID{}, 0, DISPATCH_METHOD, &call, &ignored, nullptr, nullptr);
        return S_OK;
      }
      case kName:
        // One id serves both directions: the put flag stores the text, and any other call reads
        // it.
        if (flags & DISPATCH_PROPERTYPUT) {
          if (!need(1) || arg(0).vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
          m_name = BstrView(arg(0).bstrVal);
          return S_OK;
        }
        result->vt = VT_BSTR;
        // The length is passed along, so a null character inside the name does not cut it short.
        result->bstrVal = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
        return S_OK;
      case kSum: {
        if (!need(1) || arg(0).vt != (VT_ARRAY | VT_R8)) return DISP_E_TYPEMISMATCH;
        double sum = 0;
        const SAFEARRAY* psa = arg(0).parray;
        // Counts from 0 whatever the array's lower bound; 1.5 and 2.5 give 4, and a null array
        // gives 0.
        for (ULONG i = 0; psa && i < psa->rgsabound[0].cElements; ++i) sum += static_cast<const double*>(psa->pvData)[i];
        result->vt = VT_R8;
        result->dblVal = sum;
        return S_OK;
      }
      case kFail:
        if (excep) {
          *excep = EXCEPINFO{};
          // The structure was cleared first, so the caller, who frees its strings, finds null in
          // those not set here.
          excep->scode = E_FAIL;
          excep->bstrDescription = SysAllocString(L"refused on purpose");
        }
        return DISP_E_EXCEPTION;
      case kQuit:
        // This only posts the quit message, so the call still returns its answer before the loop
        // ends.
        PostQuitMessage(0);
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Kept per object, unlike the globals above: a new Child starts again with "echo".
  std::wstring m_name = L"echo";
};

inline HRESULT CreateEcho(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateObject<CEcho, com::Aggregation::kRefused>(outer, riid, ppv);
}

}  // namespace echo
