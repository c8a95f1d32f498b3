// Helpers of the calls-between-processes tests: values to send, a call by DISPID, and a fixture
// that registers "Q7Test.Echo" in a temporary home and starts its server program.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/guid_text.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/remote/tests/echo_ids.h"
#include "platform/com/safearray.h"
#include "platform/registry/registry.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace remotetest {

// Builds variants to send, passes them through IDispatch and compares what comes back. Scalar,
// Array and ByRef make the arguments, Call packs them into DISPPARAMS for Invoke, and SameValue
// checks an answer against the value sent. EchoServerTest writes the registry entries, starts the
// server and waits for its ready line before a test body runs; Create then activates an object by
// name. The plain VARIANTs used here borrow their strings and arrays, so whatever owns those must
// outlive the call.
inline CComVariant Scalar(VARTYPE vt, const std::function<void(VARIANT&)>& set) {
  CComVariant v;
  v.vt = vt;
  set(v);
  return v;
}

// A one-dimensional array of elem holding the values (converted to elem unless it is VT_VARIANT).
inline CComVariant Array(VARTYPE elem, const std::vector<CComVariant>& items) {
  CComVariant v;
  v.parray = SafeArrayCreateVector(elem, 0, static_cast<ULONG>(items.size()));
  v.vt = VT_ARRAY | elem;
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    const VARIANT& item = items[i];
    // The put copies the element from the address given, but a BSTR is passed as itself. lVal
    // shares its address with the union's wider members, so 1.5 for a VT_R8 array is read whole.
    if (elem == VT_VARIANT)
      SafeArrayPutElement(v.parray, &i, &item);
    else if (elem == VT_BSTR)
      SafeArrayPutElement(v.parray, &i, item.bstrVal);
    else
      SafeArrayPutElement(v.parray, &i, &item.lVal);
  }
  return v;
}

// A VT_BYREF | VT_VARIANT argument pointing at value.
inline VARIANT ByRef(VARIANT& value) {
  VARIANT v;
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = &value;
  return v;
}

inline bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if (a.vt & VT_ARRAY) {
    const SAFEARRAY* x = a.parray;
    const SAFEARRAY* y = b.parray;
    if (!x || !y) return x == y;
    if (x->rgsabound[0].cElements != y->rgsabound[0].cElements || x->rgsabound[0].lLbound != y->rgsabound[0].lLbound)
      return false;
    const VARTYPE elem = a.vt & ~VT_ARRAY;
    for (ULONG i = 0; i < x->rgsabound[0].cElements; ++i) {
      VARIANT ex, ey;
      if (elem == VT_VARIANT) {
        ex = static_cast<const VARIANT*>(x->pvData)[i];
        ey = static_cast<const VARIANT*>(y->pvData)[i];
      } else {
        ex.vt = ey.vt = elem;
        // The copy below fills only cbElements bytes, yet a VT_I1 element is compared as a whole
        // lVal, so the remaining bytes must be zero on both sides.
        ex.ullVal = ey.ullVal = 0;
        std::memcpy(&ex.lVal, static_cast<const char*>(x->pvData) + i * x->cbElements, x->cbElements);
        std::memcpy(&ey.lVal, static_cast<const char*>(y->pvData) + i * y->cbElements, y->cbElements);
      }
      if (!SameValue(ex, ey)) return false;
    }
    return true;
  }
  switch (a.vt) {
    case VT_EMPTY:
      return true;
    case VT_I2:
    case VT_BOOL:
      return a.iVal == b.iVal;
    case VT_I1:  // an array's elements
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return a.lVal == b.lVal;
    case VT_R8:
    case VT_DATE:
      return a.dblVal == b.dblVal;
    case VT_UI8:
      return a.ullVal == b.ullVal;
    case VT_BSTR:
      return BstrView(a.bstrVal) == BstrView(b.bstrVal);
    default:
      return false;
  }
}

// Invokes the member with the arguments in declaration order (rgvarg holds them last first).
inline HRESULT Call(IDispatch* target, DISPID id, std::vector<VARIANT> args, VARIANT* result,
                    WORD flags = DISPATCH_METHOD, UINT* argErr = nullptr) {
  // For {a, b}, rgvarg[0] is b and rgvarg[1] is a, so an argErr of 1 names the first of two
  // arguments.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // A put names its value DISPID_PROPERTYPUT. Named arguments come first in rgvarg, so the new
  // value must be the last entry of args.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  CComVariant ignored;
  return target->Invoke(id, IID{}, 0, flags, &params, result ? result : &ignored, nullptr, argErr);
}
inline HRESULT Call(IDispatch* target, DISPID id, std::initializer_list<CComVariant> args, VARIANT* result,
                    WORD flags = DISPATCH_METHOD, UINT* argErr = nullptr) {
  // These are shallow copies: the list's CComVariants keep ownership and live until the caller's
  // full expression ends, after Invoke has returned.
  std::vector<VARIANT> plain(args.begin(), args.end());
  return Call(target, id, std::move(plain), result, flags, argErr);
}

// The server's count of live objects.
inline LONG Live(IDispatch* echo) {
  CComVariant n;
  if (Call(echo, echo::kLiveObjects, std::vector<VARIANT>{}, &n) != S_OK || n.vt != VT_I4) return -1;
  return n.lVal;
}

inline void RegisterEcho(const std::string& serverPath) {
  const std::wstring clsid = com::GuidText(echo::kClsid);
  plat::RegKey key;
  key.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + clsid + L"\\LocalServer32");
  key.SetString(L"", std::wstring(serverPath.begin(), serverPath.end()));
  plat::RegKey prog;
  prog.Create(plat::RegHive::ClassesRoot, std::wstring(echo::kProgId) + L"\\CLSID");
  prog.SetString(L"", clsid);
}

class EchoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEcho(Q7_COM_ECHO_SERVER);
    // Comes before the assertions because TearDown runs even when SetUp fails, and its
    // CoUninitialize has to pair with this call.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    server.process = q7test::StartWithOutput(Q7_COM_ECHO_SERVER);
    ASSERT_GT(server.process.pid, 0);
    ASSERT_TRUE(q7test::ReadOutputUntil(server.process.fd, server.text, "ready\n")) << server.text;
  }
  void TearDown() override { CoUninitialize(); }

  CComPtr<IDispatch> Create() {
    CComPtr<IDispatch> d;
    const HRESULT hr =
        com::CreateObjectByName(echo::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(), reinterpret_cast<void**>(&d));
    // A failure is recorded without ending the test and d is still returned, so callers assert the
    // pointer before using it.
    EXPECT_EQ(S_OK, hr) << q7test::ReadOutputFor(server.process.fd, server.text, 200);
    return d;
  }

  q7test::TempHome home;
  // Declared after home, so it is destroyed first and the temporary home outlasts it.
  q7test::ScopedChild server;
};

}  // namespace remotetest
