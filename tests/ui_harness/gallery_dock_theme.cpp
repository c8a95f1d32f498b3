// q7-ui-harness dock-theme [--screenshot FILE.png] [--dark]: the dock theme on a frame: "Details" docked at
// the left with its close button hot, "Messages" pinned to the right auto-hide bar and slid out of it,
// "Output" and "Log" pinned to the bottom bar (a tab each), the splitter between the docked pane and the
// view; --dark takes the dark base grey. Prints "caption",
// "close", "pin" and "pane" lines for the panes, "bar SIDE" and "tab NAME" lines, screen coordinates, and
// "hidden NAME" when a pane hides.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/status_bar.h"
#include "common/ui/docking/dock_frame.h"
#include "common/ui/docking/dock_theme.h"
#include "common/ui/docking/dock_window_impl.h"
#include "platform/comctl/commctrl.h"
#include "platform/dock/frame.h"
#include "platform/dock/dock.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

namespace dock = plat::dock;

// The view: a few lines of text.
class CBarsView : public CVrnWindowImpl<CBarsView> {
 public:
  BEGIN_MSG_MAP(CBarsView)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    CHAIN_MSG_MAP(CVrnWindowImpl<CBarsView>)
  END_MSG_MAP()

 private:
  LRESULT OnErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    HBRUSH back = CreateSolidBrush(RGB(250, 250, 240));
    FillRect(dc, &r, back);
    DeleteObject(back);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    const wchar_t* lines[] = {L"Car 7  lap 12  1:31.482", L"Speed 287 km/h", L"Oil 118 C"};
    int y = 6;
    for (const wchar_t* line : lines) {
      TextOutW(dc, 8, y, line, static_cast<int>(std::wcslen(line)));
      y += 17;
    }
    SelectObject(dc, old);
    EndPaint(m_hWnd, &ps);
    return 0;
  }
};

// A pane that says when it hides ("hidden NAME").
class CThemePane : public CVrnDockWindowImpl, public IVrnDockWindowReports {
 public:
  explicit CThemePane(std::string name) : CVrnDockWindowImpl(this), m_name(std::move(name)) {}
  void OnDockWindowHidden() override {
    std::printf("hidden %s\n", m_name.c_str());
    std::fflush(stdout);
  }
  void OnDockWindowShown() override {}
  void OnDockWindowPinned() override {}
  void OnDockWindowFloatRectChanged() override {}
  void OnDockWindowDockedChanged(bool) override {}
  void OnDockWindowStateChanged() override {}

 private:
  std::string m_name;
};

std::unique_ptr<CVrnAppDockFrame> g_frame;
std::unique_ptr<CBarsView> g_view;
std::unique_ptr<CThemePane> g_details, g_messages, g_output, g_log;

