// q7-ui-harness dock (or docking) [--screenshot FILE.png]: a dock frame with a rebar, a status bar, a "Details" pane docked
// at the left (200 wide), a "Messages" pane docked at the bottom (150 high), both with their captions, the
// splitter bars and a view in the middle. Prints each pane's, caption's and the view's rectangle on the screen, and each pane's place whenever it docks.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/status_bar.h"
#include "common/ui/docking/dock_frame.h"
#include "common/ui/docking/dock_window_impl.h"
#include "platform/comctl/commctrl.h"
#include "platform/dock/dock.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

// Lines of text on a background: the band's menu row, the view and the panes' contents.
class CTextPanel : public CVrnWindowImpl<CTextPanel> {
 public:
  CTextPanel(std::vector<std::wstring> lines, COLORREF back, int cx, int cy) : m_lines(std::move(lines)), m_back(back) {
    SetPreferredWidth(cx);
    SetPreferredHeight(cy);
    ResetMeasure();
  }
  void ResetMeasure() override { m_measured = SIZE{m_preferredWidth, m_preferredHeight}; }

  BEGIN_MSG_MAP(CTextPanel)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    CHAIN_MSG_MAP(CVrnWindowImpl<CTextPanel>)
  END_MSG_MAP()

 private:
  LRESULT OnErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    HBRUSH back = CreateSolidBrush(m_back);
    FillRect(dc, &r, back);
    DeleteObject(back);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int y = 4;
    for (const std::wstring& line : m_lines) {
      RECT cell{6, y, r.right - 4, y + 16};
      DrawTextW(dc, line.c_str(), -1, &cell, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT | DT_END_ELLIPSIS);
      y += 17;
    }
    SelectObject(dc, old);
    EndPaint(m_hWnd, &ps);
    return 0;
  }

  std::vector<std::wstring> m_lines;
  COLORREF m_back;
};

// A pane that keeps its one child over its client area and prints where it lands each time it docks
// ("docked NAME SIDE left top right bottom", screen coordinates).
class CGalleryPane : public CVrnDockWindowImpl, public IVrnDockWindowReports {
 public:
  explicit CGalleryPane(const char* name) : CVrnDockWindowImpl(this), m_name(name) {}
  CTextPanel* content = nullptr;

  void OnDockWindowHidden() override {}
  void OnDockWindowShown() override {}
  void OnDockWindowPinned() override {}
  void OnDockWindowFloatRectChanged() override {}
  void OnDockWindowStateChanged() override {}
  void OnDockWindowDockedChanged(bool docked) override {
    if (!docked) return;
    RECT r{};
    ::GetWindowRect(m_hWnd, &r);
    std::printf("docked %s %d %ld %ld %ld %ld\n", m_name, GetDockInfo().side, static_cast<long>(r.left),
                static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom));
    std::fflush(stdout);
  }

  BEGIN_MSG_MAP(CGalleryPane)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(CVrnDockWindowImpl)
  END_MSG_MAP()

 private:
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    if (content && content->m_hWnd) ::SetWindowPos(content->m_hWnd, nullptr, 0, 0, r.right, r.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
    handled = FALSE;
    return 0;
  }
  const char* m_name;
};

std::unique_ptr<CVrnAppDockFrame> g_frame;
std::unique_ptr<CTextPanel> g_menu, g_view, g_details, g_messages;
std::unique_ptr<CGalleryPane> g_left, g_bottom;

