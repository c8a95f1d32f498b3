// The button over real windows: what a press, a release, Space and BM_CLICK tell the parent and in which order,
// the automatic check and radio types with their WS_GROUP runs, the dialog codes, the ideal size, owner drawing,
// and the colours the parent hands it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/comctl/button.h"
#include "platform/comctl/tests/bars_fixture.h"

namespace {

namespace t = plat::ui::test;

// The tests create real buttons in the recording frame, drive them with injected input or
// messages, and check the commands the parent got, the button's own answers, its drawing requests
// or its pixels. Input is injected in screen coordinates, so Centre converts from the client area
// first. Tests that care about message order or absence clear the spy just before the action. Hex
// turns a colour into text so that a failed comparison is readable; red is the low byte of a
// COLORREF, so RGB(0xF0, 0xE4, 0xB0) reads "B0E4F0".
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

// Injects one half of a click and pumps until it is handled. After a call with down true the
// button stays held, so a test can move the pointer or take the capture away before the release.
void Press(POINT at, bool down) {
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, down, at);
  t::Pump();
}

struct Command {
  HWND from;
  WORD id;
  WORD code;
};

class ButtonTest : public barstest::BarsTest {
 protected:
  void SetUp() override {
    // The base SetUp creates m_frame, so it has to run before a handler can be attached to it.
    BarsTest::SetUp();
    On(m_frame, WM_COMMAND, [this](HWND, WPARAM wParam, LPARAM lParam) {
      m_commands.push_back(Command{reinterpret_cast<HWND>(lParam), LOWORD(wParam), HIWORD(wParam)});
      return LRESULT{0};
    });
  }
  // For a child window the menu argument carries the control id; intptr_t widens the int to
  // pointer size first. The window is not kept in a list: it goes with its parent, or when the
  // test destroys it.
  HWND Button(DWORD style, const wchar_t* text, RECT r, int id, HWND parent = nullptr) {
    HWND h = CreateWindowExW(0, WC_BUTTONW, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, parent ? parent : m_frame,
                             reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  POINT Centre(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    // A client rectangle starts at 0,0, so halving right and bottom is enough: a 100 x 30 button
    // gives (50, 15).
    return Screen(h, POINT{r.right / 2, r.bottom / 2});
  }
  std::size_t Clicks(HWND from) const {
    std::size_t n = 0;
    // Matching both the sender and the code keeps neighbours and focus notifications out of the
    // count.
    for (const Command& c : m_commands) n += c.from == from && c.code == BN_CLICKED;
    return n;
  }
  LRESULT Check(HWND h) { return SendMessageW(h, BM_GETCHECK, 0, 0); }
  std::vector<Command> m_commands;
};

// The ways to try a click. Disabled tries the mouse, Space and BM_CLICK one after another on the
// same button.
enum class Input { Click, Space, PressInsideReleaseOutside, Disabled, Message };

// Every type of button clicks the same way; only what an automatic type checks first differs.
TEST_F(ButtonTest, TheRoadsOfAClickNotifyOnceAndOnlyForAReleaseInside) {
  struct Case {
    const char* name;
    DWORD style;
    Input input;
    std::size_t clicks;
    LRESULT check;  // BM_GETCHECK afterwards
  };
  // A manual check box reports its click but stays at 0, because changing the check is left to the
  // parent. Only the automatic types end at 1, and only on the roads that really click.
  const Case cases[] = {
      {"push click", BS_PUSHBUTTON, Input::Click, 1, 0},
      {"push space", BS_PUSHBUTTON, Input::Space, 1, 0},
      {"push drag out", BS_PUSHBUTTON, Input::PressInsideReleaseOutside, 0, 0},
      {"push disabled", BS_PUSHBUTTON, Input::Disabled, 0, 0},
      {"push BM_CLICK", BS_PUSHBUTTON, Input::Message, 1, 0},
      {"default click", BS_DEFPUSHBUTTON, Input::Click, 1, 0},
      {"check click", BS_AUTOCHECKBOX, Input::Click, 1, 1},
      {"check space", BS_AUTOCHECKBOX, Input::Space, 1, 1},
      {"check drag out", BS_AUTOCHECKBOX, Input::PressInsideReleaseOutside, 0, 0},
      {"check disabled", BS_AUTOCHECKBOX, Input::Disabled, 0, 0},
      {"check BM_CLICK", BS_AUTOCHECKBOX, Input::Message, 1, 1},
      {"manual check click", BS_CHECKBOX, Input::Click, 1, 0},
      {"radio click", BS_AUTORADIOBUTTON, Input::Click, 1, 1},
      {"radio space", BS_AUTORADIOBUTTON, Input::Space, 1, 1},
      {"radio drag out", BS_AUTORADIOBUTTON, Input::PressInsideReleaseOutside, 0, 0},
      {"owner draw click", BS_OWNERDRAW, Input::Click, 1, 0},
      {"owner draw space", BS_OWNERDRAW, Input::Space, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_commands.clear();
    HWND b = Button(c.style | WS_TABSTOP, L"Go", RECT{10, 10, 110, 40}, 42);
    HWND other = Button(BS_PUSHBUTTON, L"Other", RECT{10, 60, 110, 90}, 43);
    // The neighbour gets the focus first, so a press on b that takes the focus is a visible
    // change.
    SetFocus(other);
    // Cleared after creation and focusing, so the order check below sees only what the input
    // caused.
    Spy().Clear();
    switch (c.input) {
      case Input::Click:
        t::Click(Centre(b));
        EXPECT_EQ(GetFocus(), b) << "a press takes the focus";
        break;
      case Input::Space:
        SetFocus(b);
        t::KeyDown(VK_SPACE);
        EXPECT_EQ(Clicks(b), 0u) << "nothing before the key comes up";
        EXPECT_TRUE(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
        t::KeyUp(VK_SPACE);
        break;
      case Input::PressInsideReleaseOutside:
        // The frame's client point (300, 300) is far outside b, which covers 10 to 110 by 10 to
        // 40.
        t::Drag(Centre(b), Screen(m_frame, POINT{300, 300}));
        break;
      case Input::Disabled:
        EnableWindow(b, FALSE);
        t::Click(Centre(b));
        SetFocus(b);
        t::Key(VK_SPACE);
        SendMessageW(b, BM_CLICK, 0, 0);
        break;
      case Input::Message:
        SendMessageW(b, BM_CLICK, 0, 0);
        break;
    }
    EXPECT_EQ(Clicks(b), c.clicks);
    for (const Command& cmd : m_commands) {
      // The neighbour holds the focus unless b takes it, so its commands are left out here.
      if (cmd.from == b) {
        EXPECT_EQ(cmd.id, 42);
      }
    }
    EXPECT_EQ(Check(b), c.check);
    EXPECT_FALSE(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED) << "released";
    // Whichever road was taken, the button must not keep the mouse: a capture left behind would
    // send later input to it.
    EXPECT_EQ(GetCapture(), nullptr);
    // Only the automatic rows that clicked pass this test; the others have no check to put in
    // order.
    if (c.clicks && c.check) {
      // The check comes first, by a message to the button itself, then the parent hears of the click.
      std::vector<UINT> order;
      for (const t::Received& r : Spy().All())
        if ((r.hwnd == b && r.message == BM_SETCHECK) || (r.hwnd == m_frame && r.message == WM_COMMAND))
          order.push_back(r.message);
      EXPECT_EQ(order, (std::vector<UINT>{BM_SETCHECK, WM_COMMAND}));
    }
    // Both go before the next row, which creates its buttons at the same places with the same ids.
    DestroyWindow(b);
    DestroyWindow(other);
  }
}

TEST_F(ButtonTest, PressShowsPushedOnlyWhileThePointerStaysInside) {
  HWND b = Button(BS_PUSHBUTTON, L"Go", RECT{10, 10, 110, 40}, 1);
  const POINT inside = Centre(b), outside = Screen(m_frame, POINT{300, 300});
  t::MoveMouse(inside);
  Press(inside, true);
  EXPECT_EQ(GetCapture(), b);
  EXPECT_TRUE(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  // The capture keeps the moves coming to b although the pointer has left it, which is how it
  // learns to come up and, on the way back, to go down again.
  t::MoveMouse(outside);
  EXPECT_FALSE(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  t::MoveMouse(inside);
  EXPECT_TRUE(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  Press(inside, false);
  EXPECT_EQ(Clicks(b), 1u);
  // Losing the capture midway cancels the press.
  Press(inside, true);
  // The mouse button is still down when the capture goes. The release that follows is inside the
  // button, yet it must not click, so the total stays at 1.
  ReleaseCapture();
  Press(inside, false);
  EXPECT_EQ(Clicks(b), 1u);
  EXPECT_FALSE(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
}

TEST_F(ButtonTest, AnAutomaticRadioClearsTheOthersOfItsGroupRunOnly) {
  // WS_GROUP on a and on after cuts the siblings, in order of creation, into three runs: before
  // alone; a, b, push, manual and c; and after. A click on c may therefore clear a and b only.
  HWND panel = Child(m_frame, RECT{0, 0, 400, 250});
  // The buttons here are children of the panel, so their commands go to it and not to the frame;
  // both handlers fill the same list.
  On(panel, WM_COMMAND, [this](HWND, WPARAM wParam, LPARAM lParam) {
    m_commands.push_back(Command{reinterpret_cast<HWND>(lParam), LOWORD(wParam), HIWORD(wParam)});
    return LRESULT{0};
  });
  HWND before = Button(BS_AUTORADIOBUTTON, L"before", RECT{10, 0, 150, 20}, 10, panel);  // a run of its own
  HWND a = Button(BS_AUTORADIOBUTTON | WS_GROUP, L"a", RECT{10, 30, 150, 50}, 11, panel);
  HWND b = Button(BS_AUTORADIOBUTTON, L"b", RECT{10, 60, 150, 80}, 12, panel);
  HWND push = Button(BS_PUSHBUTTON, L"push", RECT{200, 60, 280, 80}, 13, panel);  // not a radio: skipped
  HWND manual = Button(BS_RADIOBUTTON, L"manual", RECT{200, 90, 280, 110}, 14, panel);  // not automatic
  HWND c = Button(BS_AUTORADIOBUTTON, L"c", RECT{10, 90, 150, 110}, 15, panel);
  HWND after = Button(BS_AUTORADIOBUTTON | WS_GROUP, L"after", RECT{10, 120, 150, 140}, 16, panel);
  // Every radio except c starts checked, so afterwards a 0 shows who was cleared and a 1 who was
  // left alone.
  for (HWND h : {before, a, b, manual, after}) SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
  Spy().Clear();
  t::Click(Centre(c));
  EXPECT_EQ(Check(c), 1);
  EXPECT_EQ(Check(a), 0);
  EXPECT_EQ(Check(b), 0);
  // This one stands in the same run as c but is not of the automatic type, so it keeps its check.
  EXPECT_EQ(Check(manual), 1);
  EXPECT_EQ(Check(before), 1);
  EXPECT_EQ(Check(after), 1);
  // The push button must not even be sent the message; a check value of 0 alone would not show
  // that.
  EXPECT_TRUE(Spy().Of(push, {BM_SETCHECK}).empty());
  EXPECT_EQ(Clicks(c), 1u);
  t::Click(Centre(c));  // already checked: notifies again
  EXPECT_EQ(Clicks(c), 2u);
  EXPECT_EQ(Check(c), 1);
  // The first of a run without WS_GROUP anywhere before it: the run starts at the first sibling.
  t::Click(Centre(before));
  EXPECT_EQ(Check(before), 1);
  EXPECT_EQ(Check(c), 1) << "c stands in another run";
}

TEST_F(ButtonTest, DialogCodesFollowTheType) {
  struct Case {
    DWORD style;
    LRESULT code;
  };
  // All the types share 0x2000. A push button adds 0x0020, a default one 0x0010 and both radio
  // types 0x0040, while check boxes, owner-drawn buttons and group boxes add nothing.
  for (const Case& c : {Case{BS_PUSHBUTTON, 0x2020}, Case{BS_DEFPUSHBUTTON, 0x2010}, Case{BS_AUTORADIOBUTTON, 0x2040},
                        Case{BS_RADIOBUTTON, 0x2040}, Case{BS_AUTOCHECKBOX, 0x2000}, Case{BS_CHECKBOX, 0x2000},
                        Case{BS_OWNERDRAW, 0x2000}, Case{BS_GROUPBOX, 0x2000}}) {
    SCOPED_TRACE(c.style);
    HWND b = Button(c.style, L"x", RECT{0, 0, 50, 20}, 1);
    EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), c.code);
    DestroyWindow(b);
  }
  // BM_SETSTYLE moves a push button to the default type and back.
  HWND b = Button(BS_PUSHBUTTON | BS_NOTIFY, L"x", RECT{0, 0, 50, 20}, 1);
  // The value sent contains no window style, so WS_CHILD survives only if the message replaces the
  // button's own style bits and leaves the rest.
  SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), 0x2010);
  EXPECT_EQ(GetWindowLongW(b, GWL_STYLE) & WS_CHILD, static_cast<LONG>(WS_CHILD)) << "window styles kept";
}

TEST_F(ButtonTest, IdealSizeIsTheTextWithTheTypesRoom) {
  // The test measures with the same font it gives each button through WM_SETFONT, otherwise the
  // two text extents could not be compared.
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  auto extent = [&](const std::wstring& s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return size;
  };
  // A push button's room counts both sides: with 2 px edges it is 2 * (2 + 4) = 12 wide and 2 * (2
  // + 2) = 8 high. Check boxes and radios add 22 to the width and nothing to the height, except a
  // push-like one, which is sized as a push button.
  const int cx = 2 * (GetSystemMetrics(SM_CXEDGE) + 4), cy = 2 * (GetSystemMetrics(SM_CYEDGE) + 2);
  struct Case {
    DWORD style;
    std::wstring text;
    int addX, addY;
  };
  const std::wstring longText = L"Automatically load most recent configuration on startup";
  for (const Case& c : {Case{BS_PUSHBUTTON, L"", cx, cy}, Case{BS_PUSHBUTTON, L"Import...", cx, cy},
                        Case{BS_DEFPUSHBUTTON, L"OK", cx, cy}, Case{BS_AUTOCHECKBOX, longText, 22, 0},
                        Case{BS_AUTORADIOBUTTON, L"Dark", 22, 0}, Case{BS_AUTOCHECKBOX | BS_PUSHLIKE, L"On", cx, cy}}) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // The window is only 30 x 10, smaller than most of the texts, so the answer has to come from
    // the text and not from the current size.
    HWND b = Button(c.style, c.text.c_str(), RECT{0, 0, 30, 10}, 1);
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SIZE size{};
    EXPECT_TRUE(SendMessageW(b, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&size)));
    const SIZE text = extent(c.text);
    EXPECT_EQ(size.cx, text.cx + c.addX);
    EXPECT_EQ(size.cy, text.cy + c.addY);
    DestroyWindow(b);
  }
  // The old font goes back before the DC is deleted. The test's font is a stock object and is not
  // deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  HWND b = Button(BS_PUSHBUTTON, L"x", RECT{0, 0, 30, 10}, 1);
  // Without a SIZE to fill, the message answers FALSE.
  EXPECT_FALSE(SendMessageW(b, BCM_GETIDEALSIZE, 0, 0));
}

TEST_F(ButtonTest, OwnerDrawingAsksTheParentForEachChange) {
  // The fields are copied because the DRAWITEMSTRUCT is only valid while the message is being
  // handled.
  struct Drawn {
    UINT type, id, action, state;
  };
  std::vector<Drawn> drawn;
  On(m_frame, WM_DRAWITEM, [&](HWND, WPARAM, LPARAM lParam) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    drawn.push_back(Drawn{item->CtlType, item->CtlID, item->itemAction, item->itemState});
    return LRESULT{TRUE};
  });
  HWND b = Button(BS_OWNERDRAW, L"", RECT{10, 10, 110, 40}, 7);
  t::Pump();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().type, ODT_BUTTON);
  EXPECT_EQ(drawn.back().id, 7u);
  EXPECT_EQ(drawn.back().action, ODA_DRAWENTIRE);
  drawn.clear();
  SetFocus(b);
  // There is no pump since SetFocus: the request for a focus change must arrive during the call
  // itself. The same holds for BM_SETSTATE below.
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().action, ODA_FOCUS);
  EXPECT_EQ(drawn.back().state, ODS_FOCUS);
  drawn.clear();
  SendMessageW(b, BM_SETSTATE, TRUE, 0);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().action, ODA_SELECT);
  // The states add up: the button still has the focus while it is shown pressed.
  EXPECT_EQ(drawn.back().state, ODS_FOCUS | ODS_SELECTED);
  SendMessageW(b, BM_SETSTATE, FALSE, 0);
  EnableWindow(b, FALSE);
  // Cleared after the state change and the disabling, so only requests made from here on count:
  // the pump's repaint, which asks for the entire button.
  drawn.clear();
  t::Pump();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().action, ODA_DRAWENTIRE);
  EXPECT_TRUE(drawn.back().state & ODS_DISABLED);
}

