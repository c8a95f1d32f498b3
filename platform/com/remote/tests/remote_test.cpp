// Calls into objects of a second process: the test server program serves "Q7Test.Echo" from its UI
// thread; these tests are its clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/com/guid_text.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/remote/socket_dir.h"
#include "platform/com/remote/tests/echo_object.h"
#include "platform/com/remote/tests/remote_fixture.h"
#include "platform/com/safearray.h"
#include "platform/registry/registry.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

using namespace remotetest;

TEST_F(EchoServerTest, RoundTripsEveryValueType) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  const std::wstring awkward(L"a\0b\U0001F600\u00e9", 5);  // an embedded zero and a character beyond the BMP
  std::vector<CComVariant> values;
  values.emplace_back();
  values.push_back(Scalar(VT_I2, [](VARIANT& v) { v.iVal = -12345; }));
  values.push_back(CComVariant(LONG(-2147483647 - 1)));
  values.push_back(Scalar(VT_INT, [](VARIANT& v) { v.intVal = 77; }));
  values.push_back(CComVariant(-0.125));
  values.push_back(Scalar(VT_DATE, [](VARIANT& v) { v.date = 45000.75; }));
  values.push_back(CComVariant(true));
  values.push_back(CComVariant(false));
  values.push_back(CComVariant(std::wstring_view(awkward)));
  values.push_back(CComVariant(std::wstring_view()));
  values.push_back(Scalar(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; }));
  values.push_back(Scalar(VT_UI8, [](VARIANT& v) { v.ullVal = 0xFFFFFFFFFFFFFFFFull; }));
  values.push_back(Array(VT_R8, {CComVariant(1.5), CComVariant(-2.25)}));
  values.push_back(Array(VT_I4, {}));
  values.push_back(Array(VT_I4, {CComVariant(LONG(7)), CComVariant(LONG(-8))}));
  values.push_back(Array(VT_BSTR, {CComVariant(std::wstring_view(awkward)), CComVariant(L"")}));
  values.push_back(Array(VT_I1, {CComVariant(LONG(-1)), CComVariant(LONG(0)), CComVariant(LONG(127))}));
  values.push_back(Array(VT_VARIANT, {CComVariant(LONG(1)), Array(VT_VARIANT, {Array(VT_BSTR, {CComVariant(L"deep")})}),
                                      Array(VT_VARIANT, {}), CComVariant()}));
  for (std::size_t i = 0; i < values.size(); ++i) {
    CComVariant back;
    ASSERT_EQ(S_OK, Call(echo, echo::kEcho, {values[i]}, &back)) << "value " << i;
    EXPECT_TRUE(SameValue(values[i], back)) << "value " << i << " of type " << values[i].vt;
  }
}

TEST_F(EchoServerTest, ByReferenceOutsAndMissingOptional) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  // [in, out] VARIANTs: each side gets the other's value.
  CComVariant a(L"first"), b(LONG(2));
  ASSERT_EQ(S_OK, Call(echo, echo::kSwap, {ByRef(a), ByRef(b)}, nullptr));
  EXPECT_EQ(VT_I4, a.vt);
  EXPECT_EQ(2, a.lVal);
  ASSERT_EQ(VT_BSTR, b.vt);
  EXPECT_EQ(L"first", std::wstring(BstrView(b.bstrVal)));

  // Typed [out]s: the caller's variables are written.
  CComBSTR text(L"old");
  LONG number = 0;
  VARIANT outText, outNumber;
  outText.vt = VT_BYREF | VT_BSTR;
  outText.pbstrVal = &text;
  outNumber.vt = VT_BYREF | VT_I4;
  outNumber.plVal = &number;
  ASSERT_EQ(S_OK, Call(echo, echo::kGetOut, {outText, outNumber}, nullptr));
  EXPECT_EQ(L"out \U0001D11E text", std::wstring(text.View()));
  EXPECT_EQ(42, number);

  // S_FALSE leaves the outs as they were, though the server wrote its own.
  BSTR kept = SysAllocString(L"kept");
  VARIANT refused;
  refused.vt = VT_BYREF | VT_BSTR;
  refused.pbstrVal = &kept;
  EXPECT_EQ(S_FALSE, Call(echo, echo::kRefuse, {refused}, nullptr));
  EXPECT_EQ(L"kept", std::wstring(BstrView(kept)));
  SysFreeString(kept);

  CComVariant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  CComVariant answer;
  ASSERT_EQ(S_OK, Call(echo, echo::kIsMissing, {missing}, &answer));
  EXPECT_EQ(VARIANT_TRUE, answer.boolVal);
  ASSERT_EQ(S_OK, Call(echo, echo::kIsMissing, {CComVariant(LONG(0))}, &answer));
  EXPECT_EQ(VARIANT_FALSE, answer.boolVal);

  // A type error names the argument by its index in rgvarg.
  CComVariant wrong(LONG(1));
  UINT argErr = 99;
  EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(echo, echo::kGetOut, {wrong, outNumber}, nullptr, DISPATCH_METHOD, &argErr));
  EXPECT_EQ(1u, argErr);
}

