// The bitmap-button kit over "BUTTON" in a plain parent: the state bits its messages keep, which image each state
// shows, who sends the click in each mode (once, never twice), the automatic check, the repeat on the layer's
// clock and the tip made with the window.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "platform/comctl/bitmap_button.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;

// Every test puts a live kit button in a popup parent, then drives it with injected input or by
// setting its state members directly. Results are read from the kit's members, from the image
// index it picks, or from the WM_COMMAND log. The log is global because ParentProc is a plain
// function that cannot see the fixture; SetUp empties it. Make builds and shows a configured
// button, and Clicks reads the log for that button's id. Table tests call TearDown and SetUp
// between rows, so each row starts with a new parent and an empty log.
std::vector<WPARAM> g_commands;  // what the parent got

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) g_commands.push_back(wParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class CKitButton : public CBitmapButtonImpl<CKitButton> {
 public:
  DECLARE_WND_SUPERCLASS(L"KitTestBitmapButton", WC_BUTTONW)
  explicit CKitButton(DWORD style) : CBitmapButtonImpl(style) {}
};

class BitmapButtonKitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"BitmapKitTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    g_commands.clear();
    m_parent = CreateWindowExW(0, L"BitmapKitTestParent", L"", WS_POPUP | WS_VISIBLE, 20, 20, 300, 100, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(m_parent, nullptr);
  }
  // The kit object goes first, while its parent window still exists. The clock is reset last, so a
  // manual clock that a test installed stays in force until the windows are gone and the queue is
  // pumped.
  void TearDown() override {
    m_button.reset();
    DestroyWindow(m_parent);
    t::Pump();
    plat::SetClock(nullptr);
  }
  // Four images (normal 0, pushed 1, focus-or-hover 2, disabled 3) of 16 x 16 at (10, 10), 24 x 24.
  CKitButton& Make(DWORD style, bool withPushed = true) {
    // A second Make in one test replaces the object, so a reference from the first call must not
    // be used afterwards.
    m_button = std::make_unique<CKitButton>(style);
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 1);
    HDC screen = GetDC(nullptr);
    // The bitmaps stay unpainted because the tests compare image indices, not pixels.
    // ImageList_Add copies each bitmap, so it can be deleted at once; four adds give the indices 0
    // to 3.
    for (int i = 0; i < 4; ++i) {
      HBITMAP b = CreateCompatibleBitmap(screen, 16, 16);
      ImageList_Add(list, b, nullptr);
      DeleteObject(b);
    }
    ReleaseDC(nullptr, screen);
    m_button->SetImageList(list);
    m_button->SetImages(0, withPushed ? 1 : -1, 2, 3);
    const RECT r{10, 10, 34, 34};
    // The id 77 is what Clicks looks for in the low word of each logged wParam.
    EXPECT_NE(m_button->Create(m_parent, &r, nullptr, 0, 0, 77), nullptr);
    t::Pump();
    return *m_button;
  }
  POINT Centre() const {
    // The middle of the 24 x 24 client area. On the screen it is 20 (parent) + 10 (button) + 12 =
    // 42 both ways.
    POINT p{12, 12};
    ClientToScreen(m_button->m_hWnd, &p);
    return p;
  }
  // Screen coordinates: the parent ends at y = 120, so this point lies outside both the button and
  // its parent.
  POINT Away() const { return POINT{200, 200}; }
  int Clicks() const {
    int n = 0;
    for (WPARAM w : g_commands)
      if (LOWORD(w) == 77 && HIWORD(w) == BN_CLICKED) ++n;
    return n;
  }
  HWND m_parent = nullptr;
  std::unique_ptr<CKitButton> m_button;
};

TEST_F(BitmapButtonKitTest, TheWindowIsOwnerDrawnWithItsTipFromTheStart) {
  // Built by hand because Make creates the window straight away, and here the tip text has to be
  // set before Create.
  m_button = std::make_unique<CKitButton>(0);
  m_button->SetToolTipText(L"Rewind");
  const RECT r{10, 10, 34, 34};
  HWND h = m_button->Create(m_parent, &r, nullptr, 0, 0, 77);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_OWNERDRAW));
  ASSERT_NE(m_button->m_tip, nullptr);
  wchar_t text[32] = {};
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = h;
  // The tip finds a tool by the pair hwnd and uId, and the kit's tool has the button's handle in
  // both.
  info.uId = reinterpret_cast<UINT_PTR>(h);
  info.lpszText = text;
  ASSERT_TRUE(SendMessageW(m_button->m_tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info)));
  EXPECT_STREQ(text, L"Rewind");
  EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), 1);
  // Copied before the window goes, so the last check does not depend on what the kit leaves in
  // m_tip.
  HWND tip = m_button->m_tip;
  DestroyWindow(h);
  EXPECT_FALSE(IsWindow(tip)) << "the tip goes with the window";
}

