// The second process of the calls-between-processes tests: serves the class "Q7Test.Echo" from its
// UI thread until it is told to quit (or killed). Prints "ready" once clients may connect, and
// "blocked" when a call to Block starts waiting.
#include <cstdio>

#include "platform/com/remote/local_server.h"
#include "platform/com/remote/tests/echo_object.h"
#include "platform/ui/window.h"

namespace {

using namespace echo;

void OnTick(HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; }

}  // namespace

int main() {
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
  std::printf("ready\n");
  std::fflush(stdout);
  const int code = plat::ui::RunMessageLoop();
  CoRevokeClassObject(cookie);
  g_kept.Release();
  CoUninitialize();
  factory->Release();
  return code;
}