TEST_F(EchoServerTest, ObjectsTravelAsHandlesBothWays) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  const LONG start = Live(echo);

  CComVariant child;
  ASSERT_EQ(S_OK, Call(echo, echo::kChild, {}, &child));
  ASSERT_EQ(VT_DISPATCH, child.vt);
  EXPECT_EQ(start + 1, Live(echo));
  ASSERT_EQ(S_OK, Call(child.pdispVal, echo::kName, {CComVariant(L"renamed")}, nullptr, DISPATCH_PROPERTYPUT));
  CComVariant name;
  ASSERT_EQ(S_OK, Call(child.pdispVal, echo::kName, {}, &name, DISPATCH_PROPERTYGET));
  EXPECT_EQ(L"renamed", std::wstring(BstrView(name.bstrVal)));

  // One handle per object: the same object comes back as the same proxy, and an object handed back to
  // its server arrives there as itself (Echo of it answers the proxy we already hold).
  CComVariant self1, self2, back;
  ASSERT_EQ(S_OK, Call(echo, echo::kSelf, {}, &self1));
  ASSERT_EQ(S_OK, Call(echo, echo::kSelf, {}, &self2));
  EXPECT_EQ(self1.pdispVal, self2.pdispVal);
  ASSERT_EQ(S_OK, Call(echo, echo::kEcho, {child}, &back));
  EXPECT_EQ(child.pdispVal, back.pdispVal);

  // An IUnknown is one per object: asked of two handles of it, the same proxy answers.
  CComPtr<IUnknown> unknown1, unknown2;
  ASSERT_EQ(S_OK, self1.pdispVal->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&unknown1)));
  ASSERT_EQ(S_OK, echo->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&unknown2)));
  EXPECT_EQ(unknown1.Get(), unknown2.Get());

  // Names, a failing member with its description, an interface without a proxy.
  DISPID ids[1] = {0};
  LPOLESTR names[1] = {const_cast<LPOLESTR>(L"echo")};
  ASSERT_EQ(S_OK, echo->GetIDsOfNames(IID{}, names, 1, 0, ids));
  EXPECT_EQ(echo::kEcho, ids[0]);
  names[0] = const_cast<LPOLESTR>(L"NoSuchMember");
  EXPECT_EQ(DISP_E_UNKNOWNNAME, echo->GetIDsOfNames(IID{}, names, 1, 0, ids));
  EXPECT_EQ(DISPID_UNKNOWN, ids[0]);
  EXCEPINFO excep{};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(DISP_E_EXCEPTION, echo->Invoke(echo::kFail, IID{}, 0, DISPATCH_METHOD, &none, nullptr, &excep, nullptr));
  EXPECT_EQ(L"refused on purpose", std::wstring(BstrView(excep.bstrDescription)));
  SysFreeString(excep.bstrDescription);
  CComPtr<IClassFactory> noProxy;
  EXPECT_EQ(E_NOINTERFACE, echo->QueryInterface(uuidof<IClassFactory>(), reinterpret_cast<void**>(&noProxy)));

  // Releasing every proxy releases the objects in the server (the releases go with the next call).
  child.Clear();
  back.Clear();
  self1.Clear();
  self2.Clear();
  unknown1.Release();
  unknown2.Release();
  EXPECT_EQ(start, Live(echo));
}

