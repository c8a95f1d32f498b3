// The second process of the type-library tests: serves the test library's calculator class from its
// UI thread until it is killed, and prints "ready" once clients may connect. Its objects answer two
// dual interfaces each, so a typed proxy must reach its own interface's table, not the default one.
#include <cstdio>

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

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto* factory = new com::CComClassFactory(&CreateCalc);
  factory->AddRef();
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(CLSID_TestCalc, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) {
    std::printf("register failed %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const int code = plat::ui::RunMessageLoop();
  CoRevokeClassObject(cookie);
  CoUninitialize();
  factory->Release();
  return code;
}
