// q7-ui-harness dock (or docking) [--screenshot FILE.png] [--state docked|pinned|floating]: a dock frame with a
// rebar, a status bar, a view in the middle and two dock windows. Docked (the default): "Details" at the left
// (200 wide) and "Messages" at the bottom (150 high), with their captions and the splitter bars. Pinned: both in
// their auto-hide bars, Details slid out. Floating: Details a tool window of its own over the frame's right
// side, Messages docked. Prints the panes', captions', tabs' and the view's rectangles on the screen, and each
// panel's place whenever it docks or its floating window moves.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/status_bar.h"
#include "common/ui/docking/dock_frame.h"
#include "common/ui/docking/dock_window.h"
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

std::unique_ptr<CVrnAppDockFrame> g_frame;
std::unique_ptr<CTextPanel> g_menu, g_view, g_details, g_messages;

void PrintRect(const char* what, const std::string& name, RECT r) {
  std::printf("%s %s %ld %ld %ld %ld\n", what, name.c_str(), static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

// One of the two panels: its dock window, told what it heard: "docked NAME SIDE l t r b" each time it docks,
// "float NAME l t r b" each time its floating window moves or sizes, then "position NAME l t r b" as the
// captured placement has it (screen coordinates).
class CPanel {
 public:
  CPanel(std::string name, std::unique_ptr<CTextPanel>& content) : m_name(std::move(name)), m_content(content) {}
  CComPtr<IVrnDockWindow> window;

  void Make(CVrnDockFrame& frame, const wchar_t* title, std::vector<std::wstring> lines) {
    IVrnDockWindow* raw = nullptr;
    if (!frame.CreateDockWindow(title, &raw)) return;
    window.Attach(raw);
    m_content = std::make_unique<CTextPanel>(std::move(lines), GetSysColor(COLOR_WINDOW), 10, 10);
    m_content->SetText(title);
    auto& object = Object();
    object.DockStateChanged.Add(new vrn::CEventHandlerImplT<CPanel, CWin32Args>(this, &CPanel::OnDockState));
    object.FloatRectChanged.Add(new vrn::CEventHandlerImplT<CPanel, CWin32Args>(this, &CPanel::OnFloatRect));
    window->SetClientWindow(m_content.get());
  }
  CVrnDockWindow& Object() { return *static_cast<CVrnDockWindow*>(window.operator->()); }
  HWND Hwnd() { return window ? window->GetHwnd() : nullptr; }
  const std::string& Name() const { return m_name; }

 private:
  void OnDockState(CWin32Args*) {
    if (!window->IsDocked() || window->IsPinned()) return;
    RECT r{};
    ::GetWindowRect(Hwnd(), &r);
    std::printf("docked %s %d %ld %ld %ld %ld\n", m_name.c_str(), Object().GetDockingWindow().GetDockInfo().side,
                static_cast<long>(r.left), static_cast<long>(r.top), static_cast<long>(r.right),
                static_cast<long>(r.bottom));
    std::fflush(stdout);
  }
  void OnFloatRect(CWin32Args*) {
    RECT r{};
    ::GetWindowRect(Hwnd(), &r);
    PrintRect("float", m_name, r);
    window->CaptureState();
    PrintRect("position", m_name, Object().GetStoredPosition());
    std::fflush(stdout);
  }

  std::string m_name;
  std::unique_ptr<CTextPanel>& m_content;
};

std::unique_ptr<CPanel> g_left, g_bottom;
std::string g_state = "docked";

void Print(const char* what, const char* name, HWND hwnd, bool caption) {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  if (caption) {
    const plat::dock::PaneGeometry g = plat::dock::CDockPane::FromWindow(hwnd)->Geometry();
    r = RECT{r.left + g.caption.left, r.top + g.caption.top, r.left + g.caption.right, r.top + g.caption.bottom};
  }
  PrintRect(what, name, r);
}

RECT ToScreen(HWND hwnd, RECT r) {
  ::MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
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
  frame.ShowFrame(SW_SHOWNORMAL);

  g_left = std::make_unique<CPanel>("Details", g_details);
  g_bottom = std::make_unique<CPanel>("Messages", g_messages);
  g_left->Make(frame, L"Details", {L"Server  q7-pit", L"Port  5500", L"Inputs  3", L"Outputs  2"});
  g_bottom->Make(frame, L"Messages",
                 {L"10:31:02  Car 7 connected on UDP 5500", L"10:31:05  Recording started", L"10:32:40  Link restored"});
  IVrnDockWindow& details = *g_left->window.operator->();
  IVrnDockWindow& messages = *g_bottom->window.operator->();
  details.SetWidth(200);
  details.SetHeight(200);
  messages.SetHeight(150);
  messages.SetWidth(150);
  if (g_state == "floating") {
    details.SetFloatingState(600, 180, 260, 220);
    details.SetVisible(true);
  } else {
    details.SetDockedState(plat::dock::kSideLeft, g_state == "pinned", true);
  }
  messages.SetDockedState(plat::dock::kSideBottom, g_state == "pinned", true);
  details.ApplyState();
  messages.ApplyState();
  frame.RecalcLayout();
  info->SetText(L"Car 7: 1,204 packets/s");

  std::vector<HWND> tops{frame.m_hWnd};
  if (g_state == "pinned") {
    // Details slid out of its bar, Messages waiting in its own; the slide runs to its end before the picture.
    auto& bars = frame.GetDockFrameImpl()->AutoHide();
    bars.SlideOut(g_left->Hwnd());
    for (int i = 0; i < 100 && bars.IsSliding(); ++i) plat::ui::PumpFor(10);
    for (CPanel* panel : {g_left.get(), g_bottom.get()})
      PrintRect("tab", panel->Name(), ToScreen(frame.m_hWnd, bars.TabRect(panel->Hwnd())));
    Print("slid", "Details", g_left->Hwnd(), false);
  } else {
    if (g_state == "floating") {
      Print("floating", "Details", g_left->Hwnd(), false);
      tops.push_back(g_left->Hwnd());
    } else {
      Print("pane", "Details", g_left->Hwnd(), false);
      Print("caption", "Details", g_left->Hwnd(), true);
    }
    Print("pane", "Messages", g_bottom->Hwnd(), false);
    Print("caption", "Messages", g_bottom->Hwnd(), true);
  }
  Print("view", "view", g_view->m_hWnd, false);
  std::fflush(stdout);
  return tops;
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

// Takes --state out of the arguments; the rest are the common gallery's.
int RunDocking(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i >= 2 && std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
      g_state = argv[++i];
      if (g_state != "docked" && g_state != "pinned" && g_state != "floating") return q7test::harness::Usage();
      continue;
    }
    rest.push_back(argv[i]);
  }
  return q7test::harness::ShowGallery(static_cast<int>(rest.size()), rest.data(), ShowDocking, Cleanup);
}

}  // namespace

Q7_HARNESS_GALLERY("dock", "dock [--screenshot FILE.png] [--state docked|pinned|floating]", RunDocking);
Q7_HARNESS_GALLERY("docking", "docking [--screenshot FILE.png] [--state docked|pinned|floating]   (the same as dock)",
                   RunDocking);