TEST_F(EchoServerTest, CollectionsEnumerateThroughTheWrittenProxy) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  CComVariant items;
  ASSERT_EQ(S_OK, Call(echo, echo::kItems, {CComVariant(LONG(3))}, &items));
  ASSERT_EQ(VT_UNKNOWN, items.vt);
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(S_OK, items.punkVal->QueryInterface(uuidof<IEnumVARIANT>(), reinterpret_cast<void**>(&e)));
  VARIANT got[5];
  for (auto& v : got) VariantInit(&v);
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, e->Skip(1));
  CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(S_OK, e->Clone(&clone));
  EXPECT_EQ(S_FALSE, e->Next(5, got, &fetched));
  ASSERT_EQ(2u, fetched);
  for (ULONG i = 0; i < fetched; ++i) {
    EXPECT_EQ(VT_DISPATCH, got[i].vt);
    CComVariant name;
    EXPECT_EQ(S_OK, Call(got[i].pdispVal, echo::kName, {}, &name, DISPATCH_PROPERTYGET));
    EXPECT_EQ(L"echo", std::wstring(BstrView(name.bstrVal)));
    VariantClear(&got[i]);
  }
  ASSERT_EQ(S_OK, clone->Next(2, got, &fetched));  // the clone kept the position after the skip
  EXPECT_EQ(2u, fetched);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&got[i]);
  ASSERT_EQ(S_OK, e->Reset());
  ASSERT_EQ(S_OK, e->Next(3, got, &fetched));
  EXPECT_EQ(3u, fetched);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&got[i]);
}

// A peer holds at most 65536 of the server's objects: an answer that would hand it more is refused
// whole, none of its objects counted for the peer, and the connection goes on.
TEST_F(EchoServerTest, AnAnswerPastTheHandleLimitIsRefusedWhole) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  const LONG start = Live(echo);
  constexpr ULONG kItems = 65535;
  CComVariant items;
  ASSERT_EQ(S_OK, Call(echo, echo::kItems, {CComVariant(LONG(kItems))}, &items));
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(S_OK, items.punkVal->QueryInterface(uuidof<IEnumVARIANT>(), reinterpret_cast<void**>(&e)));
  items.Clear();
  std::vector<VARIANT> got(kItems);
  for (auto& v : got) VariantInit(&v);
  ULONG fetched = 7;
  // The echo object and the enumerator hold two handles already.
  EXPECT_EQ(E_OUTOFMEMORY, e->Next(kItems, got.data(), &fetched));
  EXPECT_EQ(0u, fetched);
  ASSERT_EQ(S_OK, e->Reset());
  ASSERT_EQ(S_OK, e->Next(kItems - 1, got.data(), &fetched));
  ASSERT_EQ(kItems - 1, fetched);
  EXPECT_EQ(E_OUTOFMEMORY, e->Next(1, &got[kItems - 1], &fetched));
  CComVariant name;
  EXPECT_EQ(S_OK, Call(got[kItems - 2].pdispVal, echo::kName, {}, &name, DISPATCH_PROPERTYGET));
  EXPECT_EQ(L"echo", std::wstring(BstrView(name.bstrVal)));
  for (auto& v : got) VariantClear(&v);
  e.Release();
  EXPECT_EQ(start, Live(echo));  // nothing of the refused answers stayed held for us
}

TEST_F(EchoServerTest, ProxyOnAnotherThreadIsRefused) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  HRESULT invoke = S_OK, names = S_OK;
  std::thread other([&] {
    CComVariant back;
    invoke = Call(echo, echo::kEcho, {CComVariant(LONG(1))}, &back);
    DISPID id;
    LPOLESTR name = const_cast<LPOLESTR>(L"Echo");
    names = echo->GetIDsOfNames(IID{}, &name, 1, 0, &id);
  });
  other.join();
  EXPECT_EQ(RPC_E_WRONG_THREAD, invoke);
  EXPECT_EQ(RPC_E_WRONG_THREAD, names);
  CComVariant back;
  EXPECT_EQ(S_OK, Call(echo, echo::kEcho, {CComVariant(LONG(1))}, &back));  // still fine on its own thread
}

TEST_F(EchoServerTest, ActivationErrors) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, com::CreateObjectByName(L"Q7Test.NoSuchClass", CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                                   reinterpret_cast<void**>(&d)));
  // Registered, but nobody serves it.
  const CLSID idle{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  plat::RegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(idle) + L"\\LocalServer32"));
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE,
            CoCreateInstance(idle, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(), reinterpret_cast<void**>(&d)));
  // The class is served already (by the test server): a second registration is refused.
  DWORD cookie = 0;
  IUnknown* factory = new com::CComClassFactory(&echo::CreateEcho);
  factory->AddRef();
  EXPECT_EQ(CO_E_OBJISREG, CoRegisterClassObject(echo::kClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie));
  // A socket left by a server that is gone is taken over.
  std::string path;
  ASSERT_EQ(S_OK, com::remote::ClassSocketPath(idle, path));
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(0, ::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ::close(stale);
  ASSERT_EQ(S_OK, CoRegisterClassObject(idle, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie));
  DWORD second = 0;
  EXPECT_EQ(CO_E_OBJISREG, CoRegisterClassObject(idle, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &second));
  EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(E_INVALIDARG, CoRevokeClassObject(cookie));
  factory->Release();
}

