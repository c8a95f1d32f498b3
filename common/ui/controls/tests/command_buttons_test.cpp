// The command link, split and menu buttons in a panel: their types and default state, the command link's
// measuring, which part of a split button fires which event, and the menu button's mouse, keys, dialog codes,
// BM_SETSTYLE and arrow read back from the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/bars/menu.h"
#include "common/ui/controls/command_buttons.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/event_counter.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

using CCounter = controlstest::CEventCounter;
using controlstest::Subscribe;

// A menu that records where it was asked to show itself, and for whom.
class CRecordingMenu final : public CVrnMenu {
 public:
  struct Track {
    HWND window;
    POINT point;
    bool client;
    bool focus;
  };
  // Both pointers refer to the fixture's members, which have to outlive the menu: the destructor
  // still writes through m_deleted.
  explicit CRecordingMenu(std::vector<Track>* tracks, bool* deleted) : m_tracks(tracks), m_deleted(deleted) {}
  ~CRecordingMenu() override { *m_deleted = true; }
  void Create() override {}
  void Destroy() override {}
  HMENU GetHandle() override { return nullptr; }
  CVrnMenuItem* FindItem(int) override { return nullptr; }
  void SetText(const std::wstring&) override {}
  std::wstring GetText() override { return {}; }
  // Records the request and returns at once. No popup loop runs, so the test goes straight on
  // after the click and can inspect the arguments.
  int TrackPopup(HWND window, POINT point, bool client, bool focus) override {
    m_tracks->push_back(Track{window, point, client, focus});
    return 0;
  }

 private:
  std::vector<Track>* m_tracks;
  bool* m_deleted;
};

// Answers BCM_GETIDEALSIZE with a width of 0, as a subclass may.
class CZeroIdealLink final : public CVrnCommandButton {
 public:
  // The handler stands before the chain, so BCM_GETIDEALSIZE is answered here and other messages
  // go on to CVrnCommandButton.
  BEGIN_MSG_MAP(CZeroIdealLink)
    MESSAGE_HANDLER(BCM_GETIDEALSIZE, OnIdeal)
    CHAIN_MSG_MAP(CVrnCommandButton)
  END_MSG_MAP()
  LRESULT OnIdeal(UINT, WPARAM, LPARAM lParam, BOOL&) {
    *reinterpret_cast<SIZE*>(lParam) = SIZE{0, 50};
    // TRUE reports success although the width is 0. The button therefore has to look at the width
    // itself, while the height of 50 remains usable.
    return TRUE;
  }
};

// Keeps a copy of each drop-down notification as it arrives reflected.
class CRecordingSplit final : public CVrnSplitButton {
 public:
  BEGIN_MSG_MAP(CRecordingSplit)
    MESSAGE_HANDLER(OCM_NOTIFY, OnNotify)
    CHAIN_MSG_MAP(CVrnSplitButton)
  END_MSG_MAP()
  LRESULT OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    // Copied by value, because lParam points at the sender's structure, which need not exist once
    // the message has been handled.
    seen.push_back(*reinterpret_cast<const NMBCDROPDOWN*>(lParam));
    // Leaves the message unclaimed, so the map goes on to the chained CVrnSplitButton. Claiming it
    // here would keep the notification from the base class, which the test needs for
    // DropDownEvent.
    handled = FALSE;
    return 0;
  }
  std::vector<NMBCDROPDOWN> seen;
};

// The text's width in the window DC's own font, as the command link measures it.
LONG DcTextWidth(HWND hwnd, const std::wstring& text) {
  // No font is selected into the DC, so the width comes from the font the DC already carries, not
  // from one set on the button.
  HDC dc = GetDC(hwnd);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

POINT ScreenPoint(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

// The value starts at -1, so a read that writes nothing cannot pass for a flag of 0 or 1.
std::int32_t Property57(IVrnWindow* w) {
  std::int32_t v = -1;
  EXPECT_TRUE(w->GetIntProperty(57, v));
  return v;
}

// Reads the live window's style, unlike GetStyle(), which also answers before a window exists. The
// mask drops the other style bits, so the result compares directly with one BS_ type.
DWORD TypeOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & BS_TYPEMASK; }

// Holds one panel inside the top-level window of the base fixture. The base's SetUp runs first,
// since Show() needs m_top. In TearDown the order is reversed: the panel and the children it owns
// go before the top-level, so the tests do not delete the buttons they add.
class CommandButtonsTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    m_panel = new CVrnPanel();
  }
  void TearDown() override {
    m_panel->Delete();
    TopLevelTest::TearDown();
  }
  // Adds the child before creating the panel, so that creating the panel creates the child's
  // window as well. The explicit moves then replace whatever placement the layout chose, which
  // gives the tests fixed client coordinates: by default the button is 100 x 24 at (10, 10).
  void Show(CVrnWindow* child, int width = 100, int height = 24) {
    m_panel->AddChild(child);
    ASSERT_NE(m_panel->Create(m_top), nullptr);
    MoveWindow(m_panel->GetHwnd(), 0, 0, 300, 300, TRUE);
    MoveWindow(child->GetHwnd(), 10, 10, width, height, TRUE);
    t::Pump();
  }
  CVrnPanel* m_panel = nullptr;
};

