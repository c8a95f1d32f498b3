// The colour button and swatch in a panel: property 26 and SetColor, what a click does (the handlers or the
// colour dialog, answered here by a dialog provider), the disabled look and input, the press-drag table, Enter
// inside a dialog, and the swatch's paint read back from the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/color_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/event_counter.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/comctl/button.h"
#include "platform/comctl/commctrl.h"
#include "platform/comdlg/color_dialog_wrapper.h"
#include "platform/comdlg/commdlg.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;

using CCounter = controlstest::CEventCounter;
using controlstest::Subscribe;

// Answers the colour dialog with a fixed colour (or a cancel) and keeps what it was asked.
class CAnsweringProvider final : public plat::comdlg::IDialogProvider {
 public:
  // Returning true says the provider has dealt with the request; whether the user chose or
  // cancelled travels separately in result.
  bool ChooseColor(CHOOSECOLORW& cc, BOOL& result) override {
    // Copied before the answer is written, so rgbResult in the record is still the colour the
    // dialog was asked to start with.
    asked.push_back(cc);
    for (int i = 0; i < 16; ++i) customAtCall.push_back(cc.lpCustColors[i]);
    // A cancel leaves rgbResult alone, so a button that ignored the result would take its old
    // colour, not the answer.
    if (ok) cc.rgbResult = answer;
    result = ok ? TRUE : FALSE;
    return true;
  }
  COLORREF answer = 0;
  bool ok = true;
  std::vector<CHOOSECOLORW> asked;
  std::vector<COLORREF> customAtCall;
};

POINT ScreenPoint(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

// The provider stands in for the real colour dialog, so a click returns at once and the length of
// asked tells how many dialogs were opened.
class ColorButtonTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    // Installed before any click can happen. The previous provider is kept because the setting
    // outlives the fixture.
    m_previous = plat::comdlg::SetDialogProvider(&m_provider);
    m_panel = new CVrnPanel();
    m_button = new CVrnColorButton();
    // Subscribed from the start, so colours set as preparation count too; a test that does so must
    // reset the count or compare differences.
    Subscribe(m_button->ColorChangedEvent, m_changes);
    m_panel->AddChild(m_button);
    ASSERT_NE(m_panel->Create(m_top), nullptr);
    MoveWindow(m_panel->GetHwnd(), 0, 0, 300, 300, TRUE);
    // The pixel and mouse positions in these tests rest on this size of 38 by 23, whose centre is
    // about (19, 11).
    MoveWindow(m_button->GetHwnd(), 10, 10, 38, 23, TRUE);
    t::Pump();
    m_hwnd = m_button->GetHwnd();
  }
  void TearDown() override {
    // Put back while m_provider still exists, because it is a member and goes away with the
    // fixture.
    plat::comdlg::SetDialogProvider(m_previous);
    m_panel->Delete();
    TopLevelTest::TearDown();
  }
  // The swatch's inside (the swatch spans x 4..17, y 4..19) and a pixel of the dots' ink, if any.
  COLORREF SwatchPixel() { return t::Pixel(m_hwnd, POINT{10, 11}); }
  // Searches x 23 to 33 and y 4 to 18, to the right of the swatch, so the swatch's own colour
  // cannot match. One exact pixel is enough.
  bool DotsIn(COLORREF color) {
    for (int y = 4; y < 19; ++y)
      for (int x = 23; x < 34; ++x)
        if (t::Pixel(m_hwnd, POINT{x, y}) == color) return true;
    return false;
  }
  // Clicks alternate between two points apart, so that two in a row never make a double-click.
  void ClickButton() {
    // Flipped before use: the first click lands at x 8, the second at x 30, the third at x 8
    // again.
    m_left = !m_left;
    t::Click(ScreenPoint(m_hwnd, m_left ? 8 : 30, 11));
  }
  bool m_left = false;

  CAnsweringProvider m_provider;
  plat::comdlg::IDialogProvider* m_previous = nullptr;
  CVrnPanel* m_panel = nullptr;
  CVrnColorButton* m_button = nullptr;
  HWND m_hwnd = nullptr;
  CCounter m_changes;
};

