/*
 * Injects keyboard and mouse input and checks which window receives which message, with which
 * parameters, in what order and with what key, capture, activation and cursor state. The fixture
 * puts a focused child inside a top-level window. A test drives the pair through the helpers in t,
 * may replace a window's reply with On or Answer, and then reads back what the spy recorded. Since
 * the spy keeps accumulating, a test that checks several situations clears it between them.
 * Expected coordinates all derive from the two rectangles in SetUp, so moving a window there
 * changes the numbers throughout. The last test adds a message hook, whose record lives in globals
 * because a hook procedure is a plain function.
 */
#include <string>
#include <vector>

#include "platform/base/thread.h"
#include "platform/ui/hooks.h"
#include "platform/ui/tests/wm_fixture.h"

using namespace wmtest;
namespace t = plat::ui::test;
using plat::ui::input::Button;

namespace {

// One key message reduced to what the tests compare. The defaulted equality lets whole vectors be
// checked at once, so a missing, extra or misplaced message fails as surely as a wrong parameter.
struct KeyMsg {
  std::string name;
  WPARAM wParam;
  std::uint32_t lParam;
  friend bool operator==(const KeyMsg&, const KeyMsg&) = default;
};

// Lets a failed comparison print the messages readably, with the parameters in hex so that the
// scan code and flag bits can be read off.
std::ostream& operator<<(std::ostream& os, const KeyMsg& m) {
  return os << m.name << " " << std::hex << m.wParam << " " << m.lParam;
}

class InputTest : public WmTest {
 protected:
  // The order matters: activation, focus and first-paint messages all arrive while the windows are
  // being set up, so the spy is cleared last and a test starts with an empty record.
  void SetUp() override {
    WmTest::SetUp();
    m_top = Top(RECT{100, 100, 500, 400});
    m_child = Child(m_top, RECT{10, 20, 110, 120});  // screen (110, 120)-(210, 220)
    SetFocus(m_child);
    t::Pump();  // the new windows' first paint
    Spy().Clear();
  }
  // Returns the key messages of one window in the order they arrived. The cast keeps the low 32
  // bits, which hold all the key flags, so a release such as 0xC01E0001 compares equal whether or
  // not its top bit was sign-extended into a wider LPARAM.
  std::vector<KeyMsg> KeyMessages(HWND hwnd) const {
    std::vector<KeyMsg> r;
    for (const auto& m : m_spy->Of(hwnd, {WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSCHAR}))
      r.push_back({t::MessageName(m.message), m.wParam, static_cast<std::uint32_t>(m.lParam)});
    return r;
  }
  // Collects the lParam of each WM_SYSCOMMAND that carries the given command. The low four bits of
  // wParam are reserved for the system's own use and must be masked off before comparing.
  std::vector<LPARAM> SysCommands(HWND hwnd, WPARAM command) const {
    std::vector<LPARAM> r;
    for (const auto& m : m_spy->Of(hwnd, {WM_SYSCOMMAND}))
      if ((m.wParam & 0xFFF0) == command) r.push_back(m.lParam);
    return r;
  }
  HWND m_top = nullptr;
  HWND m_child = nullptr;
};

}  // namespace