TEST_F(CommandButtonsTest, TypesFollowTheDefaultState) {
  struct Case {
    const char* name;
    CVrnButton* button;
    DWORD normal, defaultType;
  };
  // Each button is paired with the type it has normally and the one it takes on while it is the
  // default.
  const Case cases[] = {{"command link", new CVrnCommandButton(), BS_COMMANDLINK, BS_DEFCOMMANDLINK},
                        {"split button", new CVrnSplitButton(), BS_SPLITBUTTON, BS_DEFSPLITBUTTON}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.button->GetStyle() & BS_TYPEMASK, c.normal) << "before any window";
    // The panel owns the button from here on; the pointer in the table stays valid until TearDown
    // deletes the panel.
    m_panel->AddChild(c.button);
  }
  ASSERT_NE(m_panel->Create(m_top), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND h = c.button->GetHwnd();
    EXPECT_EQ(TypeOf(h), c.normal);
    EXPECT_EQ(Property57(c.button), 0);
    EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    // The default flag has to show in three places at once: the window's type bits, property 57
    // and the dialog code. Clearing it must restore the normal type.
    c.button->SetDefault(true);
    EXPECT_EQ(TypeOf(h), c.defaultType);
    EXPECT_EQ(Property57(c.button), 1);
    EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    c.button->SetDefault(false);
    EXPECT_EQ(TypeOf(h), c.normal);
  }
}

