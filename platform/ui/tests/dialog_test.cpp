// The dialog manager's own parts: dialogs made from the template table (message order, dialog units,
// the WM_INITDIALOG focus answer, refusals), dialog objects and DWLP_MSGRESULT, placements, frame sizes,
// the thread's windows and the size box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_impl.h"
#include "platform/ui/hooks.h"
#include "platform/ui/tests/wm_fixture.h"

namespace {

using wmtest::WindowRect;

// The dialog procedure is a plain function without a context pointer, so it reports through these
// globals. SetUp resets them so that one test's messages do not reach the next.
std::vector<UINT> g_seen;
LONG_PTR g_initAnswer = TRUE;
HWND g_childAtInit = nullptr;

// Logs each message in order and answers FALSE to all but WM_INITDIALOG, which leaves them to the
// default processing. The WM_INITDIALOG answer is g_initAnswer: TRUE lets the dialog manager set
// the focus, FALSE keeps the focus set here.
LONG_PTR Recorder(HWND hwnd, UINT message, WPARAM, LPARAM) {
  g_seen.push_back(message);
  if (message == WM_INITDIALOG) {
    // Looked up during the message and not afterwards, so a non-null handle proves the controls
    // existed by then.
    g_childAtInit = GetDlgItem(hwnd, 11);
    if (!g_initAnswer) SetFocus(GetDlgItem(hwnd, 10));  // FALSE: the procedure chose the focus itself
    return g_initAnswer;
  }
  return FALSE;
}

// Describes a dialog of 100 by 40 units with two plain controls. Control 10 comes first but is no
// tab stop, and control 11 is one, so the focused id tells whether the dialog manager or the
// procedure chose it. The default style is not visible.
plat::ui::DialogTemplate TwoControls(DWORD style = WS_POPUP | WS_CAPTION | DS_SETFONT) {
  plat::ui::DialogTemplate tpl;
  tpl.style = style;
  tpl.cx = 100;
  tpl.cy = 40;
  tpl.caption = L"Made";
  tpl.fontFace = L"MS Shell Dlg 2";
  plat::ui::DialogItemTemplate a;
  a.className = wmtest::kPlain;
  a.id = 10;
  a.style = WS_VISIBLE;  // no tab stop
  a.cx = 20;
  a.cy = 8;
  // The copy keeps the class and the 20 by 8 size, so the second control spans (40, 16) to (60,
  // 24) in dialog units.
  plat::ui::DialogItemTemplate b = a;
  b.id = 11;
  b.style = WS_VISIBLE | WS_TABSTOP;
  b.x = 40;
  b.y = 16;
  tpl.items = {a, b};
  return tpl;
}

class DialogTest : public wmtest::WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    g_seen.clear();
    g_initAnswer = TRUE;
    g_childAtInit = nullptr;
  }
  HWND Keep(HWND h) {
    // A refused creation returns null, which is passed through without being recorded.
    if (h) m_windows.push_back(h);
    return h;
  }
};