TEST_F(InputTest, CtrlNReachesTheFocusWithTheKeyStateOfItsMessage) {
  // GetKeyState sets the sign bit of its SHORT while a key is down, so below zero means held and
  // zero or above means up. The states are sampled inside the handler because Ctrl is already
  // released when t::Key returns.
  SHORT ctrlDuring = 0, leftDuring = 0, rightDuring = 0;
  On(m_child, WM_KEYDOWN, [&](HWND h, WPARAM w, LPARAM l) {
    if (w == 'N') {
      ctrlDuring = GetKeyState(VK_CONTROL);
      leftDuring = GetKeyState(VK_LCONTROL);
      rightDuring = GetKeyState(VK_RCONTROL);
    }
    // Passing the message on keeps the default handling in place; the handler only observes.
    return DefWindowProcW(h, WM_KEYDOWN, w, l);
  });
  t::Key('N', {VK_CONTROL});
  EXPECT_LT(ctrlDuring, 0);
  EXPECT_LT(leftDuring, 0);
  EXPECT_GE(rightDuring, 0);
  // The scan code sits in bits 16 to 23 and the repeat count in the low word: 0x1D for Ctrl gives
  // 0x001D0001. A release also sets bits 30 and 31, giving 0xC01D0001. With Ctrl held, N produces
  // the control character 'N' & 0x1F, which is 0x0E.
  EXPECT_EQ(KeyMessages(m_child), (std::vector<KeyMsg>{{"WM_KEYDOWN", VK_CONTROL, 0x001D0001},
                                                       {"WM_KEYDOWN", 'N', 0x00310001},
                                                       {"WM_CHAR", 0x0E, 0x00310001},
                                                       {"WM_KEYUP", 'N', 0xC0310001},
                                                       {"WM_KEYUP", VK_CONTROL, 0xC01D0001}}));
  EXPECT_TRUE(KeyMessages(m_top).empty());
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);
}

// Each case releases every key it presses, since a key left down would change the messages of the
// cases after it.
TEST_F(InputTest, KeyMessageParametersFollowTheKeyboard) {
  struct Case {
    std::vector<std::pair<UINT, bool>> keys;  // key, down
    std::vector<KeyMsg> expected;
  } cases[] = {
      // The right Ctrl: the generic key with the extended bit.
      {{{VK_RCONTROL, true}, {VK_RCONTROL, false}},
       {{"WM_KEYDOWN", VK_CONTROL, 0x011D0001}, {"WM_KEYUP", VK_CONTROL, 0xC11D0001}}},
      // Auto-repeat sets the previous-state bit.
      {{{'A', true}, {'A', true}, {'A', false}},
       {{"WM_KEYDOWN", 'A', 0x001E0001},
        {"WM_CHAR", 'a', 0x001E0001},
        {"WM_KEYDOWN", 'A', 0x401E0001},
        {"WM_CHAR", 'a', 0x401E0001},
        {"WM_KEYUP", 'A', 0xC01E0001}}},
      {{{VK_SHIFT, true}, {'1', true}, {'1', false}, {VK_SHIFT, false}},
       {{"WM_KEYDOWN", VK_SHIFT, 0x002A0001},
        {"WM_KEYDOWN", '1', 0x00020001},
        {"WM_CHAR", '!', 0x00020001},
        {"WM_KEYUP", '1', 0xC0020001},
        {"WM_KEYUP", VK_SHIFT, 0xC02A0001}}},
      {{{VK_LEFT, true}, {VK_LEFT, false}}, {{"WM_KEYDOWN", VK_LEFT, 0x014B0001}, {"WM_KEYUP", VK_LEFT, 0xC14B0001}}},
      // F10 is a system key without Alt, context bit clear.
      {{{VK_F10, true}, {VK_F10, false}},
       {{"WM_SYSKEYDOWN", VK_F10, 0x00440001}, {"WM_SYSKEYUP", VK_F10, 0xC0440001}}},
      // While Alt is held keys come in their system forms with the context bit.
      {{{VK_MENU, true}, {'F', true}, {'F', false}, {VK_MENU, false}},
       {{"WM_SYSKEYDOWN", VK_MENU, 0x20380001},
        {"WM_SYSKEYDOWN", 'F', 0x20210001},
        {"WM_SYSCHAR", 'f', 0x20210001},
        {"WM_SYSKEYUP", 'F', 0xE0210001},
        {"WM_SYSKEYUP", VK_MENU, 0xE0380001}}},
      {{{VK_RETURN, true}, {VK_RETURN, false}},
       {{"WM_KEYDOWN", VK_RETURN, 0x001C0001}, {"WM_CHAR", '\r', 0x001C0001}, {"WM_KEYUP", VK_RETURN, 0xC01C0001}}},
  };
  for (const Case& c : cases) {
    // Without this the messages of earlier cases would be compared again.
    Spy().Clear();
    for (auto [vk, down] : c.keys) down ? t::KeyDown(vk) : t::KeyUp(vk);
    EXPECT_EQ(KeyMessages(m_child), c.expected) << "first key " << std::hex << c.keys.front().first;
  }
}