TEST_F(BitmapButtonKitTest, ThePointerRestingOnTheButtonShowsItsTipUnlessTheTextIsTakenAway) {
  auto clock = std::make_shared<plat::ManualClock>(1000);
  // Installed before Make, so the tip's delay is counted on the manual clock from the start.
  plat::SetClock(clock);
  CKitButton& button = Make(0);
  button.SetToolTipText(L"Play");
  const auto initial = static_cast<std::uint64_t>(SendMessageW(button.m_tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
  // The clock advances only after the pointer has moved, so the whole initial delay plus 1 ms
  // passes with the pointer at rest.
  auto rest = [&](POINT at) {
    t::MoveMouse(at);
    clock->Advance(initial + 1);
    t::Pump();
    t::Pump();
  };
  rest(Centre());
  EXPECT_TRUE(IsWindowVisible(button.m_tip)) << "the kit relays the pointer's messages to its tip";
  rest(Away());
  EXPECT_FALSE(IsWindowVisible(button.m_tip));
  button.SetToolTipText(nullptr);
  rest(Centre());
  EXPECT_FALSE(IsWindowVisible(button.m_tip)) << "no text: no tip";
}

TEST_F(BitmapButtonKitTest, EachStateShowsItsImage) {
  struct Case {
    const char* name;
    DWORD style;
    bool pushedImage;
    // Some rows write m_fPressed or m_fMouseOver directly, which tests the choice of image apart
    // from the input that normally sets the bits.
    std::function<void(CKitButton&)> set;
    int image;
  } cases[] = {
      {"normal", 0, true, [](CKitButton&) {}, 0},
      {"pressed", 0, true, [](CKitButton& b) { b.m_fPressed = 1; }, 1},
      {"pressed, no pushed image", 0, false, [](CKitButton& b) { b.m_fPressed = 1; }, 0},
      {"focused", 0, true, [](CKitButton& b) { SetFocus(b.m_hWnd); }, 2},
      {"focused in hover mode", BMPBTN_HOVER, true, [](CKitButton& b) { SetFocus(b.m_hWnd); }, 0},
      {"hot in hover mode", BMPBTN_HOVER, true, [](CKitButton& b) { b.m_fMouseOver = 1; }, 2},
      {"disabled", 0, true, [](CKitButton& b) { EnableWindow(b.m_hWnd, FALSE); }, 3},
      {"checked in check mode", BMPBTN_CHECK, true, [](CKitButton& b) { b.SetCheck(true); }, 1},
      {"checked, no check mode", 0, true, [](CKitButton& b) { b.SetCheck(true); }, 0},
  };
  for (const Case& c : cases) {
    CKitButton& button = Make(c.style, c.pushedImage);
    c.set(button);
    EXPECT_EQ(button.CurrentImage(), c.image) << c.name;
    // Run by hand so focus, enabling and check state cannot leak into the next row. The closing
    // SetUp leaves a parent for the TearDown that the framework runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(BitmapButtonKitTest, OneCommandPerClickWhoeverSendsIt) {
  struct Case {
    const char* name;
    DWORD style;
    bool checkedAfter;
  } cases[] = {
      {"plain: the BUTTON procedure", 0, false},
      {"hover mode: the kit", BMPBTN_HOVER, false},
      {"check mode", BMPBTN_CHECK, false},
      {"automatic check", BMPBTN_AUTOCHECK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKitButton& button = Make(c.style);
    t::Click(Centre());
    EXPECT_EQ(Clicks(), 1);
    EXPECT_EQ(button.GetCheck(), c.checkedAfter);
    EXPECT_FALSE(button.m_fPressed);
    // Pressed, dragged out and let go outside: no command.
    t::Drag(Centre(), Away());
    // The log is not cleared after the click, so a total still at 1 means the drag added nothing.
    EXPECT_EQ(Clicks(), 1);
    EXPECT_FALSE(button.m_fPressed);
    TearDown();
    SetUp();
  }
}

TEST_F(BitmapButtonKitTest, HoverModeTracksTheMouseUntilItLeaves) {
  CKitButton& button = Make(BMPBTN_HOVER);
  t::MoveMouse(Centre());
  EXPECT_TRUE(button.m_fMouseOver);
  t::MoveMouse(Away());
  EXPECT_FALSE(button.m_fMouseOver) << "WM_MOUSELEAVE cleared it";
  // This replaces the first object; button is dead from here on.
  CKitButton& plain = Make(0);
  t::MoveMouse(Centre());
  EXPECT_FALSE(plain.m_fMouseOver) << "the kit itself tracks the mouse only in hover mode";
}

TEST_F(BitmapButtonKitTest, AutoRepeatSendsTheCommandOnTheClockWhileHeld) {
  auto clock = std::make_shared<plat::ManualClock>(1000);
  plat::SetClock(clock);
  CKitButton& button = Make(BMPBTN_AUTOFIRE);
  // Press and release are injected separately, so the button stays held while the clock moves.
  input::MouseMove(Centre());
  input::MouseButton(input::Button::Left, true, Centre());
  t::Pump();
  // Steps of 50 ms with a pump after each let every repeat be dispatched on its own, where one
  // long jump could merge several timer ticks. Pass multiples of 50, since the division drops any
  // remainder.
  auto advance = [&](int ms) {
    for (int i = 0; i < ms / 50; ++i) {
      clock->Advance(50);
      t::Pump();
    }
  };
  advance(450);
  EXPECT_EQ(Clicks(), 0) << "before the first delay";
  advance(100);  // 550 ms: the first repeat
  EXPECT_EQ(Clicks(), 1);
  advance(300);  // 850 ms: 600, 700, 800
  EXPECT_EQ(Clicks(), 4);
  // Dragged off the button it stops repeating.
  input::MouseMove(Away());
  t::Pump();
  // The mouse button is still down here; leaving the window alone ends the pressed state.
  EXPECT_FALSE(button.m_fPressed);
  advance(300);
  EXPECT_EQ(Clicks(), 4);
  input::MouseButton(input::Button::Left, false, Away());
  t::Pump();
  advance(300);
  EXPECT_EQ(Clicks(), 4) << "the timers went with the release";
}

}  // namespace
