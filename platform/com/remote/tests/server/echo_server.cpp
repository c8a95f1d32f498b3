// The second process of the calls-between-processes tests: serves the class "Q7Test.Echo" from its
// UI thread until it is told to quit (or killed). Prints "ready" once clients may connect, and
// "blocked" when a call to Block starts waiting. Started on demand ("-Embedding"), it ends once idle
// for Q7TEST_IDLE_MS, and first appends its pid to the file Q7TEST_STARTS names.
#include <cstdio>

#include "platform/com/remote/local_server.h"
#include "platform/com/remote/tests/echo_object.h"
#include "platform/ui/window.h"
#include "tests/on_demand_server.h"

namespace {

using namespace echo;

void OnTick(HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; }

}  // namespace

int main(int argc, char** argv) {
  const bool embedded = q7test::StartedOnDemand(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"Q7TestEchoServer";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, L"Q7TestEchoServer", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  SetTimer(window, 1, 10, &OnTick);

  auto* factory = new com::CComClassFactory(&CreateEcho);
  factory->AddRef();
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(kClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
  if (FAILED(hr)) {
    std::printf("register failed %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  CoResumeClassObjects();
  const int code = q7test::ServeClassObjects(embedded);
  CoRevokeClassObject(cookie);
  g_kept.Release();
  CoUninitialize();
  factory->Release();
  return code;
}
