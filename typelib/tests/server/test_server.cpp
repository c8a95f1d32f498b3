// The second process of the type-library tests: serves the test library's calculator and event
// source classes from its UI thread until it is killed, and prints "ready" once clients may connect.
// Its calculators answer two dual interfaces each, so a typed proxy must reach its own interface's
// table, not the default one. With "sink" (or "joined", "rival") it is instead a client whose sinks print the events.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/remote/local_server.h"
#include "platform/ui/window.h"
#include "typelib/tests/test_objects.h"

namespace {

using namespace testobjects;

// ITestCalc is the default interface (what IDispatch answers); ITestExtra is reached only as itself.
class CCalcServer : public com::CComObjectRootEx<com::SingleThreadModel>, public CalcMembers, public ExtraMembers {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ITestCalc>(), &com::CastTo<CCalcServer, ITestCalc>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CCalcServer, ITestCalc>},
                                            {&uuidof<ITestExtra>(), &com::CastTo<CCalcServer, ITestExtra>},
                                            {nullptr, nullptr}};
    return e;
  }
  HRESULT FinalConstruct() {
    auto* label = com::CComObject<CItem>::CreateInstance();
    label->m_label = L"served";
    m_label = label;  // what Give hands out
    m_item = m_label.Get();
    return S_OK;
  }

 private:
  CComPtr<ITestItem> m_label;
};

HRESULT CreateCalc(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateObject<CCalcServer, com::Aggregation::kRefused>(outer, riid, ppv);
}

// The source of events: one object for every client, so the sinks of several clients share its
// connection point.
class CSourceServer : public com::CComObjectRootEx<com::SingleThreadModel>,
                      public com::IDispatchImpl<ITestSource>,
                      public com::IConnectionPointContainerImpl<CSourceServer>,
                      public CTestEventsSource<CSourceServer> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<ITestSource>(), &com::CastTo<CSourceServer, ITestSource>},
        {&uuidof<IDispatch>(), &com::CastTo<CSourceServer, ITestSource>},
        {&uuidof<IConnectionPointContainer>(), &com::CastTo<CSourceServer, IConnectionPointContainer>},
        {nullptr, nullptr}};
    return e;
  }
  static const com::ConnectionPointEntry* GetConnectionPoints() {
    static const com::ConnectionPointEntry e[] = {
        {&uuidof<_ITestEvents>(), &com::PointOf<CSourceServer, &_ITestEvents::kIID>}, {nullptr, nullptr}};
    return e;
  }

  HRESULT FirePing() override { return CTestEventsSource::FireOnPing(); }
  // The cookie and result of each sink whose call failed, "<cookie>:<hresult in hex>" apart by spaces.
  HRESULT FirePair(BSTR first, BSTR second, BSTR* failures) override {
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = first;
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = second;
    std::vector<std::pair<DWORD, HRESULT>> failed;
    CComPtr<IUnknown> keep(static_cast<ITestSource*>(this));
    Connections().FireEvent(_ITestEvents::kDispidOnPair, args, 2, &failed);
    std::wstring text;
    for (const auto& [cookie, hr] : failed) {
      wchar_t one[32];
      std::swprintf(one, 32, L"%s%u:%08X", text.empty() ? L"" : L" ", unsigned(cookie), unsigned(hr));
      text += one;
    }
    return CComBSTR(text).CopyTo(failures);
  }
  HRESULT get_Sinks(LONG* count) override {
    *count = static_cast<LONG>(Connections().Connected());
    return S_OK;
  }
  // An event connection the source makes itself, for the caller: not through the caller's Advise.
  HRESULT Join(IUnknown* sink, LONG* cookie) override {
    DWORD made = 0;
    const HRESULT hr = ConnectionPoint()->Advise(sink, &made);
    *cookie = static_cast<LONG>(made);
    if (SUCCEEDED(hr)) m_joined = sink;
    return hr;
  }
  // Hands one client's sink to another.
  HRESULT get_Joined(IUnknown** sink) override {
    *sink = m_joined.Get();
    if (*sink) (*sink)->AddRef();
    return S_OK;
  }

 private:
  CComPtr<IUnknown> m_joined;
};

CComPtr<IUnknown> g_source;

HRESULT CreateSource(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return g_source->QueryInterface(riid, ppv);
}

// A client of the source in its own process: "sink" advises one sink, prints "advised <cookie>",
// then a line per event it receives, until it is killed.
class CPrintingSink : public com::CComObjectRootEx<com::SingleThreadModel>,
                      public com::IDispatchImpl<CTestEventsSink> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<_ITestEvents>(), &com::CastTo<CPrintingSink, CTestEventsSink>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CPrintingSink, CTestEventsSink>},
                                            {nullptr, nullptr}};
    return e;
  }
  HRESULT OnPing() override {
    std::printf("ping\n");
    std::fflush(stdout);
    return S_OK;
  }
  HRESULT OnPair(BSTR first, BSTR second) override {
    ++m_calls;
    if (m_numbered)
      std::printf("pair %ls %ls %u\n", BstrView(first).data(), BstrView(second).data(), m_calls);
    else
      std::printf("pair %ls %ls\n", BstrView(first).data(), BstrView(second).data());
    std::fflush(stdout);
    return S_OK;
  }
  bool m_numbered = false;  // each pair line ends with the count of calls so far
  unsigned m_calls = 0;
};