TEST_F(DialogTest, ATemplateMakesTheDialogInDialogUnitsAndInitDialogComesLast) {
  // An invented value: the registration, the creation and the removal just have to name the same
  // module.
  auto* module = reinterpret_cast<HINSTANCE>(0x1234);
  plat::ui::RegisterDialogTemplate(module, 501, TwoControls(WS_POPUP | WS_CAPTION | DS_SETFONT | WS_VISIBLE));
  // The template's integer id travels in the name pointer, as resource ids do.
  HWND dialog = Keep(CreateDialogParamW(module, reinterpret_cast<const wchar_t*>(501), nullptr, &Recorder, 0));
  ASSERT_NE(dialog, nullptr);
  wchar_t cls[16]{};
  GetClassNameW(dialog, cls, 16);
  EXPECT_EQ(std::wstring(cls), WC_DIALOG);
  // The procedure sees the creation, the font, then WM_INITDIALOG with the controls made.
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.front(), WM_NCCREATE);
  // Gives the index of a message's first arrival, or the log's length if it never came. A missing
  // WM_CREATE or WM_SETFONT therefore fails as the left side of a comparison, and a missing
  // WM_INITDIALOG leaves g_childAtInit null for the check after them.
  auto at = [](UINT m) { return std::find(g_seen.begin(), g_seen.end(), m) - g_seen.begin(); };
  EXPECT_LT(at(WM_CREATE), at(WM_SETFONT));
  EXPECT_LT(at(WM_SETFONT), at(WM_INITDIALOG));
  EXPECT_EQ(g_childAtInit, GetDlgItem(dialog, 11));
  // The sizes are dialog units of the template's font; the TRUE answer focused the first tab stop.
  RECT size{0, 0, 100, 40};
  // Converts in place from dialog units to pixels. The template's size is that of the client area,
  // so the caption and frame are not part of the comparison below.
  ASSERT_TRUE(MapDialogRect(dialog, &size));
  EXPECT_GT(size.right, 100);
  const RECT client = wmtest::ClientRect(dialog);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);
  RECT item{40, 16, 60, 24};
  MapDialogRect(dialog, &item);
  POINT corner{0, 0};
  // Maps the control's own origin into the dialog's client coordinates, which gives its position
  // there in pixels to compare with the converted (40, 16).
  MapWindowPoints(GetDlgItem(dialog, 11), dialog, &corner, 1);
  EXPECT_EQ(corner.x, item.left);
  EXPECT_EQ(corner.y, item.top);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 11));
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)) != nullptr, true);
  // Another module without the id falls back to a template of no module only.
  EXPECT_EQ(CreateDialogParamW(nullptr, reinterpret_cast<const wchar_t*>(501), nullptr, &Recorder, 0), nullptr);
  EXPECT_EQ(GetLastError(), 1814u);
  plat::ui::UnregisterDialogTemplate(module, 501);
}

TEST_F(DialogTest, AFalseInitAnswerLeavesTheFocusAndARefusedCreationLeavesNothing) {
  g_initAnswer = FALSE;
  HWND owner = Top(RECT{0, 0, 300, 200});
  SetFocus(owner);
  HWND dialog = Keep(plat::ui::CreateDialogFromTemplate(nullptr, TwoControls(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT), owner, &Recorder, 0));
  ASSERT_NE(dialog, nullptr);
  // Control 10 is no tab stop, so the focus can be there just because the procedure put it there
  // and answered FALSE.
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 10));
  SetActiveWindow(owner);  // kept over a deactivation
  SetActiveWindow(dialog);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 10));
  // A WH_CBT hook that refuses the dialog's window: null, and no procedure ran.
  static HHOOK hook = nullptr;
  // The handle is static because a lambda used as a hook procedure cannot capture, yet it can
  // still name a static.
  hook = SetWindowsHookExW(
      WH_CBT,
      [](int code, WPARAM w, LPARAM l) -> LRESULT {
        // A nonzero answer to HCBT_CREATEWND vetoes the window. Other hook codes are passed along
        // the chain.
        return code == HCBT_CREATEWND ? 1 : CallNextHookEx(hook, code, w, l);
      },
      nullptr, 0);
  // Drops the first dialog's messages, so an empty log afterwards speaks for the refused creation
  // alone.
  g_seen.clear();
  EXPECT_EQ(plat::ui::CreateDialogFromTemplate(nullptr, TwoControls(), owner, &Recorder, 0), nullptr);
  // The hook would refuse further windows on this thread, so it is removed as soon as the attempt
  // is over.
  UnhookWindowsHookEx(hook);
  EXPECT_TRUE(g_seen.empty());
}

// A dialog object whose message map covers the three kinds of answer: one the handler may decline,
// the WM_INITDIALOG answer, and a colour message. IDD names the template that Create uses.
class Probe : public CDialogImpl<Probe> {
 public:
  enum { IDD = 502 };
  BEGIN_MSG_MAP(Probe)
    MESSAGE_HANDLER(WM_USER + 7, OnAsk)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnColour)
  END_MSG_MAP()
  void OnFinalMessage(HWND old) override { finalHandle = old; }
  // The wParam decides whether the message counts as handled. With 1 the sender gets 77; with 0
  // the 77 is discarded and the default processing answers.
  LRESULT OnAsk(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    handled = wParam != 0;
    return 77;
  }
  LRESULT OnInit(UINT, WPARAM, LPARAM, BOOL&) { return TRUE; }
  // The brush is the return value itself. Colour messages are an exception to the rule that a
  // dialog's answer goes through DWLP_MSGRESULT.
  LRESULT OnColour(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW)); }
  // Set by OnFinalMessage, so the test can compare it with the destroyed window's handle after
  // m_hWnd has been cleared.
  HWND finalHandle = nullptr;
};

