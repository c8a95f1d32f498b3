// The integer edits: validation and value tables per class (formats, ranges, overflow, the 32-bit hexadecimal
// and base-2 forms), the typing rules and the text check on a live window, re-formatting, and the spin edit's
// up-down: one click, a handler's veto, a held arrow on the manual clock, the arrow keys in the edit, the
// enabled and shown states, the mouse wheel and the layout of the pair.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/numeric_edit.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/tests/numeric_fixture.h"
#include "common/ui/core/ctrl_factory.h"
#include "platform/base/clock.h"
#include "platform/comctl/updown.h"
#include "platform/ui/scrollbar.h"
#include "tests/ui/clipboard_text.h"

namespace {

namespace t = plat::ui::test;
using numerictest::Balloon;

// The rows append their own limits, so the whole message is compared, as in "range 5 and 10".
const std::wstring kRange = L"Out of range value. Value must be within the range ";

// The edits here never get a window, so text, range, validation and value have to work on what the
// object itself holds.
TEST(IntEdits, ValidationTables) {
  struct Row {
    const char* kind;  // "int", "hex", "binary"
    // A null pointer leaves the class's format alone, while an empty string is set as a format.
    // With the empty one "5" is an invalid format, but an empty text still passes.
    const wchar_t* parse;  // the int edit's parse format (nullptr: the class's own)
    std::int32_t min, max;
    std::wstring text;
    bool valid;
    std::wstring message;  // when invalid
    // The value does not depend on the verdict: 11 in a range of 0 to 10 is refused and still read
    // as 11, and "7a" gives 7. Where the number does not fit in 32 bits or the format is invalid,
    // it is 0.
    std::int32_t value;    // GetValue
  };
  // With the range wide open, a number that was read cannot lie outside it, so the rows that
  // expect this message reach it through overflow alone.
  const std::wstring any = kRange + L"-2147483648 and 2147483647";
  const Row rows[] = {
      {"int", nullptr, 0, 10, L"", true, L"", 0},
      {"int", nullptr, 5, 10, L"", false, kRange + L"5 and 10", 0},
      {"int", nullptr, 0, 10, L"7", true, L"", 7},
      {"int", nullptr, 0, 10, L"11", false, kRange + L"0 and 10", 11},
      {"int", nullptr, INT_MIN, INT_MAX, L"12-", true, L"", 12},
      {"int", nullptr, 0, 10, L"4294967297", false, kRange + L"0 and 10", 0},
      {"int", nullptr, INT_MIN, INT_MAX, L"99999999999", false, any, 0},
      {"int", nullptr, INT_MIN, INT_MAX, L"-2147483649", false, any, 0},
      {"int", nullptr, INT_MIN, INT_MAX, L"-2147483648", true, L"", INT_MIN},
      {"int", nullptr, INT_MIN, INT_MAX, std::wstring(10000, L'5'), false, any, 0},
      {"int", nullptr, INT_MIN, INT_MAX, L"--", false, L"Invalid format", 0},
      {"int", nullptr, INT_MIN, INT_MAX, L"abc", false, L"Invalid format", 0},
      {"int", nullptr, INT_MIN, INT_MAX, L"7a", false, L"Invalid characters", 7},
      {"int", L"%i", INT_MIN, INT_MAX, L"0x1F", true, L"", 31},
      {"int", L"%i", INT_MIN, INT_MAX, L"010", true, L"", 8},
      {"int", L"%i", INT_MIN, INT_MAX, L"0x", false, L"Invalid format", 0},
      {"int", L"%i", 0, 20, L"0x1F", false, kRange + L"0 and 20", 31},
      {"int", L"", INT_MIN, INT_MAX, L"5", false, L"Invalid format", 0},
      {"int", L"", INT_MIN, INT_MAX, L"", true, L"", 0},
      {"hex", nullptr, INT_MIN, INT_MAX, L"1F", true, L"", 31},
      {"hex", nullptr, INT_MIN, INT_MAX, L"FFFFFFFF", true, L"", -1},
      {"hex", nullptr, INT_MIN, INT_MAX, L"80000000", true, L"", INT_MIN},
      {"hex", nullptr, 0, 255, L"FFFFFFFF", false, kRange + L"0 and 255", -1},
      {"hex", nullptr, INT_MIN, INT_MAX, L"123456789", false, any, 0},
      {"hex", nullptr, INT_MIN, INT_MAX, L"G1", false, L"Invalid format", 0},
      {"hex", nullptr, INT_MIN, INT_MAX, L"x1", false, L"Invalid format", 0},
      {"binary", nullptr, INT_MIN, INT_MAX, L"101", true, L"", 5},
      {"binary", nullptr, INT_MIN, INT_MAX, std::wstring(32, L'1'), true, L"", -1},
      {"binary", nullptr, INT_MIN, INT_MAX, std::wstring(33, L'1'), false, any, 0},
      {"binary", nullptr, INT_MIN, INT_MAX, L"102", false, L"Invalid format", 0},  // the whole text or nothing
      {"binary", nullptr, 1, 3, L"", false, kRange + L"1 and 3", 0},
  };
  for (const Row& r : rows) {
    // The text is cut to 12 characters and narrowed one by one, which is enough because the rows
    // hold plain ASCII.
    SCOPED_TRACE(std::string(r.kind) + " [" + std::string(r.text.begin(), r.text.begin() + std::min<std::size_t>(r.text.size(), 12)) + "]");
    // A kind other than "hex" and "binary" makes the plain integer edit.
    std::unique_ptr<CVrnIntEdit> e(std::string(r.kind) == "hex"      ? new CVrnHexEdit()
                                   : std::string(r.kind) == "binary" ? static_cast<CVrnIntEdit*>(new CVrnBinaryEdit())
                                                                     : new CVrnIntEdit());
    if (r.parse) e->SetParseFormat(r.parse);
    e->SetRange(r.min, r.max);
    e->SetText(r.text);
    // A passing validation must leave the caller's message alone, and the marker shows whether it
    // did.
    std::wstring message = L"untouched";
    EXPECT_EQ(e->Validate(message), r.valid);
    EXPECT_EQ(message, r.valid ? L"untouched" : r.message);
    EXPECT_EQ(e->GetValue(), r.value);
  }
}

// SetValue writes the text, and GetValue and Validate then read that text back, so each form must
// parse what it prints. Hexadecimal and binary show the 32-bit pattern without leading zeros: -1
// is FFFFFFFF, and INT_MAX is 31 ones, not 32 digits. No range is set, so the classes' own default
// must let INT_MIN and INT_MAX through.
TEST(IntEdits, ValuesRoundTripInAllThreeForms) {
  const struct {
    std::int32_t value;
    const wchar_t* decimal;
    const wchar_t* hex;
    std::wstring binary;
  } cases[] = {
      {INT_MIN, L"-2147483648", L"80000000", L"1" + std::wstring(31, L'0')},
      {-1, L"-1", L"FFFFFFFF", std::wstring(32, L'1')},
      {0, L"0", L"0", L"0"},
      {INT_MAX, L"2147483647", L"7FFFFFFF", std::wstring(31, L'1')},
      {42, L"42", L"2A", L"101010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CVrnIntEdit plain;
    CVrnHexEdit hex;
    CVrnBinaryEdit binary;
    const std::pair<CVrnIntEdit*, std::wstring> forms[] = {{&plain, c.decimal}, {&hex, c.hex}, {&binary, c.binary}};
    for (const auto& [edit, shown] : forms) {
      edit->SetValue(c.value);
      EXPECT_EQ(edit->GetText(), shown);
      EXPECT_EQ(edit->GetValue(), c.value);
      std::wstring message;
      EXPECT_TRUE(edit->Validate(message)) << message;
    }
  }
}

class IntEditWindowTest : public numerictest::FieldTest {};

// IsValidChar is asked directly, on edits without a window, so the answers depend on the class,
// its parse format and the state of the Ctrl key. Backspace is in every accepted list, because it
// arrives as a character and a refusal would stop the user from deleting.
TEST_F(IntEditWindowTest, CharacterTestPerClassAndFormat) {
  CVrnIntEdit decimal, anyRadix, other;
  anyRadix.SetParseFormat(L"%i");
  // With this format the digits pass and signs do not, and a refusal comes with an empty message.
  other.SetParseFormat(L"%u");
  CVrnHexEdit hex;
  CVrnBinaryEdit binary;
  const struct {
    const char* name;
    CVrnIntEdit* edit;
    const wchar_t* accepted;
    const wchar_t* refused;
    const wchar_t* message;
  } cases[] = {
      {"%d", &decimal, L"0123456789+-\b", L"aAx. ", L"Valid characters are 0 - 9, + and -"},
      {"%i", &anyRadix, L"09afAFxX\b", L"g+-.", L"Valid characters are 0 - 9, A - F and x"},
      {"%u", &other, L"09\b", L"+-a", L""},
      {"hex", &hex, L"09afAF\b", L"xXg+-", L"Valid characters are 0 - 9 and A - F"},
      {"binary", &binary, L"01\b", L"2a+-", L"Valid characters are 0 and 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer moves through the list and the character it points at is the one under test. A
    // failure prints its code, since a backspace would not be readable.
    for (const wchar_t* p = c.accepted; *p; ++p) {
      std::wstring message = L"untouched";
      EXPECT_TRUE(c.edit->IsValidChar(p, message)) << static_cast<int>(*p);
      EXPECT_EQ(message, L"untouched");
    }
    for (const wchar_t* p = c.refused; *p; ++p) {
      std::wstring message;
      EXPECT_FALSE(c.edit->IsValidChar(p, message)) << static_cast<int>(*p);
      EXPECT_EQ(message, c.message);
    }
    // While Ctrl is down every character passes.
    t::KeyDown(VK_CONTROL);
    std::wstring message;
    for (const wchar_t* p = c.refused; *p; ++p) EXPECT_TRUE(c.edit->IsValidChar(p, message)) << static_cast<int>(*p);
    // The key must be up again before the next row, or its refused characters would all pass.
    t::KeyUp(VK_CONTROL);
  }
}

// Typing goes through the character test key by key, while a paste is judged as a whole text. Make
// has given the field the focus, which is what sends the typed keys to it.
TEST_F(IntEditWindowTest, TypingRefusesWhatTheFormatCannotUseAndCtrlLetsThrough) {
  auto* e = Make(new CVrnIntEdit());
  t::Type(L"12a");
  EXPECT_EQ(e->GetText(), L"12");
  EXPECT_EQ(Balloon(e->GetHwnd()), L"Invalid characters: Valid characters are 0 - 9, + and -");
  // The test looks at the character and not at its place, so a minus sign after the digits is let
  // in. The text "12-" then reads as 12.
  t::Type(L"-");
  EXPECT_EQ(e->GetText(), L"12-");
  // Pasted with Ctrl+V, a letter passes the text check; Validate still finds the format bad.
  ASSERT_TRUE(q7test::PutClipboardText(L"x9"));
  // With everything selected, the paste replaces "12-" instead of being inserted into it.
  SendMessageW(e->GetHwnd(), EM_SETSEL, 0, -1);
  t::Key('V', {VK_CONTROL});
  EXPECT_EQ(e->GetText(), L"x9");
  std::wstring message;
  EXPECT_FALSE(e->Validate(message));
  EXPECT_EQ(message, L"Invalid format");
  // Neither end is expected to be 9, so these values show that the message really filled both in.
  DWORD start = 9, end = 9;
  SendMessageW(e->GetHwnd(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 2u) << "a failed check selects the whole text";
}

// No Ctrl key is down here, so the text check refuses the letter and puts back the last good text.
// Watch comes after SetValue(5), which keeps that change out of the count, and the refused text
// and its reversal together make one change.
TEST_F(IntEditWindowTest, ALetterSetByCodeRevertsWithTheBalloon) {
  auto* e = Make(new CVrnIntEdit());
  e->SetValue(5);
  Watch(*e);
  e->SetText(L"5a");
  EXPECT_EQ(e->GetText(), L"5");
  EXPECT_EQ(Balloon(e->GetHwnd()), L"Invalid characters: Valid characters are 0 - 9, + and -");
  EXPECT_EQ(m_changes.count, 1);
}

TEST_F(IntEditWindowTest, ADisplayFormatRewritesTheTextWithoutAChange) {
  auto* e = Make(new CVrnIntEdit());
  e->SetValue(42);
  Watch(*e);
  e->SetDisplayFormat(L"{:05}");
  EXPECT_EQ(e->GetText(), L"00042");
  EXPECT_EQ(m_changes.count, 0) << "the edit's own rewrite fires no change";
  // The default format reads "00042" as decimal. Under "%i" the leading zero would make it octal,
  // 4 * 8 + 2 = 34, so a padded display format does not go with that parse format.
  EXPECT_EQ(e->GetValue(), 42);
  e->SetDisplayFormat(L"{:05}");  // unchanged: nothing
  e->SetDisplayFormat(L"{:s}");   // takes no int: the plain number
  EXPECT_EQ(e->GetText(), L"42");
}

// The spin edit that counts what its own map sees of the wheel.
class WheelCountingSpinEdit : public CVrnIntSpinEdit {
 public:
  int wheels = 0;
  BEGIN_MSG_MAP(WheelCountingSpinEdit)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnWheel)
    CHAIN_MSG_MAP(CVrnIntSpinEdit)
  END_MSG_MAP()
  LRESULT OnWheel(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++wheels;
    // The message is left unhandled so that it goes on to the base class's map; counting must not
    // change what the spin edit does with the wheel.
    handled = FALSE;
    return 0;
  }
};

// A listener for DeltaPosEvent that keeps every proposed step and can refuse it.
struct DeltaSeen {
  std::vector<std::pair<int, int>> steps;  // iPos, iDelta
  bool veto = false;
  void Delta(CWin32Args* a) {
    // The event carries the up-down's notification in lParam. iPos is the position before the step
    // and iDelta the signed change, so a click up from 10 with step 5 is recorded as (10, 5).
    const auto* nm = reinterpret_cast<const NMUPDOWN*>(a->lParam);
    steps.emplace_back(nm->iPos, nm->iDelta);
    // True cancels the step, and the text and position then stay as they were.
    a->handled = veto;
  }
};

class SpinEditTest : public numerictest::FieldTest {
 protected:
  // Range, step and value are set before the window exists, so creating it has to carry them over
  // to the up-down. Watch comes last, which keeps this preparation out of the change count. A test
  // can pass in its own subclass; otherwise a plain spin edit is made.
  CVrnIntSpinEdit* MakeSpin(std::int32_t value, std::int32_t step, CVrnIntSpinEdit* e = nullptr) {
    if (!e) e = new CVrnIntSpinEdit();
    e->SetRange(0, 100);
    e->SetStep(step);
    e->SetValue(value);
    // The handler holds a plain pointer to m_delta. TearDown destroys the panel's windows while
    // the fixture's members are still alive, so no window can report a step to a dead listener.
    e->DeltaPosEvent.Add(new vrn::CEventHandlerImplT<DeltaSeen, CWin32Args>(&m_delta, &DeltaSeen::Delta));
    Make(e);
    Watch(*e);
    return e;
  }
  DeltaSeen m_delta;
};

// The click makes the up-down notify its parent, the panel, which reflects the notification back
// to the up-down. There the spin edit raises its event and, without a veto, writes the new text.
// One message of each sort, one step and one change show that nothing along this path runs twice.
TEST_F(SpinEditTest, OneClickOnTheUpArrowStepsOnceThroughTheParent) {
  CVrnIntSpinEdit* e = MakeSpin(10, 5);
  HWND up = e->GetUpDown();
  ASSERT_NE(up, nullptr);
  t::MessageSpy spy;
  // The arrows lie one above the other, so 5 pixels above the centre hits the up arrow and 5 below
  // it the down arrow.
  t::Click(ScreenCentre(up, -5));
  EXPECT_EQ(spy.Of(m_panel.GetHwnd(), {WM_NOTIFY}).size(), 1u);
  EXPECT_EQ(spy.Of(up, {OCM_NOTIFY}).size(), 1u) << "reflected to the up-down, where the spin edit takes it";
  EXPECT_EQ(m_delta.steps, (std::vector<std::pair<int, int>>{{10, 5}}));
  EXPECT_EQ(e->GetText(), L"15");
  EXPECT_EQ(m_changes.count, 1);
  EXPECT_EQ(SendMessageW(up, UDM_GETPOS32, 0, 0), 15);
  // The scroll messages the parent got: the new position, then the end of the press.
  std::vector<WPARAM> scrolls;
  // The low word of wParam is the scroll code and the high word the position, which is already the
  // new one, 15, in both messages.
  for (const t::Received& r : spy.Of(m_panel.GetHwnd(), {WM_VSCROLL})) scrolls.push_back(r.wParam);
  EXPECT_EQ(scrolls, (std::vector<WPARAM>{MAKEWPARAM(SB_THUMBPOSITION, 15), MAKEWPARAM(SB_ENDSCROLL, 15)}));
  // The down arrow; the range's end holds.
  t::Click(ScreenCentre(up, 5));
  EXPECT_EQ(e->GetText(), L"10");
  e->SetValue(98);
  // From 98 a step of 5 would give 103; the result is held at the range's end, 100.
  t::Click(ScreenCentre(up, -5));
  EXPECT_EQ(e->GetText(), L"100");
}

TEST_F(SpinEditTest, AHandlerThatSetsHandledKeepsTextAndPosition) {
  CVrnIntSpinEdit* e = MakeSpin(10, 5);
  m_delta.veto = true;
  t::Click(ScreenCentre(e->GetUpDown(), -5));
  // The handler is still asked exactly once; the refusal only stops what would follow.
  EXPECT_EQ(m_delta.steps.size(), 1u);
  EXPECT_EQ(e->GetText(), L"10");
  EXPECT_EQ(SendMessageW(e->GetUpDown(), UDM_GETPOS32, 0, 0), 10);
  EXPECT_EQ(m_changes.count, 0);
}

// The press steps at once, which is why the first four samples are 1. The first repeat comes at
// 500 ms and makes 2, and five more follow up to 1000 ms, which makes 7. With step 1 from 0 the
// text ends at "7".
TEST_F(SpinEditTest, AHeldArrowRepeatsAfter500msThenEvery100ms) {
  auto clock = std::make_shared<plat::ManualClock>(1000);
  // The manual clock goes in before the field is made, so the press and its repeats run on it and
  // the test does not depend on real time.
  plat::SetClock(clock);
  CVrnIntSpinEdit* e = MakeSpin(0, 1);
  const POINT at = ScreenCentre(e->GetUpDown(), -5);
  plat::ui::input::MouseMove(at);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, at);
  t::Pump();
  std::vector<std::size_t> seen;  // steps so far at each 100 ms
  for (int i = 0; i < 10; ++i) {
    // Advancing in 100 ms pieces and pumping after each one delivers a repeat that has come due
    // before the steps are counted. One jump of a second would not show when each step came.
    clock->Advance(100);
    t::Pump();
    seen.push_back(m_delta.steps.size());
  }
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, at);
  t::Pump();
  // A repeat still running after the release would have a whole second to add steps.
  clock->Advance(1000);
  t::Pump();
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1, 1, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(m_delta.steps.size(), 7u) << "nothing after the release";
  EXPECT_EQ(e->GetText(), L"7");
  // The clock is process-wide, so it is taken out again, or later tests would run on time that
  // stands still.
  plat::SetClock(nullptr);
}

TEST_F(SpinEditTest, UpAndDownInTheEditStep) {
  CVrnIntSpinEdit* e = MakeSpin(20, 2);
  // Keys go to the focused window, so the test means nothing unless the edit itself has the focus.
  ASSERT_EQ(GetFocus(), e->GetHwnd());
  t::Key(VK_UP);
  EXPECT_EQ(e->GetText(), L"22");
  t::Key(VK_DOWN);
  t::Key(VK_DOWN);
  EXPECT_EQ(e->GetText(), L"18");
  // Each step starts from where the last one ended, 20 to 22 to 20 to 18, and a step down has a
  // negative delta. The arrow keys raise the same event as the mouse does.
  EXPECT_EQ(m_delta.steps, (std::vector<std::pair<int, int>>{{20, 2}, {22, -2}, {20, -2}}));
  // The edit's own procedure and data are the wheel filter's: the keys came through the hook.
  EXPECT_NE(GetWindowLongPtrW(e->GetHwnd(), GWLP_USERDATA), 0);
}

// The up-down is a window of its own, so it does not follow the edit by itself. The spin edit has
// to pass on the read-only, enabled and visible states, both when they change and when the window
// is first made.
TEST_F(SpinEditTest, ReadOnlyOrDisabledDisablesTheUpDownAndHidingHidesIt) {
  CVrnIntSpinEdit* e = MakeSpin(1, 1);
  HWND up = e->GetUpDown();
  EXPECT_TRUE(IsWindowEnabled(up));
  e->SetReadOnly(true);
  EXPECT_FALSE(IsWindowEnabled(up));
  e->SetReadOnly(false);
  EXPECT_TRUE(IsWindowEnabled(up));
  e->SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(up));
  t::Click(ScreenCentre(up, -5));
  EXPECT_TRUE(m_delta.steps.empty()) << "a disabled up-down does not step";
  e->SetEnabled(true);
  EXPECT_TRUE(IsWindowVisible(up));
  e->SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(up));
  e->SetVisible(true);
  EXPECT_TRUE(IsWindowVisible(up));
  // Made read-only before its window, it starts with the up-down disabled.
  auto* later = new CVrnIntSpinEdit();
  // There is no up-down to disable yet, so the edit must remember the state and apply it on
  // creation.
  later->SetReadOnly(true);
  Make(later);
  EXPECT_FALSE(IsWindowEnabled(later->GetUpDown()));
}