TEST_F(InputTest, GetKeyStateFollowsRetrievedMessagesAndGetAsyncKeyStateTheKeyboard) {
  // KeyEvent only queues the input, which opens the gap between the two key states: the
  // asynchronous one changes at once, the other when the message is retrieved by Pump.
  plat::ui::input::KeyEvent(VK_SHIFT, true);
  EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);  // not retrieved yet
  t::Pump();
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_LT(GetKeyState(VK_LSHIFT), 0);
  t::KeyUp(VK_SHIFT);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  // Caps Lock toggles.
  t::Key(VK_CAPITAL);
  // The low bit is the toggle state and is independent of the sign bit, so it stays set after Caps
  // Lock has been released.
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
  Spy().Clear();
  t::Type(L"b");
  t::Key(VK_CAPITAL);
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
  t::Type(L"b");
  std::vector<WPARAM> chars;
  for (const auto& m : Spy().Of(m_child, {WM_CHAR})) chars.push_back(m.wParam);
  // The same key was typed twice without Shift: the first under Caps Lock gives 'B', the second
  // after the toggle is off gives 'b'.
  EXPECT_EQ(chars, (std::vector<WPARAM>{'B', 'b'}));
}

TEST_F(InputTest, TypeMakesTheCharactersOfTheText) {
  t::Type(L"Hi, 5% [ok]\u00e9");
  std::wstring typed;
  for (const auto& m : Spy().Of(m_child, {WM_CHAR})) typed.push_back(static_cast<wchar_t>(m.wParam));
  EXPECT_EQ(typed, L"Hi, 5% [ok]\u00e9");
  // Capitals and signs such as '%' need Shift, which must not stay down once the text is typed.
  EXPECT_GE(GetAsyncKeyState(VK_SHIFT), 0);
}

TEST_F(InputTest, AltAndF10OpenTheMenuOfTheTopLevelWindowAndF1AsksForHelp) {
  t::Key(VK_MENU);
  EXPECT_EQ(KeyMessages(m_child), (std::vector<KeyMsg>{{"WM_SYSKEYDOWN", VK_MENU, 0x20380001},
                                                       {"WM_SYSKEYUP", VK_MENU, 0xE0380001}}));
  // A zero lParam means the menu was asked for without a mnemonic. The request reaches the
  // top-level window although the keys went to the child.
  EXPECT_EQ(SysCommands(m_top, SC_KEYMENU), (std::vector<LPARAM>{0}));

  Spy().Clear();
  // A key pressed while Alt is down uses up the Alt: its release no longer opens the menu by
  // itself, so there is one command carrying 'f' and not a second one carrying 0.
  t::Key('F', {VK_MENU});
  EXPECT_EQ(SysCommands(m_top, SC_KEYMENU), (std::vector<LPARAM>{'f'}));  // and none for the Alt release

  Spy().Clear();
  t::Key(VK_F10);
  EXPECT_EQ(SysCommands(m_top, SC_KEYMENU), (std::vector<LPARAM>{0}));

  Spy().Clear();
  void* item = nullptr;
  On(m_top, WM_HELP, [&](HWND, WPARAM, LPARAM l) {
    // The HELPINFO is read while the message is being handled and only the handle value is kept
    // for the check below.
    item = reinterpret_cast<HELPINFO*>(l)->hItemHandle;
    return LRESULT{TRUE};
  });
  t::Key(VK_F1);
  EXPECT_EQ(Spy().Of(m_top, {WM_HELP}).size(), 1u);
  EXPECT_EQ(item, m_child);
  EXPECT_EQ(Spy().Of(m_child, {WM_HELP}).size(), 1u);

  // The keyboard's context-menu keys: (-1, -1) at the focus, passed up.
  for (auto keys : {std::pair<UINT, UINT>{VK_APPS, 0}, std::pair<UINT, UINT>{VK_F10, VK_SHIFT}}) {
    Spy().Clear();
    // A zero second key stands for no modifier.
    if (keys.second)
      t::Key(keys.first, {keys.second});
    else
      t::Key(keys.first);
    auto menus = Spy().Of(m_top, {WM_CONTEXTMENU});
    ASSERT_EQ(menus.size(), 1u) << keys.first;
    EXPECT_EQ(menus[0].lParam, MAKELPARAM(-1, -1));
    // The window in wParam stays the child that had the focus, even in the copy its parent
    // receives.
    EXPECT_EQ(menus[0].wParam, reinterpret_cast<WPARAM>(m_child));
    // Shift+F10 must ask for the context menu only, though F10 alone opens the window menu.
    EXPECT_TRUE(SysCommands(m_top, SC_KEYMENU).empty());
  }
}