void PrintRect(const char* what, const char* name, HWND hwnd, RECT r) {
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  std::printf("%s %s %ld %ld %ld %ld\n", what, name, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

// A pane's parts from its window corner, on the screen.
void PrintPane(const char* name, HWND hwnd) {
  RECT w{};
  ::GetWindowRect(hwnd, &w);
  std::printf("pane %s %ld %ld %ld %ld\n", name, static_cast<long>(w.left), static_cast<long>(w.top),
              static_cast<long>(w.right), static_cast<long>(w.bottom));
  const dock::PaneGeometry g = dock::CDockPane::FromWindow(hwnd)->Geometry();
  for (const auto& [what, r] : {std::pair{"caption", g.caption}, std::pair{"close", g.close}, std::pair{"pin", g.pin}})
    std::printf("%s %s %ld %ld %ld %ld\n", what, name, static_cast<long>(w.left + r.left),
                static_cast<long>(w.top + r.top), static_cast<long>(w.left + r.right),
                static_cast<long>(w.top + r.bottom));
}

std::vector<HWND> ShowTheme(bool dark) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
  InitCommonControlsEx(&init);
  SetDockTheme(dark ? 0xA4A4A4 : 0xF8F8F8);
  g_frame = std::make_unique<CVrnAppDockFrame>();
  CVrnAppDockFrame& frame = *g_frame;
  frame.SetText(L"Q7 dock theme");
  auto* rebar = new CVrnReBar();
  frame.SetReBar(rebar);
  auto* status = new CVrnStatusBar();
  frame.SetStatusBar(status);
  g_view = std::make_unique<CBarsView>();
  frame.SetClientView(g_view.get());
  frame.Create(nullptr);
  GetAppContext()->SetMainWnd(frame.m_hWnd);
  ::SetWindowPos(frame.m_hWnd, nullptr, 40, 40, 760, 480, SWP_NOZORDER | SWP_NOACTIVATE);
  status->GetPane("info")->SetWeight(1);

  auto make = [](std::unique_ptr<CThemePane>& pane, const wchar_t* title) {
    pane = std::make_unique<CThemePane>(std::string(title, title + std::wcslen(title)));
    pane->Create(nullptr, nullptr, title);
    ::ShowWindow(pane->m_hWnd, SW_HIDE);  // auto-hidden until shown
  };
  make(g_details, L"Details");
  make(g_messages, L"Messages");
  make(g_output, L"Output");
  make(g_log, L"Log");
  g_frame->GetDockFrameImpl()->Dock(dock::DockRequest{g_details->m_hWnd, frame.m_hWnd, dock::kDockRequestKind,
                                                      dock::kSideLeft, 0, 0.5f, 190, 150});
  frame.ShowFrame(SW_SHOWNORMAL);
  frame.RecalcLayout();
  status->GetPane("info")->SetText(dark ? L"Dark theme" : L"Light theme");

  // Messages pinned to the right bar and slid out of it (the slide runs to its end before the picture), Output
  // and Log waiting in the bottom bar.
  dock::CDockingFrame& kit = *frame.GetDockFrameImpl();
  kit.PinPane(g_messages->m_hWnd, dock::kSideRight, 230);
  kit.PinPane(g_output->m_hWnd, dock::kSideBottom, 150);
  kit.PinPane(g_log->m_hWnd, dock::kSideBottom, 150);
  frame.RecalcLayout();
  dock::CAutoHideManager& bars = kit.AutoHide();
  bars.SlideOut(g_messages->m_hWnd);
  // The picture is of the pane slid out: the check that slides it back once the pointer is elsewhere (as
  // it is in this scene) is stopped, or a picture taken late on a loaded machine finds the pane gone.
  ::KillTimer(kit.FrameWindow(), dock::CAutoHideManager::kHideTimer);
  for (int i = 0; i < 100 && bars.IsSliding(); ++i) plat::ui::PumpFor(10);
  const HWND slid = g_messages->m_hWnd;

  // The pointer rests on Details' close button: it is drawn hot.
  const dock::PaneGeometry g = g_details->Geometry();
  RECT w{};
  ::GetWindowRect(g_details->m_hWnd, &w);
  const POINT over{w.left + (g.close.left + g.close.right) / 2, w.top + (g.close.top + g.close.bottom) / 2};
  ::SendMessageW(g_details->m_hWnd, WM_NCMOUSEMOVE, HTCLOSE, MAKELPARAM(over.x, over.y));
  ::UpdateWindow(frame.m_hWnd);

  PrintPane("Details", g_details->m_hWnd);
  PrintPane("Messages", slid);
  PrintRect("bar", "right", frame.m_hWnd, bars.BarRect(dock::kSideRight));
  PrintRect("bar", "bottom", frame.m_hWnd, bars.BarRect(dock::kSideBottom));
  PrintRect("tab", "Messages", frame.m_hWnd, bars.TabRect(g_messages->m_hWnd));
  PrintRect("tab", "Output", frame.m_hWnd, bars.TabRect(g_output->m_hWnd));
  PrintRect("tab", "Log", frame.m_hWnd, bars.TabRect(g_log->m_hWnd));
  std::fflush(stdout);
  return {frame.m_hWnd};
}

void Cleanup() {
  GetAppContext()->SetMainWnd(nullptr);
  ReleaseCapture();
  if (g_frame && g_frame->m_hWnd) ::DestroyWindow(g_frame->m_hWnd);
  for (auto* pane : {&g_details, &g_messages, &g_output, &g_log}) {
    if (*pane && (*pane)->m_hWnd && ::IsWindow((*pane)->m_hWnd)) ::DestroyWindow((*pane)->m_hWnd);
    pane->reset();
  }
  g_frame.reset();
  g_view.reset();
}

int RunTheme(int argc, char** argv) {
  bool dark = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0) dark = true;
    else rest.push_back(argv[i]);
  }
  return q7test::harness::ShowGallery(static_cast<int>(rest.size()), rest.data(), [dark] { return ShowTheme(dark); },
                                      Cleanup);
}

}  // namespace

Q7_HARNESS_GALLERY("dock-theme", "dock-theme [--screenshot FILE.png] [--dark]", RunTheme);