// The source's connection point and one printing sink advised to it (cookie).
HRESULT ConnectSink(CComPtr<IConnectionPoint>& point, CComPtr<CPrintingSink>& sink, DWORD& cookie) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IConnectionPointContainer> container;
  HRESULT hr = CoCreateInstance(CLSID_TestSource, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IConnectionPointContainer>(),
                                reinterpret_cast<void**>(&container));
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(uuidof<_ITestEvents>(), &point);
  sink = com::CComObject<CPrintingSink>::CreateInstance();
  if (SUCCEEDED(hr)) hr = point->Advise(static_cast<CTestEventsSink*>(sink.Get()), &cookie);
  if (FAILED(hr)) {
    std::printf("advise failed %08x\n", static_cast<unsigned>(hr));
  } else {
    std::printf("advised %u\n", static_cast<unsigned>(cookie));
  }
  std::fflush(stdout);
  return hr;
}

int RunSink() {
  CComPtr<IConnectionPoint> point;
  CComPtr<CPrintingSink> sink;
  DWORD cookie = 0;
  if (FAILED(ConnectSink(point, sink, cookie))) return 1;
  return plat::ui::RunMessageLoop();
}

// "joined": advises one sink itself and has the source join another, prints "joined <cookie> <cookie>",
// then a line per event either receives, until it is killed.
int RunJoined() {
  CComPtr<IConnectionPoint> point;
  CComPtr<CPrintingSink> sink;
  DWORD cookie = 0;
  if (FAILED(ConnectSink(point, sink, cookie))) return 1;
  CComPtr<IConnectionPointContainer> container;
  CComPtr<ITestSource> source;
  HRESULT hr = point->GetConnectionPointContainer(&container);
  if (SUCCEEDED(hr)) hr = container->QueryInterface(uuidof<ITestSource>(), reinterpret_cast<void**>(&source));
  CComPtr<CPrintingSink> joined(com::CComObject<CPrintingSink>::CreateInstance());
  LONG joinedCookie = 0;
  if (SUCCEEDED(hr)) hr = source->Join(static_cast<CTestEventsSink*>(joined.Get()), &joinedCookie);
  if (FAILED(hr)) {
    std::printf("join failed %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("joined %u %ld\n", static_cast<unsigned>(cookie), static_cast<long>(joinedCookie));
  std::fflush(stdout);
  return plat::ui::RunMessageLoop();
}

// "rival COOKIE": a client that tries to end another client's connection (COOKIE), advises until the
// source refuses, ends one of its own and advises again; prints what each step answers, then "done",
// then a numbered line per call its sink gets.
int RunRival(DWORD theirs) {
  CComPtr<IConnectionPoint> point;
  CComPtr<CPrintingSink> sink;
  DWORD cookie = 0;
  if (FAILED(ConnectSink(point, sink, cookie))) return 1;
  sink->m_numbered = true;
  IUnknown* unknown = static_cast<CTestEventsSink*>(sink.Get());
  std::printf("unadvise %u %08x\n", static_cast<unsigned>(theirs), static_cast<unsigned>(point->Unadvise(theirs)));
  unsigned held = 1;
  for (;;) {
    DWORD next = 0;
    const HRESULT hr = point->Advise(unknown, &next);
    if (FAILED(hr) || held > 100000) {
      std::printf("refused after %u: %08x cookie %u\n", held, static_cast<unsigned>(hr), static_cast<unsigned>(next));
      break;
    }
    ++held;
    cookie = next;
  }
  const HRESULT ended = point->Unadvise(cookie);
  DWORD again = 0;
  const HRESULT advised = point->Advise(unknown, &again);
  std::printf("again %08x %08x\ndone\n", static_cast<unsigned>(ended), static_cast<unsigned>(advised));
  std::fflush(stdout);
  return plat::ui::RunMessageLoop();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "sink") == 0) return RunSink();
  if (argc == 2 && std::strcmp(argv[1], "joined") == 0) return RunJoined();
  if (argc == 3 && std::strcmp(argv[1], "rival") == 0) return RunRival(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  g_source = static_cast<ITestSource*>(com::CComObject<CSourceServer>::CreateInstance());
  auto* factory = new com::CComClassFactory(&CreateCalc);
  factory->AddRef();
  auto* sources = new com::CComClassFactory(&CreateSource);
  sources->AddRef();
  DWORD cookie = 0, sourceCookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_TestCalc, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (SUCCEEDED(hr))
    hr = CoRegisterClassObject(CLSID_TestSource, sources, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &sourceCookie);
  if (FAILED(hr)) {
    std::printf("register failed %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const int code = plat::ui::RunMessageLoop();
  CoRevokeClassObject(sourceCookie);
  CoRevokeClassObject(cookie);
  g_source.Release();
  CoUninitialize();
  sources->Release();
  factory->Release();
  return code;
}