TEST_F(InputTest, KeysWithoutFocusGoToTheActiveWindowAsSystemKeys) {
  SetFocus(nullptr);
  Spy().Clear();
  t::Key('Q');
  // The system forms are used here with the context bit, bit 29, clear: 0x00100001 and not
  // 0x20100001. That bit is what tells these keys from ones pressed with Alt held.
  EXPECT_EQ(KeyMessages(m_top), (std::vector<KeyMsg>{{"WM_SYSKEYDOWN", 'Q', 0x00100001},
                                                     {"WM_SYSCHAR", 'q', 0x00100001},
                                                     {"WM_SYSKEYUP", 'Q', 0xC0100001}}));
  EXPECT_TRUE(SysCommands(m_top, SC_KEYMENU).empty());  // no Alt: no mnemonic
}

TEST_F(InputTest, RightClickInAChild) {
  t::Click(POINT{150, 160}, Button::Right);
  auto buttons = Spy().Of(m_child, {WM_RBUTTONDOWN, WM_RBUTTONUP});
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].message, WM_RBUTTONDOWN);
  EXPECT_EQ(buttons[0].wParam, MK_RBUTTON);
  // Client coordinates: the screen point (150, 160) less the child's origin (110, 120) is (40,
  // 40).
  EXPECT_EQ(buttons[0].lParam, MAKELPARAM(40, 40));
  // The button flags describe the state after the event, so the release no longer contains
  // MK_RBUTTON.
  EXPECT_EQ(buttons[1].wParam, 0u);
  EXPECT_EQ(buttons[1].lParam, MAKELPARAM(40, 40));
  auto notify = Spy().Of(m_top, {WM_PARENTNOTIFY});
  ASSERT_EQ(notify.size(), 1u);
  EXPECT_EQ(LOWORD(notify[0].wParam), WM_RBUTTONDOWN);
  // The notification uses the parent's coordinates: (150, 160) less (100, 100) is (50, 60).
  EXPECT_EQ(notify[0].lParam, MAKELPARAM(50, 60));
  for (HWND h : {m_child, m_top}) {
    auto menu = Spy().Of(h, {WM_CONTEXTMENU});
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].wParam, reinterpret_cast<WPARAM>(m_child));
    // Unlike the button messages, the context-menu message carries the screen point, so it needs
    // no conversion on its way up to the parent.
    EXPECT_EQ(menu[0].lParam, MAKELPARAM(150, 160));
  }
  // A child that handles it keeps it from its parent.
  Spy().Clear();
  Answer(m_child, WM_CONTEXTMENU, 0);
  t::Click(POINT{150, 160}, Button::Right);
  EXPECT_TRUE(Spy().Of(m_top, {WM_CONTEXTMENU}).empty());
  // A right click on the frame (a caption) asks for the menu at its screen point too.
  Spy().Clear();
  // The frame message goes straight to the default handler, so no real caption is needed. Its
  // lParam is already in screen coordinates.
  DefWindowProcW(m_top, WM_NCRBUTTONUP, HTCAPTION, MAKELPARAM(120, 12));
  auto frame = Spy().Of(m_top, {WM_CONTEXTMENU});
  ASSERT_EQ(frame.size(), 1u);
  EXPECT_EQ(frame[0].wParam, reinterpret_cast<WPARAM>(m_top));
  EXPECT_EQ(frame[0].lParam, MAKELPARAM(120, 12));
}