TEST_F(SpinEditTest, TheWheelOverTheEditGoesToTheParentPanel) {
  auto* e = new WheelCountingSpinEdit();
  MakeSpin(5, 1, e);
  t::MessageSpy spy;
  t::Wheel(ScreenCentre(e->GetHwnd()), 1);
  // The panel gets the wheel message once, so a form can scroll while the pointer is over a field.
  // The unchanged text shows that the wheel does not step the value.
  EXPECT_EQ(spy.Of(m_panel.GetHwnd(), {WM_MOUSEWHEEL}).size(), 1u);
  EXPECT_EQ(e->wheels, 0) << "the edit never handles it";
  EXPECT_EQ(e->GetText(), L"5");
}

// Of the 100 pixels the edit keeps 87, and the 13 taken from it are one pixel of gap, from 87 to
// 88, and 12 for the up-down. The measured width adds the same 13 to the preferred one: 70 + 13 =
// 83.
TEST_F(SpinEditTest, TheLayoutGivesTheUpDown13PixelsOnTheRight) {
  CVrnIntSpinEdit* e = MakeSpin(1, 1);
  e->SetItemRect(RECT{0, 0, 100, 20}, 0);
  EXPECT_EQ(controlstest::Describe(controlstest::PlacedRect(e->GetHwnd())), "0,0,87,20");
  EXPECT_EQ(controlstest::Describe(controlstest::PlacedRect(e->GetUpDown())), "88,0,100,20");
  e->SetPreferredWidth(70);
  e->ResetMeasure();
  SIZE size{};
  e->GetMeasuredSize(&size);
  EXPECT_EQ(size.cx, 83);
  // The measurement starts afresh here, so a width that had been added to the stored preferred one
  // would show as 96.
  e->ResetMeasure();
  e->GetMeasuredSize(&size);
  EXPECT_EQ(size.cx, 83) << "a second measure does not add again";
  // Range, step and position given before the window reach the up-down when it is made.
  int low = 0, high = 0;
  SendMessageW(e->GetUpDown(), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 100);
  UDACCEL accel{};
  // The up-down answers with its number of acceleration entries. There is one, so the step stays
  // the same however long an arrow is held.
  EXPECT_EQ(SendMessageW(e->GetUpDown(), UDM_GETACCEL, 1, reinterpret_cast<LPARAM>(&accel)), 1);
  EXPECT_EQ(accel.nInc, 1u);
  // On a live window a new step must reach the up-down straight away, not only at the next
  // creation.
  e->SetStep(3);
  SendMessageW(e->GetUpDown(), UDM_GETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  EXPECT_EQ(accel.nInc, 3u);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(e->GetUpDown(), UDM_GETBUDDY, 0, 0)), e->GetHwnd());
}

