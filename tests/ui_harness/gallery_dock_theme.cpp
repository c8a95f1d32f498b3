// q7-ui-harness dock-theme [--screenshot FILE.png] [--dark]: the dock theme on a frame: "Details" docked at
// the left with its close button hot, "Messages" slid out of the right auto-hide bar, "Output" and "Log"
// auto-hidden in the bottom bar (a tab each; the right bar holds Messages' tab), the splitter between the
// docked pane and the view; --dark takes the dark base grey. The bars and the slid-out pane are laid out here
// along the view's right and bottom edges, as the kit's auto-hide manager places them. Prints "caption",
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
#include "platform/dock/autohide_look.h"
#include "platform/dock/dock.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

namespace dock = plat::dock;

// The view: a few lines of text, and the auto-hide bars along its right and bottom edges.
class CBarsView : public CVrnWindowImpl<CBarsView> {
 public:
  std::vector<dock::AutoHideBar> bars;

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
    dock::AutoHidePainter().PaintBars(dc, bars);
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

  // The bars along the view's right and bottom edges; their tabs fitted and placed.
  RECT view{};
  ::GetClientRect(g_view->m_hWnd, &view);
  dock::IAutoHidePainter& painter = dock::AutoHidePainter();
  const int thick = painter.BarThickness();
  dock::AutoHideBar right{dock::kSideRight, RECT{view.right - thick, 0, view.right, view.bottom - thick}, {}};
  dock::AutoHideBar bottom{dock::kSideBottom, RECT{0, view.bottom - thick, view.right - thick, view.bottom}, {}};
  right.tabs.push_back(dock::AutoHideTab{{g_messages->m_hWnd}, 0, {}});
  bottom.tabs.push_back(dock::AutoHideTab{{g_output->m_hWnd}, 0, {}});
  bottom.tabs.push_back(dock::AutoHideTab{{g_log->m_hWnd}, 0, {}});
  for (dock::AutoHideBar* bar : {&right, &bottom}) {
    std::vector<int> lengths;
    for (const auto& tab : bar->tabs) lengths.push_back(painter.TabLength(bar->side, tab));
    const RECT& r = bar->rect;
    dock::PlaceTabs(*bar, dock::FitTabLengths(lengths, dock::IsLeftRightSide(bar->side) ? r.bottom - r.top
                                                                                         : r.right - r.left));
  }
  g_view->bars = {right, bottom};
  ::InvalidateRect(g_view->m_hWnd, nullptr, TRUE);

  // Messages slid out of the right bar over the view: a child of the frame above the view.
  RECT out{view.right - thick - 230, 10, view.right - thick, view.bottom - thick - 10};
  MapWindowPoints(g_view->m_hWnd, frame.m_hWnd, reinterpret_cast<POINT*>(&out), 2);
  HWND slid = g_messages->m_hWnd;
  ::SetWindowLongW(slid, GWL_STYLE, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  ::SetParent(slid, frame.m_hWnd);
  g_messages->SetSlidOut(dock::kSideRight);
  ::SetWindowPos(slid, HWND_TOP, out.left, out.top, out.right - out.left, out.bottom - out.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_FRAMECHANGED);

  // The pointer rests on Details' close button: it is drawn hot.
  const dock::PaneGeometry g = g_details->Geometry();
  RECT w{};
  ::GetWindowRect(g_details->m_hWnd, &w);
  const POINT over{w.left + (g.close.left + g.close.right) / 2, w.top + (g.close.top + g.close.bottom) / 2};
  ::SendMessageW(g_details->m_hWnd, WM_NCMOUSEMOVE, HTCLOSE, MAKELPARAM(over.x, over.y));
  ::UpdateWindow(frame.m_hWnd);

  PrintPane("Details", g_details->m_hWnd);
  PrintPane("Messages", slid);
  PrintRect("bar", "right", g_view->m_hWnd, right.rect);
  PrintRect("bar", "bottom", g_view->m_hWnd, bottom.rect);
  PrintRect("tab", "Messages", g_view->m_hWnd, right.tabs[0].rect);
  PrintRect("tab", "Output", g_view->m_hWnd, bottom.tabs[0].rect);
  PrintRect("tab", "Log", g_view->m_hWnd, bottom.tabs[1].rect);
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