TEST_F(ButtonTest, FocusNotificationsOnlyWithNotifyStyle) {
  HWND quiet = Button(BS_PUSHBUTTON, L"a", RECT{0, 0, 50, 20}, 1);
  HWND loud = Button(BS_PUSHBUTTON | BS_NOTIFY, L"b", RECT{0, 30, 50, 50}, 2);
  SetFocus(quiet);
  SetFocus(loud);
  SetFocus(quiet);
  std::vector<WORD> codes;
  // Anything sent by another button becomes 0xFFFF, which matches no expected code, so a
  // notification from quiet would fail the comparison below.
  for (const Command& c : m_commands) codes.push_back(c.from == loud ? c.code : 0xFFFF);
  EXPECT_EQ(codes, (std::vector<WORD>{BN_SETFOCUS, BN_KILLFOCUS}));
}

TEST_F(ButtonTest, TheParentsColoursFillAndDrawTheText) {
  constexpr COLORREF kBack = RGB(0xF0, 0xE4, 0xB0);
  constexpr COLORREF kText = RGB(255, 0, 0);
  HBRUSH back = CreateSolidBrush(kBack);
  // The parent answers in two ways at once: the text colour is set on the DC it is handed, and the
  // brush for the background is the return value.
  On(m_frame, WM_CTLCOLORSTATIC, [&](HWND, WPARAM wParam, LPARAM) {
    SetTextColor(reinterpret_cast<HDC>(wParam), kText);
    return reinterpret_cast<LRESULT>(back);
  });
  HWND b = Button(BS_AUTOCHECKBOX, L"MMMMMMMM", RECT{10, 10, 210, 40}, 1);
  HWND push = Button(BS_PUSHBUTTON, L"MMMMMMMM", RECT{10, 50, 210, 80}, 2);
  t::Pump();
  // A point near the right end of the 200 px wide check box, clear of the text, shows the fill
  // alone.
  EXPECT_EQ(Hex(t::Pixel(b, {199, 2})), Hex(kBack));
  int red = 0, black = 0;
  // The scan starts at x = 17 to keep the box itself out of the counts. The red limit is a loose
  // 20, because the exact number of pixels depends on the font.
  for (int y = 0; y < 30; ++y)
    for (int x = 17; x < 150; ++x) {
      const COLORREF c = t::Pixel(b, {x, y});
      red += c == kText;
      black += c == RGB(0, 0, 0);
    }
  EXPECT_GT(red, 20) << "the DC's text colour draws the text";
  EXPECT_EQ(black, 0);
  // A push button asks with WM_CTLCOLORBTN, which the frame leaves to the default: the face colour.
  EXPECT_EQ(Hex(t::Pixel(push, {100, 15})), Hex(GetSysColor(COLOR_BTNFACE)));
  // NULL_BRUSH leaves what lies below.
  On(m_frame, WM_CTLCOLORSTATIC, [](HWND, WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)); });
  On(m_frame, WM_ERASEBKGND, [&](HWND hwnd, WPARAM wParam, LPARAM) {
    RECT r{};
    GetClientRect(hwnd, &r);
    FillRect(reinterpret_cast<HDC>(wParam), &r, back);
    return LRESULT{1};
  });
  // With WS_CLIPCHILDREN the frame's erase would leave out the area under its children. Without it
  // the frame paints there first, and a button that fills nothing lets that colour show.
  SetWindowLongW(m_frame, GWL_STYLE, GetWindowLongW(m_frame, GWL_STYLE) & ~static_cast<LONG>(WS_CLIPCHILDREN));
  RedrawWindow(m_frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  t::Pump();
  // The same colour now comes from the frame's WM_ERASEBKGND, as the button was given no brush to
  // fill with.
  EXPECT_EQ(Hex(t::Pixel(b, {199, 2})), Hex(kBack));
  DestroyWindow(b);
  DestroyWindow(push);
  DeleteObject(back);
}