void Print(const char* what, const char* name, HWND hwnd, bool caption) {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  if (caption) {
    const plat::dock::PaneGeometry g = plat::dock::CDockPane::FromWindow(hwnd)->Geometry();
    r = RECT{r.left + g.caption.left, r.top + g.caption.top, r.left + g.caption.right, r.top + g.caption.bottom};
  }
  std::printf("%s %s %ld %ld %ld %ld\n", what, name, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

void MakePane(CGalleryPane& pane, std::unique_ptr<CTextPanel>& content, const wchar_t* title,
              std::vector<std::wstring> lines, int side, int width, int height) {
  pane.Create(nullptr, nullptr, title);
  content = std::make_unique<CTextPanel>(std::move(lines), GetSysColor(COLOR_WINDOW), 10, 10);
  content->Create(pane.m_hWnd);
  pane.content = content.get();
  plat::dock::DockRequest request{pane.m_hWnd, g_frame->m_hWnd, plat::dock::kDockRequestKind, side, 0, 0.5f,
                                  width, height};
  g_frame->GetDockFrameImpl()->Dock(request);
}

std::vector<HWND> ShowDocking() {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
  InitCommonControlsEx(&init);
  g_frame = std::make_unique<CVrnAppDockFrame>();
  CVrnAppDockFrame& frame = *g_frame;
  frame.SetText(L"Q7 docking");
  auto* rebar = new CVrnReBar();
  rebar->SetStyle(rebar->GetStyle() | RBS_VARHEIGHT);
  frame.SetReBar(rebar);
  auto* status = new CVrnStatusBar();
  frame.SetStatusBar(status);
  g_view = std::make_unique<CTextPanel>(
      std::vector<std::wstring>{L"Car 7  lap 12  1:31.482", L"Speed 287 km/h", L"Oil 118 C", L"Fuel 41.2 l"},
      RGB(250, 250, 240), 200, 120);
  frame.SetClientView(g_view.get());
  frame.Create(nullptr);
  GetAppContext()->SetMainWnd(frame.m_hWnd);
  ::SetWindowPos(frame.m_hWnd, nullptr, 40, 40, 800, 560, SWP_NOZORDER | SWP_NOACTIVATE);

  g_menu = std::make_unique<CTextPanel>(std::vector<std::wstring>{L"File   Edit   View   Server   Help"},
                                        GetSysColor(COLOR_BTNFACE), 260, 22);
  rebar->GetBand("mainmenu")->SetChild(g_menu.get());
  IVrnStatusBarPane* info = status->GetPane("info");
  info->SetWidth(200);
  info->SetWeight(1);

  g_left = std::make_unique<CGalleryPane>("Details");
  g_bottom = std::make_unique<CGalleryPane>("Messages");
  MakePane(*g_left, g_details, L"Details",
           {L"Server  q7-pit", L"Port  5500", L"Inputs  3", L"Outputs  2"}, plat::dock::kSideLeft, 200, 150);
  MakePane(*g_bottom, g_messages, L"Messages",
           {L"10:31:02  Car 7 connected on UDP 5500", L"10:31:05  Recording started", L"10:32:40  Link restored"},
           plat::dock::kSideBottom, 200, 150);
  frame.ShowFrame(SW_SHOWNORMAL);
  frame.RecalcLayout();
  info->SetText(L"Car 7: 1,204 packets/s");

  Print("pane", "Details", g_left->m_hWnd, false);
  Print("caption", "Details", g_left->m_hWnd, true);
  Print("pane", "Messages", g_bottom->m_hWnd, false);
  Print("caption", "Messages", g_bottom->m_hWnd, true);
  Print("view", "view", g_view->m_hWnd, false);
  std::fflush(stdout);
  return {frame.m_hWnd};
}

void Cleanup() {
  GetAppContext()->SetMainWnd(nullptr);
  if (g_frame && g_frame->m_hWnd) ::DestroyWindow(g_frame->m_hWnd);
  g_left.reset();
  g_bottom.reset();
  g_frame.reset();
  g_menu.reset();
  g_view.reset();
  g_details.reset();
  g_messages.reset();
}

int RunDocking(int argc, char** argv) { return q7test::harness::ShowGallery(argc, argv, ShowDocking, Cleanup); }

}  // namespace

Q7_HARNESS_GALLERY("dock", "dock [--screenshot FILE.png]", RunDocking);
Q7_HARNESS_GALLERY("docking", "docking [--screenshot FILE.png]   (the same as dock)", RunDocking);