TEST_F(ColorButtonTest, TheSameColourFiresAndPaintsNothing) {
  std::vector<VrnPropertyEntry> list;
  m_button->GetPropertyList(list);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), (VrnPropertyEntry{26, 'c'}));
  EXPECT_EQ(SwatchPixel(), RGB(0, 0, 0)) << "black at the start";
  {
    // The inner scope ends the recording before the real colour change below, whose paint is
    // wanted.
    t::MessageSpy spy;
    // Setting the present colour still reports success; what must be missing are the event and the
    // paint.
    ASSERT_TRUE(m_button->SetIntProperty(26, 0));
    m_button->SetColor(RGB(0, 0, 0));
    t::Pump();
    EXPECT_TRUE(spy.Of(m_hwnd, {WM_PAINT}).empty());
  }
  EXPECT_EQ(m_changes.count, 0);
  // The property carries the colour as a plain integer: 10 + 200 * 256 + 30 * 65536 = 2017290.
  ASSERT_TRUE(m_button->SetIntProperty(26, static_cast<std::int32_t>(RGB(10, 200, 30))));
  t::Pump();
  EXPECT_EQ(m_changes.count, 1);
  EXPECT_EQ(m_changes.last.sender, static_cast<IVrnWindow*>(m_button));
  EXPECT_EQ(SwatchPixel(), RGB(10, 200, 30));
  // x 4 is the swatch's leftmost column, so this reads the frame, while SwatchPixel at x 10 reads
  // the fill.
  EXPECT_EQ(t::Pixel(m_hwnd, POINT{4, 11}), RGB(0, 0, 0)) << "the swatch's black frame";
  std::int32_t value = 0;
  ASSERT_TRUE(m_button->GetIntProperty(26, value));
  EXPECT_EQ(static_cast<COLORREF>(value), RGB(10, 200, 30));
}

TEST_F(ColorButtonTest, TheDialogsChoiceFiresOnlyWhenTheColourChanges) {
  m_button->SetColor(RGB(1, 2, 3));
  // The SetColor above changed black to another colour and so fired once itself.
  m_changes.count = 0;
  struct Case {
    const char* name;
    bool ok;
    COLORREF answer;
    int changes;
  };
  // The order matters, since the button keeps its colour between cases: the second answer repeats
  // the first and so changes nothing. The cancelled case offers a different colour to show that it
  // is not taken.
  const Case cases[] = {{"a new colour", true, RGB(50, 60, 70), 1},
                        {"the same again", true, RGB(50, 60, 70), 0},
                        {"cancelled", false, RGB(9, 9, 9), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_provider.ok = c.ok;
    m_provider.answer = c.answer;
    const int before = m_changes.count;
    ClickButton();
    EXPECT_EQ(m_changes.count - before, c.changes);
  }
  EXPECT_EQ(m_button->GetColor(), RGB(50, 60, 70));
  // Each case opened a dialog, the ones without a change included. The assertion also guards the
  // indexing below.
  ASSERT_EQ(m_provider.asked.size(), 3u);
  const CHOOSECOLORW& first = m_provider.asked[0];
  EXPECT_EQ(first.Flags, CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK);
  EXPECT_EQ(first.rgbResult, RGB(1, 2, 3)) << "the dialog starts at the current colour";
  EXPECT_EQ(first.hwndOwner, m_hwnd);
  EXPECT_EQ(first.lpCustColors, CColorDialog::CustomColors()) << "one array for every dialog";
  // The second dialog starts from the choice made in the first, so the button had stored it by
  // then.
  EXPECT_EQ(m_provider.asked[1].rgbResult, RGB(50, 60, 70));
}

// Having handlers is what replaces the dialog. A disabled list still holds its handler, so the
// click neither runs it nor falls back to the dialog.
TEST_F(ColorButtonTest, ClickHandlersTakeTheClickAndADisabledListSwallowsIt) {
  CCounter clicks;
  Subscribe(m_button->ClickEvent, clicks);
  ClickButton();
  EXPECT_EQ(clicks.count, 1);
  EXPECT_EQ(clicks.last.sender, static_cast<IVrnWindow*>(m_button));
  m_button->ClickEvent.Enable(false);
  ClickButton();
  EXPECT_EQ(clicks.count, 1) << "a disabled handler list swallows the click";
  EXPECT_TRUE(m_provider.asked.empty()) << "no dialog with handlers";
}

TEST_F(ColorButtonTest, DisabledDrawsGreyAndNeverClicks) {
  m_button->SetColor(RGB(200, 0, 0));
  m_button->SetEnabled(false);
  t::Pump();
  EXPECT_EQ(SwatchPixel(), GetSysColor(COLOR_GRAYTEXT));
  EXPECT_TRUE(DotsIn(GetSysColor(COLOR_GRAYTEXT)));
  EXPECT_FALSE(DotsIn(RGB(0, 0, 0)));
  ClickButton();
  // Sent straight to the window, because the system's input routing would already keep keys and
  // mouse from a disabled one. The button itself has to ignore them.
  SendMessageW(m_hwnd, WM_KEYDOWN, VK_SPACE, 0);
  SendMessageW(m_hwnd, WM_KEYUP, VK_SPACE, 0);
  SendMessageW(m_hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(19, 11));
  SendMessageW(m_hwnd, WM_LBUTTONUP, 0, MAKELPARAM(19, 11));
  EXPECT_TRUE(m_provider.asked.empty());
  // Grey was a matter of drawing alone: the stored red comes back without being set again.
  m_button->SetEnabled(true);
  t::Pump();
  EXPECT_EQ(SwatchPixel(), RGB(200, 0, 0));
  EXPECT_TRUE(DotsIn(RGB(0, 0, 0)));
}

// Follows three states through each step: pushed is the pressed look, hot the hover look, and
// armed says that a press is in progress even while the pointer is outside.
TEST_F(ColorButtonTest, PressDragAndRelease) {
  struct Step {
    const char* name;
    POINT at;  // client point
    bool down;
    bool move;
    bool pushed, hot, armed;
  };
  const POINT inside{19, 11}, inside2{32, 11}, outside{150, 150};
  auto run = [&](std::initializer_list<Step> steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.name);
      const POINT screen = ScreenPoint(m_hwnd, s.at.x, s.at.y);
      // On a move step the down field is not read; it merely notes in the table that the button is
      // being held.
      if (s.move) t::MoveMouse(screen);
      else input::MouseButton(input::Button::Left, s.down, screen);
      t::Pump();
      EXPECT_EQ((m_button->GetFaceFlags() & DFCS_PUSHED) != 0, s.pushed);
      EXPECT_EQ((m_button->GetFaceFlags() & DFCS_HOT) != 0, s.hot);
      EXPECT_EQ(m_button->IsArmed(), s.armed);
    }
  };
  // Dragging out drops the pushed and hot looks but leaves the button armed, which is why dragging
  // back pushes it again. Hot does not return during the drag, and the release clears all three.
  run({{"hover", inside, false, true, false, true, false},
       {"press", inside, true, false, true, true, true},
       {"drag out", outside, true, true, false, false, true},
       {"drag back", inside, true, true, true, false, true},
       {"release inside", inside, false, false, false, false, false}});
  EXPECT_EQ(m_provider.asked.size(), 1u) << "released inside: a click";
  // Pressed 13 pixels from the first press, to stay clear of a double-click. No hover step comes
  // before it, so hot is false here, unlike in the first run.
  run({{"press again", inside2, true, false, true, false, true},
       {"drag out", outside, true, true, false, false, true},
       {"release outside", outside, false, false, false, false, false}});
  EXPECT_EQ(m_provider.asked.size(), 1u) << "released outside: none";
  // Keys: Space and Enter arm on the way down and click on the way up.
  m_button->SetFocus();
  for (UINT key : {VK_SPACE, VK_RETURN}) {
    t::KeyDown(key);
    EXPECT_TRUE(m_button->IsArmed());
    EXPECT_NE(m_button->GetFaceFlags() & DFCS_PUSHED, 0);
    t::KeyUp(key);
  }
  // One dialog from the mouse and one from each of the two keys: 1 + 2 = 3.
  EXPECT_EQ(m_provider.asked.size(), 3u);
  // Losing the focus clears every state.
  t::KeyDown(VK_SPACE);
  // Focus leaves while Space is still down, so the armed state has to go without a key up.
  SetFocus(m_panel->GetHwnd());
  EXPECT_FALSE(m_button->IsArmed());
  EXPECT_EQ(m_button->GetFaceFlags(), DFCS_BUTTONPUSH);
}

