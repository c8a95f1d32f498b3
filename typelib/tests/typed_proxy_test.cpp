// Dual interfaces between processes: the test server's calculator reached through the generated
// proxies, with its items calling back into the client's objects.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "platform/com/guid_text.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/local_server.h"
#include "platform/registry/registry.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"
#include "typelib/tests/server_fixture.h"
#include "typelib/tests/test_objects.h"

namespace {

using testobjects::CItem;

using TypedProxies = testobjects::TestServerFixture;

TEST_F(TypedProxies, ADualInterfaceTravelsAsItself) {
  CComPtr<ITestCalc> calc;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, uuidof<ITestCalc>(),
                                   reinterpret_cast<void**>(&calc)));
  ASSERT_TRUE(calc);
  // In, in/out and result values through the virtual table.
  CComVariant v(LONG(3));
  ASSERT_EQ(S_OK, calc->Scale(&v, 2));
  EXPECT_EQ(VT_R8, v.vt);
  EXPECT_EQ(6.0, v.dblVal);
  VARIANT_BOOL was = VARIANT_TRUE;
  ASSERT_EQ(S_OK, calc->Flag(VARIANT_TRUE, &was));
  EXPECT_EQ(VARIANT_FALSE, was);
  ASSERT_EQ(S_OK, calc->Flag(VARIANT_FALSE, &was));
  EXPECT_EQ(VARIANT_TRUE, was);
  double total = 0;
  ASSERT_EQ(S_OK, calc->get_Total(&total));
  EXPECT_EQ(12.5, total);

  // The server calls our item as an ITestItem: its query comes back here and gets a typed handle.
  auto* mine = com::CComObject<CItem>::CreateInstance();
  mine->m_label = L"client's";
  CComPtr<ITestItem> held(mine);
  CComBSTR text;
  ASSERT_EQ(S_OK, calc->Describe(held.Get(), &text));
  EXPECT_EQ(L"item client's", std::wstring(text.View()));

  // The object's second dual interface: its members, not the default interface's.
  CComPtr<ITestExtra> extra;
  ASSERT_EQ(S_OK, calc->QueryInterface(uuidof<ITestExtra>(), reinterpret_cast<void**>(&extra)));
  ASSERT_TRUE(extra);
  BSTR name = nullptr;
  LONG count = 0;
  SAFEARRAY* parts = nullptr;
  SAFEARRAY* all = nullptr;
  ASSERT_EQ(S_OK, extra->Measure(eLate, &name, &count, &parts, &all));
  EXPECT_EQ(L"late", std::wstring(BstrView(name)));
  EXPECT_EQ(2, count);
  ASSERT_TRUE(parts && all);
  EXPECT_EQ(3u, all->rgsabound[0].cElements);
  SysFreeString(name);
  SafeArrayDestroy(parts);
  SafeArrayDestroy(all);
  EXPECT_EQ(S_FALSE, extra->Measure(eNever, &name, &count, &parts, &all));
  EXPECT_EQ(nullptr, name);
  CComBSTR label;
  ASSERT_EQ(S_OK, extra->Label(CComBSTR(L"#"), eLate, &label));
  EXPECT_EQ(L"#-3", std::wstring(label.View()));
  LPOLESTR measure = const_cast<LPOLESTR>(L"measure");
  DISPID id = 0;
  ASSERT_EQ(S_OK, extra->GetIDsOfNames(IID{}, &measure, 1, 0, &id));
  EXPECT_EQ(ITestExtra::DispatchTable().members[0].id, id);

  // An item of the server comes out typed, and goes back to it as its own object.
  VARIANT any;
  VariantInit(&any);
  CComPtr<ITestItem> served;
  ETestMode mode = eOnce;
  ASSERT_EQ(S_OK, extra->Give(&any, &served, &mode));
  EXPECT_EQ(VT_I2, any.vt);
  EXPECT_EQ(eLate, mode);
  ASSERT_TRUE(served);
  CComBSTR servedLabel;
  ASSERT_EQ(S_OK, served->get_Label(&servedLabel));
  EXPECT_EQ(L"served", std::wstring(servedLabel.View()));
  CComBSTR described;
  ASSERT_EQ(S_OK, calc->Describe(served.Get(), &described));
  EXPECT_EQ(L"item served", std::wstring(described.View()));

  // One identity for both interfaces; an interface the object lacks is refused by the server.
  CComPtr<IUnknown> id1, id2;
  ASSERT_EQ(S_OK, calc->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&id1)));
  ASSERT_EQ(S_OK, extra->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&id2)));
  EXPECT_EQ(id1.Get(), id2.Get());
  CComPtr<ITestList> list;
  EXPECT_EQ(E_NOINTERFACE, calc->QueryInterface(uuidof<ITestList>(), reinterpret_cast<void**>(&list)));
  CComPtr<ITestCalc> back;
  ASSERT_EQ(S_OK, extra->QueryInterface(uuidof<ITestCalc>(), reinterpret_cast<void**>(&back)));
  ASSERT_EQ(S_OK, back->get_Total(&total));
}

TEST_F(TypedProxies, ATypedProxyFailsAsTheTransportDoes) {
  CComPtr<ITestCalc> calc;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, uuidof<ITestCalc>(),
                                   reinterpret_cast<void**>(&calc)));
  double total = 0;
  HRESULT other = S_OK;
  std::thread([&] { other = calc->get_Total(&total); }).join();
  EXPECT_EQ(RPC_E_WRONG_THREAD, other);
  ASSERT_EQ(0, ::kill(m_server.process.pid, SIGKILL));
  EXPECT_EQ(RPC_E_DISCONNECTED, calc->get_Total(&total));
  VARIANT_BOOL was = VARIANT_FALSE;
  EXPECT_EQ(RPC_E_DISCONNECTED, calc->Flag(VARIANT_TRUE, &was));
}

}  // namespace