TEST_F(EchoServerTest, EightClientsAtOnceEachGetTheirOwnObject) {
  constexpr int kClients = 8;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([i, &ok] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      CComPtr<IDispatch> echo;
      if (com::CreateObjectByName(echo::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(), reinterpret_cast<void**>(&echo)) !=
          S_OK)
        return;
      const std::wstring mine = L"client " + std::to_wstring(i);
      bool same = true;
      for (int round = 0; round < 20 && same; ++round) {
        CComVariant name;
        same = Call(echo, echo::kName, {CComVariant(std::wstring_view(mine))}, nullptr, DISPATCH_PROPERTYPUT) == S_OK &&
               Call(echo, echo::kName, {}, &name, DISPATCH_PROPERTYGET) == S_OK &&
               BstrView(name.bstrVal) == mine;
      }
      echo.Release();
      CoUninitialize();
      if (same) ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(kClients, ok.load());
}

// A sink of the client: member 1 with a level calls the server's Fire again one level lower, so
// calls nest across both processes; at level 0 it lets a second client work meanwhile.
class CSink : public com::CComObjectRootEx<com::SingleThreadModel>, public IDispatch {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IDispatch>(), &com::CastTo<CSink, IDispatch>}, {nullptr, nullptr}};
    return e;
  }
  IDispatch* server = nullptr;
  std::function<void()> atBottom;
  int deepest = -1;
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != echo::kSinkEvent || p->cArgs != 1 || p->rgvarg[0].vt != VT_I4) return DISP_E_MEMBERNOTFOUND;
    const LONG level = p->rgvarg[0].lVal;
    deepest = level;
    LONG total = level;
    if (level > 0) {
      CComVariant inner;
      const HRESULT hr = Call(server, echo::kFire, {CComVariant(static_cast<IDispatch*>(this)), CComVariant(level - 1)}, &inner);
      if (hr != S_OK || inner.vt != VT_I4) return E_FAIL;
      total += inner.lVal;
    } else if (atBottom) {
      atBottom();
    }
    if (result) {
      result->vt = VT_I4;
      result->lVal = total;
    }
    return S_OK;
  }
};

TEST_F(EchoServerTest, SinkCallsBackThreeLevelsDeepWhileOthersAreServed) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  CComPtr<com::CComObject<CSink>> sink(com::CComObject<CSink>::CreateInstance());
  sink->server = echo;
  // At the bottom the server's UI thread is three calls deep in Fire: a second client's calls are
  // answered, and its timer goes on firing.
  std::atomic<bool> secondDone{false};
  bool secondOk = false;
  sink->atBottom = [&] {
    std::thread second([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      CComPtr<IDispatch> other;
      if (com::CreateObjectByName(echo::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(), reinterpret_cast<void**>(&other)) ==
          S_OK) {
        CComVariant first, later, back;
        secondOk = Call(other, echo::kTicks, {}, &first) == S_OK &&
                   Call(other, echo::kEcho, {CComVariant(L"meanwhile")}, &back) == S_OK &&
                   BstrView(back.bstrVal) == L"meanwhile" &&
                   q7test::WaitUntil([&] { return Call(other, echo::kTicks, {}, &later) == S_OK && later.lVal > first.lVal + 2; });
      }
      other.Release();
      CoUninitialize();
      secondDone = true;
    });
    com::remote::WaitServing([&] { return secondDone.load(); });
    second.join();
  };
  CComVariant total;
  ASSERT_EQ(S_OK, Call(echo, echo::kFire, {CComVariant(static_cast<IDispatch*>(sink.Get())), CComVariant(LONG(3))}, &total));
  EXPECT_EQ(0, sink->deepest);
  EXPECT_EQ(3 + 2 + 1, total.lVal);
  EXPECT_TRUE(secondOk);
}