TEST_F(InputTest, OnlyADoubleClickClassGetsDoubleClicks) {
  HWND plain = m_child;
  HWND dbl = Child(m_top, RECT{200, 20, 300, 120}, 0, WS_VISIBLE, kDoubleClicks);  // screen (310, 120)-(410, 220)
  t::DoubleClick(POINT{150, 160});
  t::DoubleClick(POINT{350, 160});
  EXPECT_EQ(Names(plain, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}),
            (std::vector<std::string>{"WM_LBUTTONDOWN", "WM_LBUTTONUP", "WM_LBUTTONDOWN", "WM_LBUTTONUP"}));
  // The double-click message replaces the second press and is still followed by its own release.
  EXPECT_EQ(Names(dbl, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}),
            (std::vector<std::string>{"WM_LBUTTONDOWN", "WM_LBUTTONUP", "WM_LBUTTONDBLCLK", "WM_LBUTTONUP"}));
  // Too slow, or too far apart: two single clicks.
  Spy().Clear();
  t::Click(POINT{350, 160});
  // One unit past the limit, so the next click cannot pair with the one before it. The last click
  // is in time but ten pixels away.
  m_clock->Advance(GetDoubleClickTime() + 1);
  t::Click(POINT{350, 160});
  t::Click(POINT{360, 160});
  EXPECT_EQ(Names(dbl, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}),
            (std::vector<std::string>{"WM_LBUTTONDOWN", "WM_LBUTTONDOWN", "WM_LBUTTONDOWN"}));
}

TEST_F(InputTest, ACapturedDragKeepsReachingTheWindowOutsideIt) {
  On(m_child, WM_LBUTTONDOWN, [](HWND h, WPARAM, LPARAM) {
    SetCapture(h);
    return LRESULT{0};
  });
  On(m_child, WM_LBUTTONUP, [](HWND, WPARAM, LPARAM) {
    ReleaseCapture();
    return LRESULT{0};
  });
  // The drag ends at (50, 60), outside both windows. Only the capture taken in the press handler
  // keeps the messages coming to the child.
  t::Drag(POINT{150, 160}, POINT{50, 60});
  auto moves = Spy().Of(m_child, {WM_MOUSEMOVE});
  ASSERT_FALSE(moves.empty());
  // Less the child's origin (110, 120), the end point is (-60, -60). The coordinate macros read
  // signed words; LOWORD would give 65476.
  EXPECT_EQ(GET_X_LPARAM(moves.back().lParam), -60);
  EXPECT_EQ(GET_Y_LPARAM(moves.back().lParam), -60);
  EXPECT_EQ(moves.back().wParam, MK_LBUTTON);
  auto up = Spy().Of(m_child, {WM_LBUTTONUP});
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].lParam, MAKELPARAM(-60, -60));
  EXPECT_TRUE(Spy().Of(m_top, {WM_MOUSEMOVE, WM_LBUTTONUP}).empty());
  auto changed = Spy().Of(m_child, {WM_CAPTURECHANGED});
  ASSERT_EQ(changed.size(), 1u);
  // Zero because the capture was released and no other window took it over.
  EXPECT_EQ(changed[0].lParam, 0);
  EXPECT_EQ(GetCapture(), nullptr);

  // Taking the capture from another window tells that window before SetCapture returns.
  SetCapture(m_top);
  Spy().Clear();
  EXPECT_EQ(SetCapture(m_child), m_top);
  auto lost = Spy().Of(m_top, {WM_CAPTURECHANGED});
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].lParam, reinterpret_cast<LPARAM>(m_child));
  // Destroying the capture window ends the capture.
  DestroyWindow(m_child);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(InputTest, DisabledWindowsTakeNoInput) {
  HWND disabled = Child(m_top, RECT{200, 20, 300, 120}, 0, WS_VISIBLE | WS_DISABLED);  // screen (310, 120)-
  // The disabled child is passed over when the window under the pointer is looked up, so its
  // parent gets the click at (350 - 100, 160 - 100), which is (250, 60).
  t::Click(POINT{350, 160});
  EXPECT_TRUE(Spy().Of(disabled, {WM_LBUTTONDOWN, WM_MOUSEMOVE}).empty());
  auto parent = Spy().Of(m_top, {WM_LBUTTONDOWN});
  ASSERT_EQ(parent.size(), 1u);  // the click goes to the parent instead
  EXPECT_EQ(parent[0].lParam, MAKELPARAM(250, 60));

  // Disabling the top-level window also shuts off mouse input to its child, although the child
  // itself was never disabled.
  EnableWindow(m_top, FALSE);
  Spy().Clear();
  t::Click(POINT{150, 160});
  t::Key('X');
  EXPECT_TRUE(Spy().Of(m_top, {WM_LBUTTONDOWN, WM_KEYDOWN, WM_SYSKEYDOWN}).empty());
  EXPECT_TRUE(Spy().Of(m_child, {WM_LBUTTONDOWN}).empty());
}

