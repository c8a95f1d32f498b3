// The float edits: the validation and value table (run again in a child process under the German locale,
// whose decimal separator is ','), the parenthesised form, typing, the spin edit's steps at the range's end
// with and without a handler's consent, the text moving the up-down, and the scaled limits it gets.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ui/controls/float_edit.h"
#include "common/ui/controls/tests/numeric_fixture.h"
#include "platform/base/number_format.h"
#include "platform/comctl/updown.h"
#include "tests/locale_child.h"

namespace {

namespace t = plat::ui::test;
using numerictest::Balloon;

// Puts the float edits through a table of texts, then through clicks, typing and range changes.
// RunRows gives each row a fresh edit and compares verdict, message and value. The German run
// repeats the common rows in a child process; the variable named here marks that child, and
// without it the child's test skips itself. The spin tests hook a StepSeen to the step event,
// where it records the proposed value and may replace it or consent, and they watch the parent's
// scroll messages to learn whether the up-down took the step.
constexpr const char* kGermanChild = "Q7_FLOAT_EDIT_GERMAN_CHILD";
const std::wstring kChars = L"Valid characters are 0 - 9, +, - and .";
const std::wstring kRange10 = L"Out of range value. Value must be within the range 0.000 and 10.000";

enum class State { Plain, Disabled, ReadOnly };

struct Row {
  std::wstring text;
  State state;
  bool valid;
  std::wstring message;  // when invalid
  // Expected even when the text is refused: what could be read is held to the range, so "10.002"
  // gives 10 and "-0.002" gives 0.
  double value;          // GetValue, in the range 0 to 10
};

// The rows that read the same whatever the decimal separator is.
std::vector<Row> CommonRows() {
  // The range check forgives less than one unit of the third place: "10.0009" passes and reads as
  // 10, while "10.002" is two units beyond and fails. Text that starts with no number is a format
  // error, but "1.5abc" has one and fails for its characters. "1e999" is refused for the "e",
  // though its value is read with the exponent and held at 10.
  return {
      {L"", State::Plain, true, L"", 0},
      {L"2.000", State::Plain, true, L"", 2},
      {L"10.0009", State::Plain, true, L"", 10},
      {L"10.001", State::Plain, true, L"", 10},  // a little under one unit beyond, in double precision
      {L"10.002", State::Plain, false, kRange10, 10},
      {L"-0.002", State::Plain, false, kRange10, 0},
      {L"-0.0005", State::Plain, true, L"", 0},
      {L"1.5abc", State::Plain, false, kChars, 1.5},
      {L"abc", State::Plain, false, L"Invalid format", 0},
      {L"--", State::Plain, false, L"Invalid format", 0},
      {L"1e999", State::Plain, false, kChars, 10},
      {std::wstring(10000, L'9'), State::Plain, false, kRange10, 10},
      {L"abc", State::Disabled, true, L"", 0},
      {L"99", State::ReadOnly, true, L"", 10},
  };
}

void RunRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    // Only the first 12 characters go into the trace, as one row is 10000 long.
    SCOPED_TRACE("[" + std::string(r.text.begin(), r.text.begin() + std::min<std::size_t>(r.text.size(), 12)) + "] " +
                 std::to_string(static_cast<int>(r.state)));
    CVrnFloatEdit e(3);
    e.SetRange(0, 10);
    if (r.state == State::Disabled) e.SetEnabled(false);
    if (r.state == State::ReadOnly) e.SetReadOnly(true);
    e.SetText(r.text);
    // The marker shows that a passing check leaves the message alone.
    std::wstring message = L"untouched";
    EXPECT_EQ(e.Validate(message), r.valid);
    EXPECT_EQ(message, r.valid ? L"untouched" : r.message);
    EXPECT_DOUBLE_EQ(e.GetValue(), r.value);
  }
}

TEST(FloatEdits, ValidationTable) {
  ASSERT_EQ(plat::UserDecimalSeparator(), L".") << "the test runs in a '.' locale";
  std::vector<Row> rows = CommonRows();
  rows.push_back({L"1,5", State::Plain, false, kChars, 1});  // the scan stops at ',', which is refused
  RunRows(rows);
}

