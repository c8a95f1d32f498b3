// The item-data event fired from the source's UI thread into 1 and into 5 sinks, each in a process of
// its own, as a ratio to one remote Invoke of the same event into one of those sinks, in the same run.
// The sinks are forked children that advise on the bench process's sources and serve their UI loops.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "platform/com/class_factory.h"
#include "platform/com/guid_text.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/local_server.h"
#include "platform/registry/registry.h"
#include "platform/ui/window.h"
#include "typelib/q7.h"

namespace {

constexpr int kSinks = 5;
// The classes of the two sources: one that a single sink joins, one that all of them join.
constexpr CLSID kOneSink{0x7d1e2a40, 0x3c55, 0x4b8e, {0x91, 0x0a, 0x5e, 0x6f, 0x20, 0x31, 0x44, 0x01}};
constexpr CLSID kAllSinks{0x7d1e2a40, 0x3c55, 0x4b8e, {0x91, 0x0a, 0x5e, 0x6f, 0x20, 0x31, 0x44, 0x02}};

class CSource : public com::CComObjectRootEx<com::SingleThreadModel>,
                public com::IConnectionPointContainerImpl<CSource>,
                public CVrnQ7ApplicationEventsSource<CSource> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IConnectionPointContainer>(), &com::CastTo<CSource, IConnectionPointContainer>}, {nullptr, nullptr}};
    return e;
  }
  static const com::ConnectionPointEntry* GetConnectionPoints() {
    static const com::ConnectionPointEntry e[] = {
        {&uuidof<_IVrnQ7ApplicationEvents>(), &com::PointOf<CSource, &_IVrnQ7ApplicationEvents::kIID>},
        {nullptr, nullptr}};
    return e;
  }
};

CComPtr<CSource> g_one, g_all;

HRESULT CreateOne(IUnknown*, REFIID riid, void** ppv) { return g_one->QueryInterface(riid, ppv); }
HRESULT CreateAll(IUnknown*, REFIID riid, void** ppv) { return g_all->QueryInterface(riid, ppv); }

class CSink : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<CVrnQ7ApplicationEventsSink> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<_IVrnQ7ApplicationEvents>(), &com::CastTo<CSink, CVrnQ7ApplicationEventsSink>},
        {&uuidof<IDispatch>(), &com::CastTo<CSink, CVrnQ7ApplicationEventsSink>},
        {nullptr, nullptr}};
    return e;
  }
  HRESULT OnConfigChanged() override { return S_OK; }
  HRESULT OnItemDataArrived(BSTR item, BSTR output) override { return item && output ? S_OK : E_INVALIDARG; }
};

bool Join(const CLSID& clsid, IUnknown* sink) {
  CComPtr<IConnectionPointContainer> container;
  if (CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IConnectionPointContainer>(),
                       reinterpret_cast<void**>(&container)) != S_OK)
    return false;
  CComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  return container->FindConnectionPoint(uuidof<_IVrnQ7ApplicationEvents>(), &point) == S_OK &&
         point->Advise(sink, &cookie) == S_OK;
}

// A sink's process: waits for the sources, joins them, and serves until it is killed.
[[noreturn]] void RunSink(int go, bool alsoOne) {
  char c = 0;
  if (::read(go, &c, 1) != 1) ::_exit(1);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IUnknown> sink(static_cast<CVrnQ7ApplicationEventsSink*>(com::CComObject<CSink>::CreateInstance()));
  if (!Join(kAllSinks, sink) || (alsoOne && !Join(kOneSink, sink))) ::_exit(1);
  plat::ui::RunMessageLoop();
  ::_exit(0);
}

CComBSTR g_item(L"Car 7"), g_output(L"Export");

void FireOne(benchmark::State& state) {
  for (auto _ : state) g_one->FireOnItemDataArrived(g_item, g_output);
  if (g_one->Connections().Connected() != 1) state.SkipWithError("a sink was dropped");
}