TEST_F(InputTest, APressInAnInactiveWindowAsksForActivationParentsFirst) {
  HWND other = Top(RECT{600, 100, 700, 200});
  ASSERT_EQ(GetActiveWindow(), other);
  Spy().Clear();
  t::Click(POINT{150, 160});
  std::vector<HWND> asked;
  for (const auto& m : Spy().All())
    if (m.message == WM_MOUSEACTIVATE) asked.push_back(m.hwnd);
  // The question is sent to the window under the pointer first. Its default handling passes it to
  // the parent, whose answer counts before the child's own.
  EXPECT_EQ(asked, (std::vector<HWND>{m_child, m_top}));
  EXPECT_EQ(GetActiveWindow(), m_top);
  auto activate = Spy().Of(m_top, {WM_ACTIVATE});
  ASSERT_EQ(activate.size(), 1u);
  EXPECT_EQ(LOWORD(activate[0].wParam), WA_CLICKACTIVE);
  EXPECT_EQ(Spy().Of(m_child, {WM_LBUTTONDOWN}).size(), 1u);

  // A parent answering MA_NOACTIVATEANDEAT keeps its window inactive and eats the press.
  Answer(m_top, WM_MOUSEACTIVATE, MA_NOACTIVATEANDEAT);
  // The first click left m_top active, so the other window has to be made active again for the
  // next press to raise the question.
  SetActiveWindow(other);
  Spy().Clear();
  t::Click(POINT{150, 160});
  EXPECT_EQ(GetActiveWindow(), other);
  EXPECT_TRUE(Spy().Of(m_child, {WM_LBUTTONDOWN}).empty());
  // Only the press is swallowed; the release still arrives.
  EXPECT_EQ(Spy().Of(m_child, {WM_LBUTTONUP}).size(), 1u);
}

TEST_F(InputTest, TheWheelGoesToTheFocusAndUpItsParents) {
  // The point lies inside the top-level window but outside the child.
  t::Wheel(POINT{450, 350}, -2);  // the pointer is elsewhere: the focus still gets it
  auto atChild = Spy().Of(m_child, {WM_MOUSEWHEEL});
  auto atTop = Spy().Of(m_top, {WM_MOUSEWHEEL});
  ASSERT_EQ(atChild.size(), 1u);
  ASSERT_EQ(atTop.size(), 1u);
  // Both notches arrive in one message: -2 times 120 is -240.
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(atTop[0].wParam), -2 * WHEEL_DELTA);
  EXPECT_EQ(atTop[0].lParam, MAKELPARAM(450, 350));  // screen coordinates
}

