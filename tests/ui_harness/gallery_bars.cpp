// q7-ui-harness bars [--screenshot FILE.png]: a frame with the framework's bars: a two-row rebar in a colour
// of its own (a menu row with a logo, a tool row cut short so that it shows its chevron), a status bar with a
// text pane, an icon pane, an owner-drawn level pane and the size grip, and the text pane's balloon shown at
// once, with a title and its icon.
#include <cstdio>
#include <memory>
#include <string>

#include "common/app/app_context.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/status_bar.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

// A band's child: a framework window of a fixed measure that paints itself.
class CPainted : public CVrnWindowImpl<CPainted> {
 public:
  // Selects the branch of OnPaint. Only Tools makes an image list.
  enum class Kind { Menu, Tools, Logo };
  CPainted(Kind kind, int cx, int cy) : m_kind(kind) {
    SetPreferredWidth(cx);
    SetPreferredHeight(cy);
  }
  ~CPainted() override {
    if (m_images) ImageList_Destroy(m_images);
  }

  // Whatever the two handlers do not take goes on to the base class's map.
  BEGIN_MSG_MAP(CPainted)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
    CHAIN_MSG_MAP(CVrnWindowImpl<CPainted>)
  END_MSG_MAP()

 private:
  // Nonzero says the background is done: each branch of OnPaint fills the whole client area, so
  // erasing first would only add flicker.
  LRESULT OnErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    // BeginPaint also validates the update region. It needs its EndPaint on every path, which is
    // why the branches break and do not return.
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    SetBkMode(dc, TRANSPARENT);
    // The previous font is kept to be selected back before EndPaint; the stock font itself needs
    // no deleting.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    switch (m_kind) {
      case Kind::Menu: {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        const wchar_t* items[] = {L"File", L"Edit", L"View", L"Server", L"Help"};
        int x = 6;
        for (const wchar_t* item : items) {
          // The cell only bounds the drawing. The next item starts after the measured text plus
          // 14, so a text 22 wide at x 6 puts the next one at 42.
          RECT cell{x, 0, x + 60, r.bottom};
          DrawTextW(dc, item, -1, &cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
          SIZE size{};
          GetTextExtentPoint32W(dc, item, static_cast<int>(std::wcslen(item)), &size);
          x += size.cx + 14;
        }
        break;
      }
      case Kind::Tools: {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        // Made at the first paint and reused by later ones; the destructor frees it.
        if (!m_images) {
          m_images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 15, 0);
          if (HBITMAP strip = plat::comctl::LoadStandardPictures(IDB_STD_SMALL_COLOR)) {
            // The list copies the pixels, so the strip can be deleted straight away.
            ImageList_Add(m_images, strip, nullptr);
            DeleteObject(strip);
          }
        }
        // Draws only buttons that fit whole: with a width of 100 they start at 2, 27, 52 and 77,
        // the last ending exactly at 100.
        for (int i = 0, x = 2; x + 23 <= r.right; ++i, x += 25) {
          RECT button{x, 1, x + 23, 23};
          DrawEdge(dc, &button, BDR_RAISEDINNER, BF_RECT);
          // Past the fifteenth button the pictures start again from the first.
          ImageList_Draw(m_images, i % 15, dc, x + 4, 4, ILD_TRANSPARENT);
        }
        break;
      }
      case Kind::Logo: {
        HBRUSH fill = CreateSolidBrush(RGB(40, 84, 140));
        FillRect(dc, &r, fill);
        DeleteObject(fill);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextW(dc, L"Q7 Telemetry", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
        break;
      }
    }
    SelectObject(dc, old);
    EndPaint(m_hWnd, &ps);
    return 0;
  }

  Kind m_kind;
  HIMAGELIST m_images = nullptr;
};

// The frame: the rebar along its top, the status bar along its bottom, and the owner drawing of the level pane.
class CBarsFrame : public CWindowImpl<CBarsFrame, CWindow, CFrameWinTraits> {
 public:
  DECLARE_WND_CLASS(L"Q7HarnessBarsFrame")
  BEGIN_MSG_MAP(CBarsFrame)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  CVrnReBar rebar;
  CVrnStatusBar status;