// The up-down is the edit's sibling in the panel, not its child, so Windows does not destroy it
// along with the edit. The spin edit has to remove the old one and make another, or the panel
// would collect dead arrows.
TEST_F(SpinEditTest, AWindowMadeAgainGetsOneNewUpDown) {
  CVrnIntSpinEdit* e = MakeSpin(4, 1);
  HWND first = e->GetUpDown();
  ASSERT_TRUE(e->Destroy());
  ASSERT_NE(e->Create(m_panel.GetHwnd()), nullptr);
  EXPECT_FALSE(IsWindow(first));
  int upDowns = 0;
  // Walks the panel's direct children, which is where a left-over up-down would be found.
  for (HWND c = GetWindow(m_panel.GetHwnd(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(c, name, 64);
    upDowns += std::wstring(name) == UPDOWN_CLASSW;
  }
  EXPECT_EQ(upDowns, 1);
  // The new windows are placed before the click, since the click point is worked out from the
  // up-down's actual rectangle.
  e->SetItemRect(RECT{10, 10, 110, 30}, 0);
  t::Click(ScreenCentre(e->GetUpDown(), -5));
  EXPECT_EQ(e->GetText(), L"5") << "the new up-down steps and is heard";
}

TEST(IntEdits, TheFactoryMakesTheNamedClasses) {
  CVrnCtrlFactoryImpl factory;
  vrn::ui::controls::RegisterControls(factory);
  for (const char* name : {"CVrnIntEdit", "CVrnHexEdit", "CVrnIntSpinEdit", "CVrnFloatEdit", "CVrnFloatSpinEdit",
                           "CVrnDateTime"}) {
    IVrnWindow* w = factory.Create(name);
    ASSERT_NE(w, nullptr) << name;
    // The object is given back through its own Delete, not through a delete expression on the
    // interface pointer.
    w->Delete();
  }
  EXPECT_EQ(factory.Create("CVrnBinaryEdit"), nullptr) << "only code makes the base-2 edit";
}

}  // namespace
