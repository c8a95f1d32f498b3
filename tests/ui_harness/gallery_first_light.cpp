// q7-ui-harness first_light [CONFIG] [--screenshot FILE.png]: q7's start-up frame as q7 shows it, without
// the splash: the server context with the web routes on a free port, the configuration CONFIG opened (the
// page loads from the port; without one only the log shows), the log window fed by the log manager. Prints
// the frame's rectangle and, once the page's first load has ended, "page loaded" or "page failed".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/app/log_mgr.h"
#include "common/ui/core/register_controls.h"
#include "common/units/units_file.h"
#include "platform/base/unicode.h"
#include "platform/ui/window.h"
#include "server/app/app_services.h"
#include "server/app/units_startup.h"
#include "server/app/web_routes.h"
#include "server/core/context.h"
#include "server/core/output_stream.h"
#include "server/net/http_server.h"
#include "server/ui/resources.h"
#include "server/ui/startup_frame.h"
#include "tests/ui_harness/gallery.h"

namespace {

struct FirstLight {
  std::unique_ptr<q7::ui::CStartupFrame> frame;
  bool services = false;
  // Holds the outcome of the first load; the observer leaves it alone once it is no longer -1.
  int loaded = -1;  // -1 nothing yet, 0 failed, 1 completed

  ~FirstLight() {
    // The frame goes first because its options hold a pointer to the context's HTTP server, which
    // is stopped and released below.
    frame.reset();
    if (!services) return;
    // The server is reached through the context, so it has to be stopped before the context is
    // released.
    q7::CContext::Instance().GetHttpServer().Stop();
    q7::CContext::Release();
    ShutdownAppServices();
    TermUnitsLibrary();
  }
};

int RunFirstLight(int argc, char** argv) {
  std::wstring config;
  // The program name and the command stay in front, so ShowGallery sees the usual arguments
  // without CONFIG.
  std::vector<char*> rest{argv[0], argv[1]};
  for (int i = 2; i < argc; ++i) {
    // A --screenshot with no file after it fails this test and, as it starts with a dash, the next
    // one too, so it ends in the usage text, as does a second CONFIG.
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      rest.push_back(argv[i]);
      rest.push_back(argv[++i]);
    } else if (argv[i][0] != '-' && config.empty()) {
      config = plat::Utf8ToWideString(argv[i]);
    } else {
      return q7test::harness::Usage();
    }
  }
  auto scene = std::make_unique<FirstLight>();
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [&]() -> std::vector<HWND> {
        q7::InitialisePipelineComponents();
        RegisterFrameworkControls();
        InitUnitsLibrary();
        // LoadUnits runs only if the services came up; if either fails, an empty window list is
        // returned and services stays false.
        if (!InitAppServices() || !LoadUnits()) {
          std::fprintf(stderr, "first_light: no application services or units\n");
          return {};
        }
        scene->services = true;
        q7::CContext& context = q7::CContext::Instance();
        const auto theme = std::make_shared<std::atomic<q7::EColorTheme>>(q7::eColorThemeLight);
        q7::COutputStream::SetPageResources(q7::GetWebResources());
        // The page resources and routes are in place before the server starts, so that even the
        // first request finds them.
        q7::RegisterWebRoutes(context.GetHttpServer(), q7::GetWebResources(), theme);
        // Port 0 lets the system pick a free port, and ::1 keeps the server on the local machine.
        // A failure is reported but the frame is still shown.
        if (!context.GetHttpServer().Start("::1", 0)) std::fprintf(stderr, "first_light: no control port\n");
        q7::ui::AddServerUiResources();
        q7::ui::CStartupFrame::Options options;
        options.httpServer = &context.GetHttpServer();
        // The port is known only after Start, so it must not be read any earlier.
        options.controlPort = context.GetHttpServer().GetPort();
        CreateAsyncExecuteWindow();
        scene->frame = std::make_unique<q7::ui::CStartupFrame>(options);
        q7::ui::CStartupFrame& frame = *scene->frame;
        if (!frame.Create()) return {};
        ::SetWindowPos(frame.GetHwnd(), nullptr, 20, 20, 900, 640, SWP_NOZORDER);
        // The observer keeps this plain pointer, which stays valid because the scene owns the
        // frame and resets it first in its destructor.
        FirstLight* s = scene.get();
        // Set before OpenConfig, so that a load which ends quickly is not missed.
        frame.GetConfigWindow()->SetLoadObserver([s](bool ok) {
          if (s->loaded < 0) s->loaded = ok ? 1 : 0;
        });
        if (!config.empty()) frame.OpenConfig(config);
        frame.Show(true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Messages must be pumped while waiting, or the window could not react. The wait ends with
        // the first load result or after 20 seconds, and is skipped when no CONFIG was given.
        while (!config.empty() && s->loaded < 0 && std::chrono::steady_clock::now() < end) {
          plat::ui::WaitForInput(10);
          plat::ui::PumpMessages();
        }
        // A value still at -1 means the time ran out, which prints "not loaded" rather than
        // "failed".
        if (!config.empty()) std::printf("page %s\n", s->loaded == 1 ? "loaded" : s->loaded == 0 ? "failed" : "not loaded");
        std::fflush(stdout);
        return {frame.GetHwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("first_light", "first_light [CONFIG] [--screenshot FILE.png]", RunFirstLight);