TEST_F(DialogTest, ADialogObjectsAnswersGoThroughTheMessageResult) {
  plat::ui::RegisterDialogTemplate(nullptr, Probe::IDD, TwoControls());
  Probe probe;
  HWND dialog = probe.Create(nullptr);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(probe.m_hWnd, dialog);
  EXPECT_EQ(SendMessageW(dialog, WM_USER + 7, 1, 0), 77);
  // The result stays readable in the window's slot, which shows the way the 77 took to the sender.
  EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_MSGRESULT), 77);
  EXPECT_EQ(SendMessageW(dialog, WM_USER + 7, 0, 0), 0);  // not taken: the default processing's answer
  // The template names no default button, and the answer is then IDOK marked as present.
  EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  // A colour message answers with the brush itself.
  EXPECT_EQ(SendMessageW(dialog, WM_CTLCOLORDLG, 0, 0), reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW)));
  EXPECT_EQ(probe.Create(nullptr), nullptr);  // one window at a time
  DestroyWindow(dialog);
  EXPECT_EQ(probe.finalHandle, dialog);
  EXPECT_EQ(probe.m_hWnd, nullptr);
  plat::ui::UnregisterDialogTemplate(nullptr, Probe::IDD);
}

TEST_F(DialogTest, PlacementKeepsTheRestoredRectangleAndRefusesAWrongLength) {
  HWND top = Top(RECT{10, 20, 210, 170}, WS_POPUP | WS_CAPTION | WS_THICKFRAME);
  WINDOWPLACEMENT wp{};
  // The zero initialisation leaves length at 0, and the call checks it before filling in the
  // structure.
  EXPECT_FALSE(GetWindowPlacement(top, &wp));  // length not set
  wp.length = sizeof wp;
  ASSERT_TRUE(GetWindowPlacement(top, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_EQ(wp.rcNormalPosition.left, 10);
  EXPECT_EQ(wp.rcNormalPosition.bottom, 170);
  wp.rcNormalPosition = RECT{50, 60, 450, 360};
  wp.showCmd = SW_SHOWNORMAL;
  ASSERT_TRUE(SetWindowPlacement(top, &wp));
  EXPECT_TRUE(IsWindowVisible(top));
  EXPECT_EQ(WindowRect(top).left, 50);
  EXPECT_EQ(WindowRect(top).right, 450);
  ShowWindow(top, SW_MAXIMIZE);
  // The window is maximized now, so the new rectangle is stored and not applied. It shows up in
  // the placement read back, and on the screen after SW_RESTORE.
  wp.rcNormalPosition = RECT{70, 80, 170, 180};
  wp.showCmd = SW_SHOWMAXIMIZED;
  ASSERT_TRUE(SetWindowPlacement(top, &wp));
  WINDOWPLACEMENT back{};
  back.length = sizeof back;
  ASSERT_TRUE(GetWindowPlacement(top, &back));
  EXPECT_EQ(back.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  EXPECT_EQ(back.rcNormalPosition.left, 70);
  ShowWindow(top, SW_RESTORE);
  EXPECT_EQ(WindowRect(top).left, 70);
  EXPECT_EQ(WindowRect(top).bottom, 180);
  wp.length = 0;
  EXPECT_FALSE(SetWindowPlacement(top, &wp));
}

TEST_F(DialogTest, AdjustWindowRectCountsWhatWmNcCalcSizeTakesFromAChild) {
  struct Case {
    DWORD style, ex;
    // Pixels the frame takes on each side. A border is 1, a client edge 2 and a static edge 1, so
    // the last case adds 4 and turns left 10 into 6 and bottom 60 into 64.
    int inset;
  } cases[] = {

      {WS_CHILD, 0, 0},
      {WS_CHILD | WS_BORDER, 0, 1},
      {WS_CHILD, WS_EX_CLIENTEDGE, 2},
      {WS_CHILD | WS_BORDER, WS_EX_CLIENTEDGE | WS_EX_STATICEDGE, 4},
  };
  for (const Case& c : cases) {
    RECT r{10, 10, 110, 60};
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, FALSE, c.ex));
    EXPECT_EQ(r.left, 10 - c.inset) << std::hex << c.style << " " << c.ex;
    EXPECT_EQ(r.bottom, 60 + c.inset);
    // What WM_NCCALCSIZE takes from such a child is what was added.
    if (c.style & WS_CHILD) {
      HWND parent = Top(RECT{0, 0, 300, 300});
      HWND child = Child(parent, r, c.ex, WS_VISIBLE | (c.style & ~WS_CHILD));
      // The child was made with the enlarged rectangle, so its frame must leave the original
      // width: in the last case 108 outside less 4 on either side is 100.
      EXPECT_EQ(wmtest::ClientRect(child).right, 100);
    }
  }
}

TEST_F(DialogTest, EnumThreadWindowsListsOnlyThatThreadsTopLevelsAndStops) {
  HWND a = Top(RECT{0, 0, 10, 10});
  HWND b = Top(RECT{0, 0, 10, 10});
  // A child of a listed window, which must not appear in the result.
  Child(a, RECT{0, 0, 5, 5});
  std::vector<HWND> seen;
  EXPECT_TRUE(EnumThreadWindows(
      plat::CurrentThreadId(),
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen)));
  // The order is front to back, so the window made last comes first.
  EXPECT_EQ(seen, (std::vector<HWND>{b, a}));
  int calls = 0;
  EXPECT_FALSE(EnumThreadWindows(
      0, [](HWND, LPARAM p) -> BOOL { return ++*reinterpret_cast<int*>(p) < 1; }, reinterpret_cast<LPARAM>(&calls)));
  // The callback raises the count to 1 and answers whether that is below 1. That is FALSE, which
  // ends the enumeration at the first window and becomes its result.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(AttachThreadInput(1, 2, TRUE));
}