// The dialog has a default button that would normally take Enter. The colour button has to claim
// the key while it has the focus and leave it alone otherwise.
TEST_F(ColorButtonTest, EnterInADialogPressesTheFocusedColourButton) {
  // Registers the standard control classes, which the template's OK button needs.
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  ASSERT_TRUE(InitCommonControlsEx(&init));
  plat::ui::DialogTemplate tpl;
  tpl.style = WS_POPUP | WS_VISIBLE | WS_CAPTION;
  tpl.cx = 200;
  tpl.cy = 100;
  plat::ui::DialogItemTemplate ok;
  ok.className = WC_BUTTONW;
  ok.text = L"OK";
  ok.id = IDOK;
  ok.style = WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
  ok.x = 100;
  ok.y = 60;
  ok.cx = 50;
  ok.cy = 14;
  tpl.items.push_back(ok);
  int okPressed = 0;
  // The dialog procedure is a lambda without captures, so it reaches the local count through this
  // static pointer. It is set again on each run because okPressed is a new variable each time.
  static int* s_ok = nullptr;
  s_ok = &okPressed;
  HWND dialog = plat::ui::CreateDialogFromTemplate(
      nullptr, tpl, m_top,
      [](HWND, UINT message, WPARAM wParam, LPARAM) -> LONG_PTR {
        if (message == WM_COMMAND && LOWORD(wParam) == IDOK) ++*s_ok;
        return message == WM_INITDIALOG ? TRUE : FALSE;
      },
      0);
  ASSERT_NE(dialog, nullptr);
  auto* button = new CVrnColorButton();
  // Created directly in the dialog, with no panel as parent object, so the test has to delete it
  // itself.
  ASSERT_NE(button->Create(dialog), nullptr);
  MoveWindow(button->GetHwnd(), 10, 10, 38, 23, TRUE);
  button->SetFocus();
  // The keys go through the input queue and IsDialogMessageW, because that call is what turns
  // Enter into a press of the default button. Messages it does not take are dispatched as usual.
  auto enter = [&] {
    input::KeyEvent(VK_RETURN, true);
    input::KeyEvent(VK_RETURN, false);
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageW(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  };
  enter();
  EXPECT_EQ(m_provider.asked.size(), 1u) << "the colour button took Enter";
  EXPECT_EQ(okPressed, 0) << "not the default button";
  SetFocus(GetDlgItem(dialog, IDOK));
  enter();
  EXPECT_EQ(okPressed, 1) << "elsewhere Enter is the default button's";
  // The object goes before the dialog, so its window is not destroyed from under it by the parent.
  button->Delete();
  DestroyWindow(dialog);
}

TEST_F(ColorButtonTest, AThousandButtonsPaintedAndDestroyedGiveTheirGdiObjectsBack) {
  using plat::gdi::Kind;
  m_button->SetFocus();  // one focused: its focus rectangle is drawn as well
  t::Pump();            // the first paint has made the process's one font
  const Kind kinds[] = {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Region};
  std::vector<std::size_t> before;
  // The baseline is taken after the first paint, so objects made once and kept do not look like a
  // leak.
  for (Kind k : kinds) before.push_back(plat::gdi::LiveCount(k));
  for (int i = 0; i < 1000; ++i) {
    auto* b = new CVrnColorButton();
    // Varies the fill, so an object kept for each colour would show in the counts. Every third
    // button is disabled, 334 in all, to run the grey drawing as well.
    b->SetColor(RGB(i % 256, 0, 0));
    if (i % 3 == 0) b->SetEnabled(false);
    m_panel->AddChild(b);
    MoveWindow(b->GetHwnd(), 60, 10, 38, 23, TRUE);
    // Forces the paint now; otherwise the button would be gone before its paint message was
    // handled, and the test would count objects that were never made.
    UpdateWindow(b->GetHwnd());
    // Taken out of the panel before it is deleted, so that the panel does not keep a child that no
    // longer exists.
    m_panel->RemoveChild(b);
    b->Delete();
  }
  t::Pump();
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    SCOPED_TRACE(static_cast<int>(kinds[i]));
    EXPECT_EQ(plat::gdi::LiveCount(kinds[i]), before[i]);
  }
}