// Runs in the child only: the same rows, and ',' read as '.'.
TEST(FloatEditsGermanInChild, ValidationTable) {
  if (!std::getenv(kGermanChild)) GTEST_SKIP() << "runs in the child of FloatEdits.TheRowsHoldUnderAGermanLocale";
  ASSERT_EQ(plat::UserDecimalSeparator(), L",");
  std::vector<Row> rows = CommonRows();
  rows.push_back({L"1,5", State::Plain, true, L"", 1.5});
  rows.push_back({L"10,002", State::Plain, false, kRange10, 10});
  rows.push_back({L"1;5", State::Plain, false, kChars, 1});
  RunRows(rows);
  CVrnFloatEdit e(3);
  e.SetValue(2);
  EXPECT_EQ(e.GetText(), L"2.000") << "the edit writes '.' whatever the locale";
  std::wstring message;
  EXPECT_TRUE(e.Validate(message)) << message;
}

TEST(FloatEdits, TheRowsHoldUnderAGermanLocale) {
  if (!q7test::LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale installed: the ',' rows did not run";
  EXPECT_TRUE(q7test::PassesUnderLocale("de_DE.UTF-8", kGermanChild, "FloatEditsGermanInChild.ValidationTable"));
}

TEST(FloatEdits, ValuesParenthesesAndScaledLimits) {
  CVrnFloatEdit e(3);
  EXPECT_EQ(e.GetText(), L"");
  EXPECT_EQ(e.GetValue(), 0);
  e.SetValue(2);
  EXPECT_EQ(e.GetText(), L"2.000");
  e.SetParenthesized(true);
  EXPECT_EQ(e.GetText(), L"2.000");
  std::wstring message;
  EXPECT_TRUE(e.Validate(message)) << message;
  e.SetValue(1.5);
  // Exact comparison is fine here, since 1.5 has an exact binary form.
  EXPECT_EQ(e.GetValue(), 1.5);
  e.SetParenthesized(false);
  EXPECT_EQ(e.GetText(), L"1.500");
  CVrnFloatEdit one(1);
  // -0.25 is exact in binary and so a true tie at one place; it goes to the even digit, giving
  // -0.2 and not -0.3.
  one.SetValue(-0.25);
  EXPECT_EQ(one.GetText(), L"-0.2");

  // Scaled multiplies by ten to the number of places and rounds ties to even, so 1.5 and 2.5 both
  // give 2. Results beyond int32 stop at its ends: 2147483.648 at three places is 2147483648, one
  // more than INT_MAX. NaN gives 0.
  const struct {
    double value;
    int places;
    std::int32_t scaled;
  } cases[] = {{1.5, 0, 2},       {2.5, 0, 2},         {-2.5, 0, -2},        {1.234, 3, 1234},
               {DBL_MAX, 3, INT_MAX}, {-DBL_MAX, 3, INT_MIN}, {2147483.648, 3, INT_MAX}, {NAN, 3, 0}};
  for (const auto& c : cases) EXPECT_EQ(vrn::floatedit::Scaled(c.value, c.places), c.scaled) << c.value;
}

struct StepSeen {
  int steps = 0;
  double proposed = 0;
  LRESULT consent = 0;
  // Negative means leave the proposed value alone, which works because the range used with it
  // starts at 0.
  double replace = -1;
  void Step(CWin32Args* a) {
    ++steps;
    // lParam points at the proposed value itself, so writing through it changes what the edit will
    // show.
    auto* value = reinterpret_cast<double*>(a->lParam);
    proposed = *value;
    if (replace >= 0) *value = replace;
    a->result = consent;
  }
};

class FloatSpinTest : public numerictest::FieldTest {
 protected:
  // Range, value and handler are set before Make, so the up-down has to take them over when it
  // comes to exist: 0.5 at three places must be position 500.
  CVrnFloatSpinEdit* MakeSpin(double value) {
    auto* e = new CVrnFloatSpinEdit();
    e->SetRange(0, 1);
    e->SetValue(value);
    e->StepEvent.Add(new vrn::CEventHandlerImplT<StepSeen, CWin32Args>(&m_seen, &StepSeen::Step));
    Make(e);
    Watch(*e);
    return e;
  }
  // The parent's WM_VSCROLL SB_THUMBPOSITION: only an up-down that took the step sends it.
  std::size_t Moves(const t::MessageSpy& spy) {
    std::size_t n = 0;
    for (const t::Received& r : spy.Of(m_panel.GetHwnd(), {WM_VSCROLL}))
      if (LOWORD(r.wParam) == 4) ++n;
    return n;
  }
  StepSeen m_seen;
};

TEST_F(FloatSpinTest, AStepMovesByOneUnitOfTheLastPlace) {
  CVrnFloatSpinEdit* e = MakeSpin(0.5);
  HWND up = e->GetUpDown();
  EXPECT_EQ(SendMessageW(up, UDM_GETPOS32, 0, 0), 500);
  // Started at 1, so that a low end of 0 can only have been written by the up-down.
  int low = 1, high = 1;
  SendMessageW(up, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 1000);
  // Five pixels above the centre is the up arrow; a positive offset hits the down arrow.
  t::Click(ScreenCentre(up, -5));
  EXPECT_EQ(e->GetText(), L"0.501");
  EXPECT_EQ(m_seen.steps, 1);
  EXPECT_DOUBLE_EQ(m_seen.proposed, 0.501);
  EXPECT_EQ(m_changes.count, 1);
  EXPECT_EQ(SendMessageW(up, UDM_GETPOS32, 0, 0), 501);
  // Typed text moves the up-down.
  SendMessageW(e->GetHwnd(), EM_SETSEL, 0, -1);
  t::Type(L"0.25");
  EXPECT_EQ(SendMessageW(up, UDM_GETPOS32, 0, 0), 250);
  t::Type(L"x");
  EXPECT_EQ(Balloon(e->GetHwnd()), L"Invalid characters: " + kChars);
  EXPECT_EQ(e->GetText(), L"0.25");
}

TEST_F(FloatSpinTest, AStepPastTheMaximumShowsItAndIsRefusedUnlessAHandlerConsents) {
  CVrnFloatSpinEdit* e = MakeSpin(1);
  HWND up = e->GetUpDown();
  {
    t::MessageSpy spy;
    t::Click(ScreenCentre(up, -5));
    EXPECT_EQ(e->GetText(), L"1.000");
    EXPECT_DOUBLE_EQ(m_seen.proposed, 1.0) << "clamped before the handlers see it";
    EXPECT_EQ(Moves(spy), 0u) << "the up-down kept its position";
  }
  {
    // Consent is the only difference from the click before. The value is at its maximum as before,
    // but now the up-down takes the step and tells the parent.
    m_seen.consent = 1;
    t::MessageSpy spy;
    t::Click(ScreenCentre(up, -5));
    EXPECT_EQ(Moves(spy), 1u);
  }
  // A handler may put another value in.
  m_seen.replace = 0.125;
  t::Click(ScreenCentre(up, 5));
  EXPECT_EQ(e->GetText(), L"0.125");
  // The whole double range, as a new spin edit has it, reaches the up-down as the whole int32 range.
  auto* wide = new CVrnFloatSpinEdit();
  Make(wide);
  int low = 0, high = 0;
  SendMessageW(wide->GetUpDown(), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, INT_MIN);
  EXPECT_EQ(high, INT_MAX);
  // Each end is scaled and held by itself: -1e12 times 1000 is far below int32 and stops at
  // INT_MIN, while 5.5 fits and becomes 5500.
  wide->SetRange(-1e12, 5.5);
  SendMessageW(wide->GetUpDown(), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, INT_MIN);
  EXPECT_EQ(high, 5500);
  wide->SetReadOnly(true);
  EXPECT_FALSE(IsWindowEnabled(wide->GetUpDown()));
  std::wstring message;
  wide->SetText(L"abc");
  EXPECT_TRUE(wide->Validate(message)) << "read-only validates any text";
}

TEST_F(FloatSpinTest, TypingAcceptsTheSeparatorsAndCtrlShortcuts) {
  auto* e = Make(new CVrnFloatEdit(2));
  // "a" and "(" are both refused, so only "-1.5" gets in.
  t::Type(L"-1.5a(");
  EXPECT_EQ(e->GetText(), L"-1.5");
  EXPECT_EQ(Balloon(e->GetHwnd()), L"Invalid characters: " + kChars);
  t::Key('A', {VK_CONTROL});  // select all: its control character is not refused
  t::Type(L"7");
  // Typed text stays as typed; it is not padded to the edit's two places.
  EXPECT_EQ(e->GetText(), L"7");
}

}  // namespace