void FireAll(benchmark::State& state) {
  for (auto _ : state) g_all->FireOnItemDataArrived(g_item, g_output);
  if (g_all->Connections().Connected() != kSinks) state.SkipWithError("a sink was dropped");
}

// The baseline: the same call made once, straight into the single sink's proxy.
void RemoteInvoke(benchmark::State& state) {
  CComPtr<IEnumConnections> connections;
  CONNECTDATA got{};
  if (g_one->ConnectionPoint()->EnumConnections(&connections) != S_OK || connections->Next(1, &got, nullptr) != S_OK) {
    state.SkipWithError("no sink");
    return;
  }
  CComPtr<IUnknown> sink;
  sink.Attach(got.pUnk);
  CComPtr<IDispatch> dispatch;
  if (FAILED(sink.QueryInterface(&dispatch))) {
    state.SkipWithError("no dispatch");
    return;
  }
  for (auto _ : state) {
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = g_output;
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = g_item;
    DISPPARAMS params{args, nullptr, 2, 0};
    if (dispatch->Invoke(_IVrnQ7ApplicationEvents::kDispidOnItemDataArrived, GUID_NULL, 0x0400, DISPATCH_METHOD, &params,
                         nullptr, nullptr, nullptr) != S_OK)
      state.SkipWithError("call failed");
  }
}

BENCHMARK(RemoteInvoke);
BENCHMARK(FireOne);
BENCHMARK(FireAll);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/q7bench-events.XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  ::setenv("VOREN_REGISTRY_DIR", dir, 1);
  {
    plat::RegKey lib;  // the sinks answer late-bound calls while the library is registered
    lib.Create(plat::RegHive::ClassesRoot, kQ7TypeLibKey);
    for (const CLSID* clsid : {&kOneSink, &kAllSinks}) {
      plat::RegKey key;
      key.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(*clsid) + L"\\LocalServer32");
    }
  }
  std::vector<pid_t> sinks;
  std::vector<int> gos;
  for (int i = 0; i < kSinks; ++i) {
    int go[2];
    if (::pipe(go) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) RunSink(go[0], i == 0);
    ::close(go[0]);
    sinks.push_back(pid);
    gos.push_back(go[1]);
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  g_one = com::CComObject<CSource>::CreateInstance();
  g_all = com::CComObject<CSource>::CreateInstance();
  auto* one = new com::CComClassFactory(&CreateOne);
  auto* all = new com::CComClassFactory(&CreateAll);
  one->AddRef();
  all->AddRef();
  DWORD oneCookie = 0, allCookie = 0;
  if (FAILED(CoRegisterClassObject(kOneSink, one, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &oneCookie)) ||
      FAILED(CoRegisterClassObject(kAllSinks, all, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &allCookie)))
    return 1;
  for (int go : gos) {
    (void)!::write(go, "G", 1);
    ::close(go);
  }
  const bool joined = com::remote::WaitServing(
      [] { return g_one->Connections().Connected() == 1 && g_all->Connections().Connected() == kSinks; }, 60000);

  int missing = 1;
  if (joined) {
    q7bench::CCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    missing = q7bench::PrintRatios(collector, "RemoteInvoke",
                                   "\nThe item-data event fired into sinks of other processes, against one remote "
                                   "Invoke of it (%.0f ns):\n",
                                   {{"FireOne", "fired to 1 sink", "reported"}, {"FireAll", "fired to 5 sinks", "reported"}});
  } else {
    std::fprintf(stderr, "the sinks did not join\n");
  }
  for (pid_t pid : sinks) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  CoRevokeClassObject(oneCookie);
  CoRevokeClassObject(allCookie);
  g_one.Release();
  g_all.Release();
  CoUninitialize();
  one->Release();
  all->Release();
  std::filesystem::remove_all(dir);
  benchmark::Shutdown();
  return missing;
}