// Four links cover two paths. The first one gets a real ideal size and must report it unchanged.
// The other three are told a width of 0, so their width is rebuilt from the text and then, unless
// compact, raised to the preferred width.
TEST_F(CommandButtonsTest, CommandLinkMeasuresTheSystemsIdealOrItsTextWhenTheWidthIsZero) {
  auto* link = new CVrnCommandButton();
  link->SetText(L"Connect to the vehicle over the network");
  auto* zero = new CZeroIdealLink();
  zero->SetText(L"Connect");
  auto* compact = new CZeroIdealLink();
  compact->SetText(L"I");
  compact->SetCompactWidth(true);
  auto* raised = new CZeroIdealLink();
  raised->SetText(L"I");
  m_panel->AddChild(link);
  m_panel->AddChild(zero);
  m_panel->AddChild(compact);
  m_panel->AddChild(raised);
  ASSERT_NE(m_panel->Create(m_top), nullptr);

  SIZE ideal{};
  ASSERT_TRUE(SendMessageW(link->GetHwnd(), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
  RECT margins{};
  ASSERT_TRUE(SendMessageW(link->GetHwnd(), BCM_GETTEXTMARGIN, 0, reinterpret_cast<LPARAM>(&margins)));
  const SIZE linkText = vrn::ui::controls::MeasureButtonText(*link);
  // Ties the ideal width to the sum the fallback uses. A text 200 wide with margins of 2 on both
  // sides gives 200 + 2 + 2 + 44 = 248.
  EXPECT_EQ(ideal.cx, linkText.cx + margins.left + margins.right + 44);
  EXPECT_GE(ideal.cy, 41);
  // The measure is reset before it is read, so that the size is worked out now that the window
  // exists and can answer the message.
  link->ResetMeasure();
  SIZE got{};
  link->GetMeasuredSize(&got);
  EXPECT_EQ(got.cx, ideal.cx);
  EXPECT_EQ(got.cy, ideal.cy);

  struct Case {
    const char* name;
    CVrnCommandButton* button;
    LONG width;
  };
  // The margins read from the first link serve here too; the zero-width links override
  // BCM_GETIDEALSIZE but not BCM_GETTEXTMARGIN.
  const LONG zeroWidth = DcTextWidth(zero->GetHwnd(), L"Connect") + margins.left + margins.right + 44;
  const LONG narrow = DcTextWidth(compact->GetHwnd(), L"I") + margins.left + margins.right + 44;
  // If the narrow width were 75 or more, the last two cases could not be told apart. With a narrow
  // width of 52, the compact link stays at 52 and the raised one becomes 75.
  ASSERT_LT(narrow, 75) << "the fixture needs a text narrower than the preferred width";
  const Case cases[] = {{"text + margins + 44", zero, zeroWidth},
                        {"compact keeps the narrow width", compact, narrow},
                        {"raised to the preferred 75", raised, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.button->ResetMeasure();
    SIZE measured{};
    c.button->GetMeasuredSize(&measured);
    EXPECT_EQ(measured.cx, c.width);
    EXPECT_EQ(measured.cy, 50) << "the height as the system gave it";
  }
}

TEST_F(CommandButtonsTest, SplitButtonMainPartClicksArrowPartDropsDown) {
  auto* split = new CRecordingSplit();
  split->SetText(L"Export");
  CCounter clicks, drops;
  Subscribe(split->ClickEvent, clicks);
  Subscribe(split->DropDownEvent, drops);
  Show(split);
  HWND h = split->GetHwnd();
  // The button is 100 wide, so x = 20 lies well inside the main part, while x = 92 further down
  // lies in the arrow part at the right edge.
  t::Click(ScreenPoint(h, 20, 12));
  EXPECT_EQ(clicks.count, 1);
  EXPECT_EQ(drops.count, 0);
  t::Click(ScreenPoint(h, 92, 12));
  EXPECT_EQ(clicks.count, 1) << "the arrow part never clicks";
  ASSERT_EQ(drops.count, 1);
  // The event carries the sender as an IVrnWindow, so the pointer is converted to that base before
  // the comparison.
  EXPECT_EQ(drops.last.sender, static_cast<IVrnWindow*>(split));
  EXPECT_EQ(drops.last.wParam, 0u);
  EXPECT_EQ(drops.last.lParam, 0);
  // The drop-down reached the button as the reflected notification, with the client rectangle.
  ASSERT_EQ(split->seen.size(), 1u);
  EXPECT_EQ(split->seen[0].hdr.code, BCN_DROPDOWN);
  EXPECT_EQ(split->seen[0].hdr.hwndFrom, h);
  EXPECT_EQ(controlstest::Describe(split->seen[0].rcButton), "0,0,100,24");
}

// Puts a menu button with a recording menu into the panel. The menu writes to m_tracks and
// m_menuDeleted, so it has to be gone before the fixture's members are; the inherited TearDown
// sees to that by deleting the panel, with it the button, and with the button its menu.
class MenuButtonTest : public CommandButtonsTest {
 protected:
  void SetUp() override {
    CommandButtonsTest::SetUp();
    m_button = new CVrnMenuButton(new CRecordingMenu(&m_tracks, &m_menuDeleted));
    m_button->SetText(L"Options");
    Subscribe(m_button->ClickEvent, m_clicks);
    Show(m_button, 100, 24);
    m_hwnd = m_button->GetHwnd();
  }
  // The left edge inside the focused button's black frame: the highlight raised, the shadow when pressed.
  COLORREF EdgePixel() { return t::Pixel(m_hwnd, POINT{1, 10}); }
  CVrnMenuButton* m_button = nullptr;
  HWND m_hwnd = nullptr;
  std::vector<CRecordingMenu::Track> m_tracks;
  bool m_menuDeleted = false;
  CCounter m_clicks;
};

TEST_F(MenuButtonTest, ReleaseOnTheArrowPartOpensTheMenuElsewhereClicks) {
  // The two clicks straddle the boundary on a button 100 wide: x = 84, where the separator is
  // painted, still clicks, and x = 85 opens the menu.
  t::Click(ScreenPoint(m_hwnd, 84, 12));
  EXPECT_EQ(m_clicks.count, 1);
  EXPECT_TRUE(m_tracks.empty());
  t::Click(ScreenPoint(m_hwnd, 85, 12));
  EXPECT_EQ(m_clicks.count, 1);
  ASSERT_EQ(m_tracks.size(), 1u);
  RECT window{};
  GetWindowRect(m_hwnd, &window);
  EXPECT_EQ(m_tracks[0].window, m_hwnd);
  // The menu is asked for at the window's lower left corner in screen coordinates, which is why
  // client is false. A button at screen (110, 110) and 24 high gives (110, 134).
  EXPECT_EQ(m_tracks[0].point.x, window.left);
  EXPECT_EQ(m_tracks[0].point.y, window.bottom);
  EXPECT_FALSE(m_tracks[0].client);
  EXPECT_FALSE(m_tracks[0].focus);
  EXPECT_FALSE(m_button->IsPressed());
  // Opening the menu must not leave the button holding the mouse, or later input would still go to
  // it.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(MenuButtonTest, DragOutAndReleaseDoesNothingAndTheFaceIsReleased) {
  // Focus comes first, so that EdgePixel() reads inside the frame and the colour kept here is a
  // fair baseline for the pressed and released looks.
  m_button->SetFocus();
  t::Pump();
  const COLORREF released = EdgePixel();
  EXPECT_EQ(released, GetSysColor(COLOR_BTNHIGHLIGHT));
  t::MoveMouse(ScreenPoint(m_hwnd, 50, 12));
  // Press and release are sent separately instead of through Click(), so that the state in between
  // can be checked.
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, ScreenPoint(m_hwnd, 50, 12));
  t::Pump();
  EXPECT_TRUE(m_button->IsPressed());
  EXPECT_NE(EdgePixel(), released) << "pressed looks sunken";
  // The point (250, 200) is outside the 100 x 24 button. While the mouse button is held, the
  // pressed state follows the pointer out and back in.
  t::MoveMouse(ScreenPoint(m_hwnd, 250, 200));
  EXPECT_FALSE(m_button->IsPressed()) << "outside the button";
  t::MoveMouse(ScreenPoint(m_hwnd, 50, 12));
  EXPECT_TRUE(m_button->IsPressed()) << "back inside";
  t::MoveMouse(ScreenPoint(m_hwnd, 250, 200));
  // The place of the release decides: let go outside, the button neither clicks nor opens the
  // menu, and its raised edge is back.
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, ScreenPoint(m_hwnd, 250, 200));
  t::Pump();
  EXPECT_EQ(m_clicks.count, 0);
  EXPECT_TRUE(m_tracks.empty());
  EXPECT_FALSE(m_button->IsPressed());
  EXPECT_EQ(EdgePixel(), released);
}

TEST_F(MenuButtonTest, SpaceAndReturnClickOnKeyUpAndNeverOpenTheMenu) {
  m_button->SetFocus();
  for (UINT key : {VK_SPACE, VK_RETURN}) {
    SCOPED_TRACE(key);
    // The counter keeps running over both keys, so each one is measured against its own start:
    // Space takes it from 0 to 1, Return from 1 to 2.
    const int before = m_clicks.count;
    t::KeyDown(key);
    EXPECT_TRUE(m_button->IsPressed());
    EXPECT_EQ(m_clicks.count, before) << "nothing until the key comes up";
    t::KeyUp(key);
    EXPECT_EQ(m_clicks.count, before + 1);
    EXPECT_FALSE(m_button->IsPressed());
  }
  EXPECT_TRUE(m_tracks.empty());
}

TEST_F(MenuButtonTest, DialogCodesAndTheDefaultFlag) {
  // WM_GETDLGCODE takes the key in wParam and, in lParam, either a pointer to the message being
  // processed or 0. The lambda below sends both forms.
  MSG returnKey{m_hwnd, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  auto code = [&](WPARAM key, bool record) {
    return SendMessageW(m_hwnd, WM_GETDLGCODE, key, record ? reinterpret_cast<LPARAM>(&returnKey) : 0);
  };
  EXPECT_EQ(code(0, false), 0x2020);
  // The Return record adds 4 to the answer, 0x2020 becoming 0x2024. The key in wParam without a
  // record changes nothing.
  EXPECT_EQ(code(VK_RETURN, true), 0x2024);
  EXPECT_EQ(code(VK_RETURN, false), 0x2020) << "no message record";
  EXPECT_EQ(Property57(m_button), 0);

  // The dialog manager's request moves the flag; the window stays owner-drawn.
  SendMessageW(m_hwnd, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EXPECT_EQ(TypeOf(m_hwnd), BS_OWNERDRAW);
  // The default flag swaps 0x20 for 0x10, and the 4 for Return is added as before: 0x2010 and
  // 0x2014.
  EXPECT_EQ(code(0, false), 0x2010);
  EXPECT_EQ(code(VK_RETURN, true), 0x2014);
  EXPECT_TRUE(m_button->IsDefault());
  EXPECT_EQ(Property57(m_button), 1);
  // The style change only asks for a repaint; the queue has to run before the corner pixel is
  // read.
  t::Pump();
  EXPECT_EQ(t::Pixel(m_hwnd, POINT{0, 0}), RGB(0, 0, 0)) << "the default look has a black frame";
  SendMessageW(m_hwnd, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  EXPECT_FALSE(m_button->IsDefault());
  EXPECT_EQ(code(0, false), 0x2020);
  t::Pump();
  EXPECT_NE(t::Pixel(m_hwnd, POINT{0, 0}), RGB(0, 0, 0));

  // SetDefault and property 57 use the same flag.
  ASSERT_TRUE(m_button->SetIntProperty(57, 1));
  EXPECT_EQ(code(0, false), 0x2010);
  EXPECT_EQ(TypeOf(m_hwnd), BS_OWNERDRAW);
  m_button->SetDefault(false);
  EXPECT_EQ(Property57(m_button), 0);

  m_button->SetEnabled(false);
  // Disabling drops both the push button bits and the extra answer for Return, leaving 0x2000
  // either way.
  EXPECT_EQ(code(0, false), 0x2000);
  EXPECT_EQ(code(VK_RETURN, true), 0x2000);
}

TEST_F(MenuButtonTest, TheArrowIsASevenPixelTriangleAndEtchedWhenDisabled) {
  // A 100 x 24 button unfocused: the arrow part spans x 84..100, the point at (92, 13).
  const int x = 92, y = 13;
  // Offsets count from the triangle's point, so pixel(-3, -3) reads client (89, 10).
  auto pixel = [&](int dx, int dy) { return t::Pixel(m_hwnd, POINT{x + dx, y + dy}); };
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(pixel(0, 0), RGB(0, 0, 0));
  // Row r lies r pixels above the point and is 2r + 1 wide, so the rows measure 1, 3, 5 and 7. Row
  // 3 covers x 89 to 95 at y 10, and x 88 and 96 must already show the face.
  for (int row = 1; row <= 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(pixel(-row, -row), RGB(0, 0, 0));
    EXPECT_EQ(pixel(row, -row), RGB(0, 0, 0));
    EXPECT_EQ(pixel(-row - 1, -row), face);
    EXPECT_EQ(pixel(row + 1, -row), face);
  }
  EXPECT_EQ(pixel(0, -4), face) << "four rows";
  EXPECT_EQ(pixel(0, 1), face);
  EXPECT_EQ(t::Pixel(m_hwnd, POINT{84, 10}), ColorAdjustLuma(GetSysColor(COLOR_WINDOWTEXT), 650, TRUE))
      << "the separator";

  m_button->SetEnabled(false);
  t::Pump();
  EXPECT_EQ(pixel(0, 0), GetSysColor(COLOR_GRAYTEXT));
  EXPECT_EQ(pixel(-3, -3), GetSysColor(COLOR_GRAYTEXT));
  // The highlight stroke from (x + 4, y - 3) down to (x, y + 1), its end point left out.
  EXPECT_EQ(pixel(4, -3), GetSysColor(COLOR_BTNHIGHLIGHT));
  // In client coordinates the stroke starts at (96, 10) and passes through (94, 12) and (93, 13),
  // just right of the grey triangle.
  EXPECT_EQ(pixel(2, -1), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(pixel(1, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
  // This is client (92, 14), where the stroke ends. Windows lines leave out their last point, so
  // the face shows through as in the enabled state.
  EXPECT_EQ(pixel(0, 1), face);
}

TEST_F(MenuButtonTest, TheButtonDeletesItsMenu) {
  EXPECT_FALSE(m_menuDeleted);
  // Taking the button out of the panel first makes the test its owner; otherwise TearDown would
  // delete it a second time with the panel.
  m_panel->RemoveChild(m_button);
  m_button->Delete();
  EXPECT_TRUE(m_menuDeleted);
  m_button = nullptr;
}

}  // namespace