TEST_F(ButtonTest, KeyboardCuesHideTheFocusRectangle) {
  HWND b = Button(BS_PUSHBUTTON, L"", RECT{10, 10, 110, 40}, 1);
  SetFocus(b);
  t::Pump();
  // Counts the pixels in row 3 that differ from the face colour, which is where the top edge of
  // the focus rectangle runs. The caption is empty, so nothing else marks the row; a dotted line
  // marks only some of the 94 pixels, hence the loose limit of 10.
  auto dotted = [&] {
    int n = 0;
    for (int x = 3; x < 97; ++x) n += t::Pixel(b, {x, 3}) != GetSysColor(COLOR_BTNFACE);
    return n;
  };
  EXPECT_GT(dotted(), 10);
  // The low word says what to do and the high word which cue: setting UISF_HIDEFOCUS hides the
  // rectangle, clearing it brings the rectangle back.
  SendMessageW(b, WM_UPDATEUISTATE, MAKELONG(UIS_SET, UISF_HIDEFOCUS), 0);
  t::Pump();
  EXPECT_EQ(dotted(), 0);
  EXPECT_EQ(SendMessageW(b, WM_QUERYUISTATE, 0, 0), UISF_HIDEFOCUS);
  SendMessageW(b, WM_UPDATEUISTATE, MAKELONG(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  t::Pump();
  EXPECT_GT(dotted(), 10);
}

TEST_F(ButtonTest, ADefaultButtonHasADarkOuterFrame) {
  HWND plain = Button(BS_PUSHBUTTON, L"", RECT{10, 10, 110, 40}, 1);
  HWND def = Button(BS_DEFPUSHBUTTON, L"", RECT{10, 50, 110, 80}, 2);
  t::Pump();
  EXPECT_EQ(Hex(t::Pixel(def, {50, 0})), Hex(GetSysColor(COLOR_WINDOWFRAME)));
  // Both buttons are the same size, so column 50 can be compared: the default button's row 1 must
  // look like the plain one's row 0, its frame having moved in by one pixel.
  EXPECT_EQ(Hex(t::Pixel(def, {50, 1})), Hex(t::Pixel(plain, {50, 0}))) << "the plain frame inside it";
  // Shows that the plain edge is not the dark colour itself, so the first check really tells the
  // two types apart.
  EXPECT_NE(Hex(t::Pixel(plain, {50, 0})), Hex(GetSysColor(COLOR_WINDOWFRAME)));
}

}  // namespace

namespace {

// A 16 x 16 icon of one colour.
HICON SolidIcon(COLORREF colour) {
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateCompatibleBitmap(screen, 16, 16);
  HBITMAP mask = CreateCompatibleBitmap(screen, 16, 16);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  RECT r{0, 0, 16, 16};
  HGDIOBJ old = SelectObject(dc, color);
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  // Selecting the mask also releases the colour bitmap from the DC. A mask filled with black is
  // all zeros, which makes every pixel of the icon opaque.
  SelectObject(dc, mask);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // Both bitmaps must be out of the DC before the icon is made from them.
  SelectObject(dc, old);
  DeleteDC(dc);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect makes its own copies, so both bitmaps are deleted here. The icon belongs to
  // the caller, who destroys it.
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

TEST_F(ButtonTest, AnIconShowsBesideTheTextAndADestroyedOneShowsNone) {
  constexpr COLORREF kIcon = RGB(0, 200, 0);
  HWND b = Button(BS_PUSHBUTTON, L"Go", RECT{10, 10, 110, 40}, 1);
  HICON icon = SolidIcon(kIcon);
  // The message answers with the previous image, and a new button has none.
  EXPECT_EQ(SendMessageW(b, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(SendMessageW(b, BM_GETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LPARAM>(icon));
  t::Pump();
  auto green = [&] {
    int n = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 100; ++x) n += t::Pixel(b, {x, y}) == kIcon;
    return n;
  };
  // The exact count of 256 means the icon is drawn at its own size, opaque and uncut.
  EXPECT_EQ(green(), 16 * 16);
  SIZE withIcon{};
  // Measured while the icon still exists; the size without it is taken after the image has been
  // removed.
  SendMessageW(b, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&withIcon));
  // The button still holds this handle, and painting must cope with it by drawing no icon.
  DestroyIcon(icon);
  // Destroying an icon repaints nothing, so the button has to be invalidated before the pixels can
  // change.
  InvalidateRect(b, nullptr, TRUE);
  t::Pump();
  EXPECT_EQ(green(), 0);
  SendMessageW(b, BM_SETIMAGE, IMAGE_ICON, 0);
  SIZE without{};
  SendMessageW(b, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&without));
  // The icon adds its own width of 16 and a gap of 4 before the text, 20 in all.
  EXPECT_EQ(withIcon.cx - without.cx, 16 + 4);
}

}  // namespace