TEST_F(InputTest, SetCursorAsksTheParentFirstThenUsesTheClassCursor) {
  // Starting from no cursor shows that the arrow found below was set by the move.
  SetCursor(nullptr);
  t::MoveMouse(POINT{150, 160});
  std::vector<HWND> asked;
  for (const auto& m : Spy().All())
    if (m.message == WM_SETCURSOR) asked.push_back(m.hwnd);
  EXPECT_EQ(asked, (std::vector<HWND>{m_child, m_top}));
  auto at = Spy().Of(m_child, {WM_SETCURSOR});
  // The low word of lParam is the hit-test code and the high word the mouse message that caused
  // the question.
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(at[0].lParam)), HTCLIENT);
  EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(at[0].lParam)), WM_MOUSEMOVE);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  // A parent that sets the cursor itself decides.
  SetCursor(nullptr);
  Answer(m_top, WM_SETCURSOR, TRUE);
  // One pixel further, so that this is a real move and the question is asked again.
  t::MoveMouse(POINT{151, 160});
  EXPECT_EQ(GetCursor(), nullptr);
  POINT p{};
  GetCursorPos(&p);
  EXPECT_EQ(p, (POINT{151, 160}));
}

TEST_F(InputTest, TrackMouseEventPostsOneLeave) {
  t::MoveMouse(POINT{150, 160});
  TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, m_child, 0};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  t::MoveMouse(POINT{160, 170});  // still inside
  EXPECT_TRUE(Spy().Of(m_child, {WM_MOUSELEAVE}).empty());
  t::MoveMouse(POINT{300, 300});
  t::MoveMouse(POINT{150, 160});
  t::MoveMouse(POINT{300, 300});
  // Tracking ends with the first leave. The pointer goes in and out once more without a new
  // request, and no second message follows.
  EXPECT_EQ(Spy().Of(m_child, {WM_MOUSELEAVE}).size(), 1u);
  // Asked while the pointer is already outside: the leave comes at once.
  Spy().Clear();
  ASSERT_TRUE(TrackMouseEvent(&tme));
  // The leave is posted rather than sent, so it is seen only after the queue is pumped.
  t::Pump();
  EXPECT_EQ(Spy().Of(m_child, {WM_MOUSELEAVE}).size(), 1u);
}

namespace {
HHOOK g_getMessage = nullptr;
std::vector<std::pair<UINT, WPARAM>> g_hooked;  // message, remove flag
// Records each message with the flag telling whether it is being removed from the queue or only
// looked at, then passes it along the chain. A change written through the pointer is what the
// retrieving code gets.
LRESULT GetMessageHook(int code, WPARAM remove, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  g_hooked.push_back({msg->message, remove});
  if (msg->message == WM_APP + 1) msg->wParam = 99;  // the hook may change the message
  return CallNextHookEx(g_getMessage, code, remove, lParam);
}
}  // namespace

TEST_F(InputTest, TheGetMessageHookSeesAndMayChangeEveryRetrievedMessage) {
  g_hooked.clear();
  g_getMessage = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, plat::CurrentThreadId());
  ASSERT_NE(g_getMessage, nullptr);
  // A hook procedure without a module can be installed only for the calling thread, so another
  // thread's id is refused.
  EXPECT_EQ(SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, plat::CurrentThreadId() + 1), nullptr);
  PostMessageW(m_child, WM_APP + 1, 1, 0);
  MSG msg{};
  // Looking without removing runs the hook once and leaves the message queued. The pump then
  // retrieves it and runs the hook again, hence two records for one post.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  t::Pump();
  auto got = Spy().Of(m_child, {WM_APP + 1});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 99u);
  EXPECT_EQ(g_hooked, (std::vector<std::pair<UINT, WPARAM>>{{WM_APP + 1, PM_NOREMOVE}, {WM_APP + 1, PM_REMOVE}}));
  g_hooked.clear();
  t::Key('K');  // input too, with the characters TranslateMessage makes
  EXPECT_EQ(g_hooked, (std::vector<std::pair<UINT, WPARAM>>{
                          {WM_KEYDOWN, PM_REMOVE}, {WM_CHAR, PM_REMOVE}, {WM_KEYUP, PM_REMOVE}}));
  // The hook would otherwise stay on the thread and go on recording during later tests.
  EXPECT_TRUE(UnhookWindowsHookEx(g_getMessage));
}