TEST_F(DialogTest, TheSizeBoxIsABottomRightGripWhoseDragSizesTheTopLevel) {
  // The size box below is created from a class registered here, so this must come first.
  plat::ui::RegisterDialogClasses();
  HWND top = Top(RECT{100, 100, 400, 300}, WS_VISIBLE | WS_POPUP | WS_CAPTION | WS_THICKFRAME);
  // In the client area's bottom right corner, inside the frame.
  const RECT client = wmtest::ClientRect(top);
  HWND box = Make(WS_CHILD | WS_VISIBLE | SBS_SIZEBOX | SBS_SIZEBOXBOTTOMRIGHTALIGN,
                  RECT{client.right - 17, client.bottom - 17, client.right, client.bottom}, top, 0, WC_SCROLLBARW, 2055);
  ASSERT_NE(box, nullptr);
  POINT at{8, 8};
  // WM_NCHITTEST takes screen coordinates, and the drag starts from the same point.
  ClientToScreen(box, &at);
  EXPECT_EQ(SendMessageW(box, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)), HTBOTTOMRIGHT);
  // The drag moves the bottom right corner by (50, 30), so 300 by 200 becomes 350 by 230 while the
  // left edge stays at 100.
  plat::ui::test::Drag(at, POINT{at.x + 50, at.y + 30});
  const RECT r = WindowRect(top);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right - r.left, 350);
  EXPECT_EQ(r.bottom - r.top, 230);
  // The sizing must release the mouse when the button goes up, or later input would still go to
  // the captured window.
  EXPECT_EQ(GetCapture(), nullptr);
  // The grip: light and shadow lines on the button face in its corner.
  plat::ui::PumpMessages();
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  // Counting shadow pixels over the 17 by 17 box tests that the grip is drawn without fixing its
  // exact pattern. The pixel at (1, 1) lies away from the grip's corner and keeps the plain face
  // colour.
  int shadowPixels = 0;
  for (int x = 0; x < 17; ++x)
    for (int y = 0; y < 17; ++y) shadowPixels += plat::ui::test::Pixel(box, POINT{x, y}) == shadow;
  EXPECT_GT(shadowPixels, 10);
  EXPECT_EQ(plat::ui::test::Pixel(box, POINT{1, 1}), GetSysColor(COLOR_BTNFACE));
}

}  // namespace
