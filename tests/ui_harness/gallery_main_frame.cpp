// q7-ui-harness main-frame [CONFIG] [--details] [--select NAME] [--live] [--messages] [--screenshot FILE.png]:
// q7's main window as q7
// shows it, without the splash: the server context with the web routes on a free port, the configuration
// CONFIG opened (its page loads from the port; without one the start page shows), the log in the Messages
// panel. --details presses Ctrl+Alt+D (the Details panel docks at the left), --messages clicks the Messages
// tab of the bottom auto-hide bar (the log slides out), both through the layer's input. --select NAME hands
// the name to the page's bridge as the page's SelectItem does; --live clicks the terminal's "Enable Live
// Update" and prints "live" once its observers are connected, then "terminal TEXT" once bytes showed. Prints the frame's
// rectangle, "page loaded" or "page failed" once the page's first load has ended, and the panels' states.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/docking/dock_frame_impl.h"
#include "common/units/units_file.h"
#include "platform/base/unicode.h"
#include "platform/com/bstr.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "server/app/app_services.h"
#include "server/app/units_startup.h"
#include "server/app/web_routes.h"
#include "server/core/context.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
#include "server/net/http_server.h"
#include "server/ui/config_window.h"
#include "server/ui/item_details_view.h"
#include "server/ui/main_frame.h"
#include "server/ui/transport_view.h"
#include "server/ui/ui_bridge.h"
#include "common/ui/controls/checkable_button.h"
#include "server/ui/resources.h"
#include "tests/ui_harness/gallery.h"

namespace {

struct MainFrameScene {
  std::unique_ptr<q7::ui::CMainFrame> frame;
  bool services = false;
  int loaded = -1;  // -1 nothing yet, 0 failed, 1 completed

  ~MainFrameScene() {
    frame.reset();
    if (!services) return;
    q7::CContext::Instance().GetHttpServer().Stop();
    q7::CContext::Release();
    ShutdownAppServices();
    TermUnitsLibrary();
  }
};

// What the queue holds, through the frame's filter first as q7's loop has it, until done or 20 s.
template <class Done>
void Serve(q7::ui::CMainFrame& frame, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < end) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (frame.PreTranslateMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    while (frame.OnIdle()) {
    }
    if (!done()) plat::ui::WaitForInput(10);
  }
}