TEST_F(ColorButtonTest, TheSwatchShowsItsColourInAFlatFrame) {
  auto* swatch = new CVrnColorSwatch();
  m_panel->AddChild(swatch);
  // The panel already has its window, so adding the child is enough to create the child's.
  ASSERT_NE(swatch->GetHwnd(), nullptr);
  // At 16 pixels wide the outer columns are x 0 and x 15, which the frame checks read; (8, 8) lies
  // in the fill.
  MoveWindow(swatch->GetHwnd(), 60, 10, 16, 16, TRUE);
  SIZE preferred{};
  swatch->ResetMeasure();
  swatch->GetMeasuredSize(&preferred);
  EXPECT_EQ(preferred.cx, 16);
  EXPECT_EQ(preferred.cy, 16);
  ASSERT_TRUE(swatch->SetIntProperty(26, static_cast<std::int32_t>(RGB(0, 128, 255))));
  t::Pump();
  HWND h = swatch->GetHwnd();
  EXPECT_EQ(t::Pixel(h, POINT{8, 8}), RGB(0, 128, 255));
  EXPECT_EQ(t::Pixel(h, POINT{0, 8}), GetSysColor(COLOR_BTNSHADOW)) << "the flat frame";
  EXPECT_EQ(t::Pixel(h, POINT{15, 8}), GetSysColor(COLOR_BTNSHADOW));
  std::int32_t value = 0;
  ASSERT_TRUE(swatch->GetIntProperty(26, value));
  EXPECT_EQ(static_cast<COLORREF>(value), RGB(0, 128, 255));
  // The provider would have recorded a dialog, so an empty list shows that the click opened none.
  t::Click(ScreenPoint(h, 8, 8));
  EXPECT_TRUE(m_provider.asked.empty()) << "the swatch does not click";
}

}  // namespace