TEST_F(EchoServerTest, CallsNestedPastTheLimitCloseTheConnection) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  CComPtr<com::CComObject<CSink>> sink(com::CComObject<CSink>::CreateInstance());
  sink->server = echo;
  CComVariant total;
  EXPECT_EQ(RPC_E_DISCONNECTED,
            Call(echo, echo::kFire,
                 {CComVariant(static_cast<IDispatch*>(sink.Get())), CComVariant(LONG(com::remote::kMaxCallDepth + 5))},
                 &total));
  // Only that connection went: a new client is served, and the old one's objects were released.
  CComPtr<IDispatch> fresh = Create();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(1, Live(fresh));
}

TEST_F(EchoServerTest, ServerKilledInsideABlockedCall) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  CComVariant child;
  ASSERT_EQ(S_OK, Call(echo, echo::kChild, {}, &child));
  std::chrono::steady_clock::time_point killedAt;
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    if (q7test::ReadOutputUntil(server.process.fd, server.text, "blocked\n")) {
      killedAt = std::chrono::steady_clock::now();
      ::kill(server.process.pid, SIGKILL);
      killed = true;
    }
  });
  const HRESULT hr = Call(echo, echo::kBlock, {}, nullptr);
  const auto returnedAt = std::chrono::steady_clock::now();
  killer.join();
  ASSERT_TRUE(killed);
  EXPECT_EQ(RPC_E_DISCONNECTED, hr);
  EXPECT_LT(returnedAt - killedAt, std::chrono::seconds(1));
  CComVariant back;
  EXPECT_EQ(RPC_E_DISCONNECTED, Call(echo, echo::kEcho, {CComVariant(LONG(1))}, &back));
  EXPECT_EQ(RPC_E_DISCONNECTED, Call(child.pdispVal, echo::kName, {}, &back, DISPATCH_PROPERTYGET));
  child.Clear();
  echo.Release();  // the proxies go without a peer to tell
}

TEST_F(EchoServerTest, ClientKilledHoldingObjectsAndASink) {
  // The holder forks before this process has a connection of its own, so it shares none.
  const pid_t holder = q7test::StartHoldingChild([] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    static CComPtr<IDispatch> echo;
    if (com::CreateObjectByName(echo::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(), reinterpret_cast<void**>(&echo)) != S_OK)
      return false;
    static CComVariant children[3];
    for (auto& c : children)
      if (Call(echo, echo::kChild, {}, &c) != S_OK) return false;
    static CComPtr<com::CComObject<CSink>> sink(com::CComObject<CSink>::CreateInstance());
    return Call(echo, echo::kKeep, {CComVariant(static_cast<IDispatch*>(sink.Get()))}, nullptr) == S_OK;
  });
  ASSERT_GT(holder, 0);
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  EXPECT_EQ(1 + 4, Live(echo));  // ours, and the holder's object with its three children
  q7test::KillChild(holder);
  EXPECT_TRUE(q7test::WaitUntil([&] { return Live(echo) == 1; }));
  CComVariant hr;
  ASSERT_EQ(S_OK, Call(echo, echo::kCallKept, {}, &hr));
  EXPECT_EQ(RPC_E_DISCONNECTED, hr.lVal);
}

}  // namespace

namespace {

using namespace remotetest;

// The Python peer's lines for one scenario (bounded: it must not hang the suite).
std::string RunPeer(const std::vector<std::string>& args) {
  std::string path;
  if (com::remote::ClassSocketPath(echo::kClsid, path) != S_OK) return "no socket path";
  std::vector<std::string> all{"30", "/usr/bin/python3", Q7_COM_PEER_PY, path};
  all.insert(all.end(), args.begin(), args.end());
  q7test::ScopedChild peer;
  peer.process = q7test::StartWithOutput("/usr/bin/timeout", all);
  peer.Wait();
  return peer.text;
}

TEST_F(EchoServerTest, APeerWrittenFromTheProtocolRoundTripsValues) {
  EXPECT_EQ("ok\n", RunPeer({"roundtrip"}));
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  EXPECT_EQ(1, Live(echo));  // the peer's release reached the server
}

TEST_F(EchoServerTest, BadFramesCloseOnlyTheirOwnConnection) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  for (const char* kind : {"oversize", "unknown-type", "unknown-value", "bad-handle", "deep-nesting", "too-many-handles",
                           "advise-non-point", "find-in-non-container"}) {
    EXPECT_EQ("closed\n", RunPeer({"bad", kind})) << kind;
    CComVariant back;
    EXPECT_EQ(S_OK, Call(echo, echo::kEcho, {CComVariant(L"still here")}, &back)) << kind;
    EXPECT_EQ(1, Live(echo)) << kind;  // the closed peer's object went with it
  }
}