void PrintRect(const char* what, RECT r) {
  std::printf("%s %ld %ld %ld %ld\n", what, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

int RunMainFrame(int argc, char** argv) {
  std::wstring config;
  bool details = false, messages = false, live = false;
  std::wstring select;
  std::vector<char*> rest{argv[0], argv[1]};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      rest.push_back(argv[i]);
      rest.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--details") == 0) {
      details = true;
    } else if (std::strcmp(argv[i], "--select") == 0 && i + 1 < argc) {
      select = plat::Utf8ToWideString(argv[++i]);
    } else if (std::strcmp(argv[i], "--live") == 0) {
      live = true;
    } else if (std::strcmp(argv[i], "--messages") == 0) {
      messages = true;
    } else if (argv[i][0] != '-' && config.empty()) {
      config = plat::Utf8ToWideString(argv[i]);
    } else {
      return q7test::harness::Usage();
    }
  }
  auto scene = std::make_unique<MainFrameScene>();
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [&]() -> std::vector<HWND> {
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_COOL_CLASSES};
        InitCommonControlsEx(&controls);
        q7::InitialisePipelineComponents();
        RegisterFrameworkControls();
        InitUnitsLibrary();
        if (!InitAppServices() || !LoadUnits()) {
          std::fprintf(stderr, "main-frame: no application services or units\n");
          return {};
        }
        scene->services = true;
        q7::CContext& context = q7::CContext::Instance();
        const auto theme = std::make_shared<std::atomic<q7::EColorTheme>>(q7::eColorThemeLight);
        q7::COutputStream::SetPageResources(q7::GetWebResources());
        q7::RegisterWebRoutes(context.GetHttpServer(), q7::GetWebResources(), theme);
        if (!context.GetHttpServer().Start("::1", 0)) std::fprintf(stderr, "main-frame: no control port\n");
        q7::ui::AddServerUiResources();
        CreateAsyncExecuteWindow();
        q7::ui::CMainFrame::Options options;
        options.httpServer = &context.GetHttpServer();
        options.controlPort = context.GetHttpServer().GetPort();
        options.theme = theme;
        scene->frame = std::make_unique<q7::ui::CMainFrame>(config, options);
        q7::ui::CMainFrame& frame = *scene->frame;
        MainFrameScene* s = scene.get();
        frame.GetConfigWindow()->SetLoadObserver([s](bool ok) {
          if (s->loaded < 0) s->loaded = ok ? 1 : 0;
        });
        if (!frame.CreateFrame()) return {};
        frame.Show(true);
        HWND hwnd = frame.m_hWnd;
        Serve(frame, [&] { return config.empty() || s->loaded >= 0; });
        if (!config.empty()) std::printf("page %s\n", s->loaded == 1 ? "loaded" : s->loaded == 0 ? "failed" : "not loaded");
        if (details) {
          // Ctrl+Alt+D, as the keyboard gives it, to the focused window of the frame.
          ::SetForegroundWindow(hwnd);
          for (UINT vk : {UINT{VK_CONTROL}, UINT{VK_MENU}}) plat::ui::input::KeyEvent(vk, true);
          plat::ui::input::KeyEvent('D', true);
          plat::ui::input::KeyEvent('D', false);
          for (UINT vk : {UINT{VK_MENU}, UINT{VK_CONTROL}}) plat::ui::input::KeyEvent(vk, false);
          Serve(frame, [&] { return frame.GetDetailsPanel()->IsVisible(); });
        }
        if (!select.empty()) {
          // The page names an item by its web id.
          const std::wstring id = plat::Utf8ToWideString(q7::MakeWebId(plat::WideToUtf8String(select)));
          BSTR name = ::SysAllocString(id.c_str());
          frame.GetConfigWindow()->GetBridge()->SelectItem(name);
          ::SysFreeString(name);
          Serve(frame, [&] { return frame.GetDetailsView()->GetItem() != nullptr; });
          std::printf("selected %s\n", plat::WideToUtf8String(frame.GetDetailsView()->GetCaptionText()).c_str());
        }
        if (live) {
          q7::CDefaultTransportView* view = frame.GetDetailsView()->GetDefaultView();
          RECT box{};
          ::GetWindowRect(view->GetLiveUpdate()->GetHwnd(), &box);
          const POINT at{box.left + 6, (box.top + box.bottom) / 2};
          plat::ui::input::MouseMove(at);
          plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, at);
          plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, at);
          Serve(frame, [&] { return view->GetRxObserverId() != 0; });
          std::printf("%s\n", view->GetRxObserverId() != 0 ? "live" : "not live");
          std::fflush(stdout);
          // What a sender sends shows at the next tick of the terminal's timer.
          Serve(frame, [&] { return !view->GetTerminal()->GetText().empty(); });
          std::printf("terminal %s\n", plat::WideToUtf8String(view->GetTerminal()->GetText()).c_str());
        }
        if (messages) {
          auto& bars = frame.GetDockFrameImpl()->AutoHide();
          HWND pane = frame.GetMessagesPanel()->GetHwnd();
          RECT tab = bars.TabRect(pane);
          ::MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&tab), 2);
          const POINT at{(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
          plat::ui::input::MouseMove(at);
          plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, at);
          plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, at);
          Serve(frame, [&] { return ::IsWindowVisible(pane) && !bars.IsSliding(); });
          RECT r{};
          ::GetWindowRect(pane, &r);
          PrintRect("messages", r);
        }
        if (frame.GetDetailsPanel()->IsVisible()) {
          RECT r{};
          ::GetWindowRect(frame.GetDetailsPanel()->GetHwnd(), &r);
          PrintRect("details", r);
        }
        std::fflush(stdout);
        return {hwnd};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("main-frame",
                   "main-frame [CONFIG] [--details] [--select NAME] [--live] [--messages] [--screenshot FILE.png]",
                   RunMainFrame);
