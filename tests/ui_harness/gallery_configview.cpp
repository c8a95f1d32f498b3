// q7-ui-harness configview --port PORT [--screenshot FILE.png]: the configuration window alone over a
// frame double, opened on "/q7_server.htm" of [::1]:PORT (a running q7's page). Prints each call the
// page makes through the bridge ("HeartBeat", "ShowEditDlg <item>" ...), each load that ends ("page
// loaded URL", "page failed URL") and each reload the window starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/app/async_execute.h"
#include "common/ui/core/register_controls.h"
#include "platform/base/unicode.h"
#include "platform/ui/window.h"
#include "server/ui/config_window.h"
#include "server/ui/resources.h"
#include "tests/ui_harness/gallery.h"

namespace {

// Opens the configuration window on a local server's page and logs its activity to stdout, a
// flushed line at a time. RunConfigView keeps --port for itself and passes the other arguments to
// ShowGallery, whose callbacks create and drop the window. The lines come from the frame's
// overrides, from the window's navigation and load callbacks, and from a timer that polls the
// heartbeat. All of them share one static Scene, whose port must be set before the window is made.
void Say(const std::wstring& line) {
  std::printf("%s\n", plat::WideToUtf8String(line).c_str());
  std::fflush(stdout);
}

// Prints what reaches the frame.
struct PrintingFrame final : q7::ui::IConfigViewFrame {
  std::uint16_t port = 0;
  std::uint16_t GetControlPort() override { return port; }
  void ShowAddItemDlg() override { Say(L"ShowAddItemDlg"); }
  void ShowEditDlg(const std::wstring& item) override { Say(L"ShowEditDlg " + item); }
  void ShowEditInputDlg(const std::wstring& item) override { Say(L"ShowEditInputDlg " + item); }
  void ShowEditOutputDlg(const std::wstring& item, const std::wstring& output) override {
    Say(L"ShowEditOutputDlg " + item + L" " + output);
  }
  void SelectItem(const std::wstring& item) override { Say(L"SelectItem " + item); }
};

// The window is declared after the frame it points to, so it is destroyed first.
struct Scene {
  PrintingFrame frame;
  std::unique_ptr<q7::ui::CConfigWindow> window;
  std::uint32_t lastBeat = 0;
  bool seenBeat = false;
  // Stays silent for a navigation already cancelled or leading anywhere but the window's own page.
  void Before(CVrnHTML::CNavigateArgs* a) {
    if (!a->Cancel && a->Url == window->GetPageUrl()) Say(L"load " + a->Url);
  }
};

constexpr UINT_PTR kBeatWatch = 1;

int RunConfigView(int argc, char** argv) {
  // Static because the timer callback is a plain function pointer: its lambda can capture nothing
  // and reaches the scene only this way.
  static Scene scene;
  // Starts with the program and scene names, so ShowGallery sees its usual layout with --port and
  // its value left out.
  std::vector<char*> rest{argv[0], argv[1]};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      scene.frame.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      rest.push_back(argv[i]);
      rest.push_back(argv[++i]);
    } else {
      return q7test::harness::Usage();
    }
  }
  // Zero stands for no port, which covers both a missing option and text that atoi can't read as a
  // number.
  if (!scene.frame.port) return q7test::harness::Usage();
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [&]() -> std::vector<HWND> {
        RegisterFrameworkControls();
        q7::ui::AddServerUiResources();
        CreateAsyncExecuteWindow();
        scene.window = std::make_unique<q7::ui::CConfigWindow>(&scene.frame);
        q7::ui::CConfigWindow& window = *scene.window;
        window.SetStyle(WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
        window.GetView()->OnBeforeNavigate.Add(
            new vrn::CEventHandlerImplT<Scene, CVrnHTML::CNavigateArgs>(&scene, &Scene::Before));
        // Set before Create and Refresh, so that the first load is reported too.
        window.SetLoadObserver([&window](bool ok) { Say(std::wstring(ok ? L"page loaded " : L"page failed ") + window.GetPageUrl()); });
        if (!window.Create(nullptr)) return {};
        window.SetText(L"Configuration view");
        window.SetWindowRect(RECT{30, 30, 830, 630});
        // The bridge's heart beats, as the window records them.
        ::SetTimer(window.GetHwnd(), kBeatWatch, 50, [](HWND, UINT, UINT_PTR, DWORD) {
          // A beat shows only as a changed value: readings of 0, 500, 500, 700 print two lines,
          // and several beats within one 50 ms tick print one.
          const std::uint32_t beat = scene.window->GetLastHeartBeat();
          if (beat != scene.lastBeat || (beat != 0 && !scene.seenBeat)) Say(L"HeartBeat");
          scene.seenBeat = scene.seenBeat || beat != 0;
          scene.lastBeat = beat;
        });
        window.Refresh();
        return {window.GetHwnd()};
      },
      [&] { scene.window.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("configview", "configview --port PORT [--screenshot FILE.png]", RunConfigView);