// A client that calls and never reads its replies: the server never waits for room, it queues the
// replies and serves on, until more than its bound waits for that client, which is then dropped (the
// client's sends fail); the server serves its other clients on.
TEST_F(EchoServerTest, AClientThatNeverReadsItsRepliesIsDroppedPastTheQueueBound) {
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  const std::string out = RunPeer({"flood"});
  ASSERT_EQ(out.rfind("dropped ", 0), 0u) << out;
  const std::size_t sent = std::stoull(out.substr(8));
  // Each call's reply is as large as the call: the bound, and what the socket buffers and the server's
  // read-ahead (calls taken in, not handled yet) held, were sent.
  EXPECT_GT(sent, com::remote::kMaxQueuedSendBytes);
  EXPECT_LT(sent, com::remote::kMaxQueuedSendBytes + 2 * com::remote::kMaxReadAhead);
  CComVariant back;
  EXPECT_EQ(S_OK, Call(echo, echo::kEcho, {CComVariant(L"still here")}, &back));
  EXPECT_TRUE(q7test::WaitUntil([&] { return Live(echo) == 1; }));  // the client's object went with it
}

}  // namespace

namespace {

using namespace remotetest;

// No server runs until a client asks for the class; the one it starts ends once idle.
class StartOnDemandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEcho(Q7_COM_ECHO_SERVER);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void TearDown() override { CoUninitialize(); }

  // The pids of the servers started so far.
  std::vector<int> Starts() const {
    std::vector<int> pids;
    std::istringstream lines(q7test::ReadFile(m_starts));
    for (int pid; lines >> pid;) pids.push_back(pid);
    return pids;
  }
  static void SetServer(const std::wstring& program) {
    plat::RegKey key;
    key.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(echo::kClsid) + L"\\LocalServer32");
    key.SetString(L"", program);
  }

  q7test::TempHome home;
  std::filesystem::path m_starts = home / "starts";
  q7test::ScopedEnv m_startsEnv{"Q7TEST_STARTS", m_starts.string()};
  q7test::ScopedEnv m_idleEnv{"Q7TEST_IDLE_MS", "300"};
};

TEST_F(StartOnDemandTest, EightClientsStartOneServerThatEndsAfterTheLastRelease) {
  constexpr int kClients = 8;
  std::atomic<int> holding{0};
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      CComPtr<IDispatch> echo;
      if (com::CreateObjectByName(echo::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                  reinterpret_cast<void**>(&echo)) == S_OK) {
        CComVariant back;
        if (Call(echo, echo::kEcho, {CComVariant(LONG(5))}, &back) == S_OK && back.lVal == 5) ++ok;
      }
      ++holding;
      // Everybody holds an object at once: none of them may let the server end early.
      q7test::WaitUntil([&] { return holding.load() == kClients; });
      echo.Release();
      CoUninitialize();
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(kClients, ok.load());
  const std::vector<int> pids = Starts();
  ASSERT_EQ(1u, pids.size());
  EXPECT_TRUE(q7test::WaitUntil([&] { return ::kill(pids[0], 0) != 0; })) << "the server stayed after the last release";
  // The next activation starts it again.
  CComPtr<IDispatch> again;
  ASSERT_EQ(S_OK, com::CreateObjectByName(echo::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                          reinterpret_cast<void**>(&again)));
  EXPECT_EQ(2u, Starts().size());
}

TEST_F(StartOnDemandTest, AServerThatEndsFirstFailsTheActivationAtOnce) {
  for (const wchar_t* program : {L"/bin/false", L"/nonexistent/q7-server"}) {
    SetServer(program);
    const auto start = std::chrono::steady_clock::now();
    CComPtr<IDispatch> echo;
    EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, com::CreateObjectByName(echo::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                                                reinterpret_cast<void**>(&echo)));
    // Not after the 30 s a starting server is given.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  }
  // A quoted program path is the program.
  SetServer(L"\"" + std::wstring(Q7_COM_ECHO_SERVER, Q7_COM_ECHO_SERVER + std::strlen(Q7_COM_ECHO_SERVER)) + L"\"");
  CComPtr<IDispatch> echo;
  EXPECT_EQ(S_OK, com::CreateObjectByName(echo::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                          reinterpret_cast<void**>(&echo)));
}

}  // namespace