  // Runs through the status bar's OnDrawItem, which ShowBars connects, and paints a level at a
  // fixed seven tenths.
  void DrawLevel(CStatusBarDrawArgs* args) {
    RECT r = args->drawItem->rcItem;
    HDC dc = args->drawItem->hDC;
    const RECT well{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
    FillRect(dc, &well, GetSysColorBrush(COLOR_WINDOW));
    RECT level = well;
    // Multiplying before dividing keeps the integer result: a well 104 wide gives 72, whereas 7 /
    // 10 on its own would be 0.
    level.right = level.left + (well.right - well.left) * 7 / 10;
    HBRUSH green = CreateSolidBrush(RGB(40, 160, 70));
    FillRect(dc, &level, green);
    DeleteObject(green);
    args->handled = true;
  }

 private:
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    RECT client{};
    GetClientRect(&client);
    // A size message can arrive before ShowBars has created the bars, so each is checked for a
    // window.
    if (rebar.m_hWnd) {
      rebar.ResetMeasure();
      SIZE measured{};
      rebar.GetMeasuredSize(&measured);
      ::SetWindowPos(rebar.m_hWnd, nullptr, 0, 0, client.right, measured.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // A status bar control places itself along its parent's bottom edge on WM_SIZE and ignores the
    // sizes passed, so zeros will do.
    if (status.m_hWnd) ::SendMessageW(status.m_hWnd, WM_SIZE, 0, 0);
    // Lets the default handling see the message as well.
    handled = FALSE;
    return 0;
  }
};

// These outlive ShowBars, which returns while the windows are still in use; Cleanup releases them.
std::unique_ptr<CBarsFrame> g_frame;
std::unique_ptr<CPainted> g_menu, g_tools, g_logo;

std::vector<HWND> ShowBars() {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
  InitCommonControlsEx(&init);
  g_frame = std::make_unique<CBarsFrame>();
  CBarsFrame& frame = *g_frame;
  // A frame of 580 by 340 with its corner at 40,40.
  RECT where{40, 40, 620, 380};
  frame.Create(nullptr, &where, L"Q7 bars", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
  GetAppContext()->SetMainWnd(frame.m_hWnd);

  // RBS_VARHEIGHT lets the rows differ in height, as the children here do (19 and 22 in the first
  // row, 24 in the second).
  frame.rebar.SetStyle(frame.rebar.GetStyle() | RBS_VARHEIGHT);
  frame.rebar.SetBackColor(RGB(58, 110, 165));
  frame.rebar.Create(frame.m_hWnd);
  g_menu = std::make_unique<CPainted>(CPainted::Kind::Menu, 230, 19);
  g_logo = std::make_unique<CPainted>(CPainted::Kind::Logo, 110, 22);
  // Asks for 625, more than the frame's 580, so the tool row cannot show in full.
  g_tools = std::make_unique<CPainted>(CPainted::Kind::Tools, 15 * 25 + 250, 24);
  frame.rebar.GetBand("mainmenu")->SetChild(g_menu.get());
  IVrnReBarBand* logo = frame.rebar.GetBand("logo");
  logo->SetAlign(0);
  logo->SetChild(g_logo.get());
  IVrnReBarBand* tools = frame.rebar.GetBand("maintoolbar");
  // Starts the second row; without it the tools would follow the logo in the first.
  tools->SetBreak(true);
  tools->SetChild(g_tools.get());

  frame.status.Create(frame.m_hWnd);
  frame.status.OnDrawItem.Add(
      new vrn::CEventHandlerImplT<CBarsFrame, CStatusBarDrawArgs>(&frame, &CBarsFrame::DrawLevel));
  IVrnStatusBarPane* info = frame.status.GetPane("info");
  IVrnStatusBarPane* state = frame.status.GetPane("state");
  IVrnStatusBarPane* level = frame.status.GetPane("level");
  info->SetWidth(120);
  info->SetWeight(1);
  state->SetWidth(120);
  state->SetWeight(0);
  level->SetWidth(110);
  level->SetWeight(0);
  // The WM_SIZE sent next runs OnSize with both bars in place, whatever size messages came before
  // they existed.
  frame.ShowWindow(SW_SHOWNORMAL);
  ::SendMessageW(frame.m_hWnd, WM_SIZE, 0, 0);
  info->SetText(L"Car 7: 1,204 packets/s on UDP 5500");
  state->SetIcon(LoadIconW(nullptr, IDI_INFORMATION));
  state->SetText(L"Recording");
  level->SetOwnerDraw(true);
  // The title goes in before the text, because the next call shows the balloon at once.
  info->SetToolTipTitle(static_cast<int>(TTI_INFO), L"Link restored");
  info->SetToolTip(L"The data link of car 7 is back after 3.2 s; nothing was lost.", CVrnStatusBarPane::kShowNow);
  // Where the balloon is, for the tests that look for it on the display.
  RECT balloon{};
  ::GetWindowRect(static_cast<CVrnStatusBarPane*>(info)->GetBalloon(), &balloon);
  // Comes out between the "backend" line and the "top-level" line, since ShowGallery calls this
  // function between printing the two.
  std::printf("balloon window %ld %ld %ld %ld\n", static_cast<long>(balloon.left), static_cast<long>(balloon.top),
              static_cast<long>(balloon.right), static_cast<long>(balloon.bottom));
  return {frame.m_hWnd};
}

// ShowGallery calls this before destroying what is left of its list. The frame goes first, while
// the painted children's objects still exist to receive their windows' last messages; their owners
// are reset only after that.
void Cleanup() {
  GetAppContext()->SetMainWnd(nullptr);
  // The handle is already null if the user closed the frame.
  if (g_frame && g_frame->m_hWnd) g_frame->DestroyWindow();
  g_frame.reset();
  g_menu.reset();
  g_tools.reset();
  g_logo.reset();
}

int RunBars(int argc, char** argv) { return q7test::harness::ShowGallery(argc, argv, ShowBars, Cleanup); }

}  // namespace

Q7_HARNESS_GALLERY("bars", "bars [--screenshot FILE.png]", RunBars);
