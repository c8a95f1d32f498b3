// The optional-font panel: its row of children, the enabled-state rule, the description, the fonts it hands
// out, the caption, and the font dialog it opens (answered through the dialog provider).
#include "common/ui/controls/font_select.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/ctrl_factory.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// Builds the font data the cases compare. A negative height is the character height in pixels, so
// at 96 dots per inch -13 is 13 * 72 / 96 = 9.75, shown as 10 points, and -16 is exactly 12.
LOGFONTW Font(const wchar_t* face, LONG height, LONG weight, BYTE italic = 0, BYTE underline = 0, BYTE strike = 0) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strike;
  // Copies at most LF_FACESIZE - 1 characters. A longer name is cut, and the terminator comes from
  // the zeroed structure, not from wcsncpy.
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

// Answers the font dialog: OK with a font, or cancel; records what it was asked.
struct CFontAnswer final : plat::comdlg::IDialogProvider {
  // Leaves the result alone and returns false. In ChooseFont the return value is true even for a
  // cancel, because the user's choice travels in the result argument.
  bool ChooseColor(CHOOSECOLORW&, BOOL&) override { return false; }
  bool ChooseFont(CHOOSEFONTW& choose, BOOL& result) override {
    ++asked;
    flags = choose.Flags;
    // The start font has to be copied before the answer is stored, since both use the same
    // structure. The other way round, initial would hold the answer and the check of the start
    // font would prove nothing.
    initial = *choose.lpLogFont;
    owner = choose.hwndOwner;
    // On a cancel the caller's font stays as it came in.
    if (ok) *choose.lpLogFont = answer;
    result = ok ? TRUE : FALSE;
    return true;
  }
  bool ok = true;
  LOGFONTW answer{};
  int asked = 0;
  DWORD flags = 0;
  LOGFONTW initial{};
  HWND owner = nullptr;
};

// The client rectangle starts at 0,0, so half of right and bottom is its middle. The clicks take
// screen coordinates, hence the conversion.
POINT Centre(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  POINT p{r.right / 2, r.bottom / 2};
  ClientToScreen(hwnd, &p);
  return p;
}

class FontSelectTest : public controlstest::TopLevelTest {
 protected:
  // The provider goes in before a test can press the button, so that each font request is answered
  // by m_answer.
  void SetUp() override {
    TopLevelTest::SetUp();
    plat::comdlg::SetDialogProvider(&m_answer);
    m_select = new CVrnFontSelect();
  }
  // Undoes SetUp in reverse. The provider is a plain pointer to a member of this fixture, so it
  // must be cleared before the fixture is destroyed.
  void TearDown() override {
    plat::comdlg::SetDialogProvider(nullptr);
    m_select->Delete();
    TopLevelTest::TearDown();
  }
  // A test that needs a caption from the start calls SetText before this. A failed ASSERT here
  // leaves only this method, not the test that called it.
  void Show() {
    MoveWindow(m_top, 0, 0, 500, 200, TRUE);  // the whole row on the screen
    ASSERT_NE(m_select->Create(m_top), nullptr);
    MoveWindow(m_select->GetHwnd(), 0, 0, 420, 30, TRUE);
    t::Pump();
  }
  CFontAnswer m_answer;
  CVrnFontSelect* m_select = nullptr;
};

// Follows the enabled state through four steps: enabled although unchecked, enabled after the
// first click checks the box, disabled after the second clears it, and enabled again by
// SetChecked, which applies the rule without a click.
TEST_F(FontSelectTest, TheRowHoldsBoxEditAndButtonAndTheFirstClickBringsThemInLine) {
  m_select->SetText(L"Custom font");
  Show();
  CVrnCheckBox* box = m_select->GetCheckBox();
  EXPECT_EQ(box->GetText(), L"Custom font") << "the panel's text is the box's caption";
  EXPECT_EQ(box->GetLayoutColumn(), 0);
  EXPECT_EQ(m_select->GetDescription()->GetLayoutColumn(), 1);
  EXPECT_EQ(m_select->GetSelectButton()->GetLayoutColumn(), 3);
  EXPECT_EQ(m_select->GetSelectButton()->GetText(), L"Select...");
  const RECT boxRect = controlstest::PlacedRect(box->GetHwnd());
  const RECT edit = controlstest::PlacedRect(m_select->GetDescription()->GetHwnd());
  const RECT button = controlstest::PlacedRect(m_select->GetSelectButton()->GetHwnd());
  EXPECT_LE(boxRect.right, edit.left);
  EXPECT_LE(edit.right, button.left);
  EXPECT_GT(edit.right - edit.left, 150) << "the edit takes the width left";
  // The style is masked first, because the edit carries other style bits as well.
  EXPECT_EQ(GetWindowLongPtrW(m_select->GetDescription()->GetHwnd(), GWL_STYLE) & ES_READONLY, ES_READONLY);
  // Unchecked, yet both still enabled until the first click.
  EXPECT_FALSE(box->GetCheck());
  EXPECT_TRUE(IsWindowEnabled(m_select->GetDescription()->GetHwnd()));
  EXPECT_TRUE(IsWindowEnabled(m_select->GetSelectButton()->GetHwnd()));
  t::Click(Centre(box->GetHwnd()));
  EXPECT_TRUE(box->GetCheck());
  EXPECT_TRUE(IsWindowEnabled(m_select->GetSelectButton()->GetHwnd()));
  t::Click(Centre(box->GetHwnd()));
  EXPECT_FALSE(box->GetCheck());
  EXPECT_FALSE(IsWindowEnabled(m_select->GetDescription()->GetHwnd()));
  EXPECT_FALSE(IsWindowEnabled(m_select->GetSelectButton()->GetHwnd()));
  m_select->SetChecked(true);
  EXPECT_TRUE(IsWindowEnabled(m_select->GetDescription()->GetHwnd()));
  EXPECT_TRUE(IsWindowEnabled(m_select->GetSelectButton()->GetHwnd()));
  m_select->SetCaption(L"Other caption");
  EXPECT_EQ(box->GetText(), L"Other caption");
}

// Only a weight of exactly 700 reads as Bold; 600, 800 and 900 all read as Regular. Italic,
// Underline and Strikeout then follow in that order, each only when its flag is set.
TEST_F(FontSelectTest, TheDescriptionNamesFacePointsAndStyleWords) {
  const struct {
    LOGFONTW font;
    const wchar_t* text;
  } cases[] = {
      {Font(L"Liberation Sans", -13, 700, 1), L"Liberation Sans, 10, Bold Italic"},
      {Font(L"Liberation Serif", -16, 600), L"Liberation Serif, 12, Regular"},
      {Font(L"Liberation Serif", -16, 800), L"Liberation Serif, 12, Regular"},
      {Font(L"Liberation Serif", -16, 900), L"Liberation Serif, 12, Regular"},
      {Font(L"DejaVu Sans", -16, 400, 1, 1, 1), L"DejaVu Sans, 12, Regular Italic Underline Strikeout"},
      {Font(L"DejaVu Sans", -16, 700, 0, 0, 1), L"DejaVu Sans, 12, Bold Strikeout"},
  };
  Show();
  for (const auto& c : cases) {
    // The box is never checked in this test, so setting a font updates the description in the
    // unchecked state too.
    m_select->SetLogFont(c.font);
    EXPECT_EQ(m_select->GetDescription()->GetText(), c.text);
  }
  // A handle's font reads back the same.
  const LOGFONTW mono = Font(L"Liberation Mono", -13, 400);
  HFONT handle = CreateFontIndirectW(&mono);
  m_select->SetFont(handle);
  // The caller still owns the handle. It is deleted before the description is read, so that text
  // may not depend on the handle staying alive.
  DeleteObject(handle);
  EXPECT_EQ(m_select->GetDescription()->GetText(), L"Liberation Mono, 10, Regular");
}

// The checked state alone decides whether a font is handed out. A font chosen earlier is held back
// while unchecked and becomes available again once the box is checked, with no second dialog.
TEST_F(FontSelectTest, GetFontHandsOutANewFontOnlyWhileChecked) {
  Show();
  m_answer.answer = Font(L"Liberation Serif", -16, FW_BOLD);
  // Checked first, so that the button is sure to be enabled when the click arrives.
  m_select->SetChecked(true);
  t::Click(Centre(m_select->GetSelectButton()->GetHwnd()));
  ASSERT_EQ(m_answer.asked, 1);
  m_select->SetChecked(false);
  // A marker value that is no real font. It shows that a refused GetFont leaves the caller's
  // variable untouched, where a null start value could not tell that from a reset.
  HFONT out = reinterpret_cast<HFONT>(static_cast<std::intptr_t>(0x77));
  EXPECT_FALSE(m_select->GetFont(out)) << "unchecked, even after a choice";
  EXPECT_EQ(out, reinterpret_cast<HFONT>(static_cast<std::intptr_t>(0x77)));
  m_select->SetChecked(true);
  HFONT first = nullptr, second = nullptr;
  ASSERT_TRUE(m_select->GetFont(first));
  ASSERT_TRUE(m_select->GetFont(second));
  EXPECT_NE(first, nullptr);
  EXPECT_NE(first, second) << "each call a new handle";
  LOGFONTW back{};
  // GetObjectW returns the number of bytes it filled in, so the full size means the fields
  // compared below are valid.
  ASSERT_EQ(GetObjectW(first, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_STREQ(back.lfFaceName, L"Liberation Serif");
  EXPECT_EQ(back.lfWeight, FW_BOLD);
  // Each handle belongs to the caller, so both are deleted separately.
  DeleteObject(first);
  DeleteObject(second);
}

// Runs the dialog three times: a cancel with nothing stored, an OK, then another cancel. The last
// run shows both what the dialog was started with and that the stored font survives.
TEST_F(FontSelectTest, TheDialogStartsOnTheStoredFontAndACancelKeepsTheDescription) {
  Show();
  m_select->SetChecked(true);
  m_answer.ok = false;
  t::Click(Centre(m_select->GetSelectButton()->GetHwnd()));
  ASSERT_EQ(m_answer.asked, 1);
  EXPECT_EQ(m_select->GetDescription()->GetText(), L"") << "a cancel keeps even an empty description";
  // CF_INITTOLOGFONTSTRUCT is what makes a font dialog start on the font passed in; without it the
  // stored font would be ignored.
  EXPECT_EQ(m_answer.flags, CF_SCREENFONTS | CF_FORCEFONTEXIST | CF_ENABLEHOOK | CF_INITTOLOGFONTSTRUCT);
  EXPECT_EQ(m_answer.owner, GetActiveWindow()) << "no owner given: the active window";

  m_answer.ok = true;
  m_answer.answer = Font(L"Liberation Mono", -13, FW_NORMAL, 1);
  t::Click(Centre(m_select->GetSelectButton()->GetHwnd()));
  EXPECT_EQ(m_select->GetDescription()->GetText(), L"Liberation Mono, 10, Regular Italic");
  m_answer.ok = false;
  t::Click(Centre(m_select->GetSelectButton()->GetHwnd()));
  // The answer still holds this face from the OK before, but a cancel does not write it back. The
  // value seen here is the one the panel passed in.
  EXPECT_STREQ(m_answer.initial.lfFaceName, L"Liberation Mono") << "it starts on the stored font";
  EXPECT_EQ(m_select->GetDescription()->GetText(), L"Liberation Mono, 10, Regular Italic");
  EXPECT_STREQ(m_select->GetLogFont().lfFaceName, L"Liberation Mono");
}

// No window is created here: the check box already exists on a panel fresh from the factory, and
// the narrow string given to property 59 arrives as its wide caption.
TEST(FontSelectFactory, TheDescriptionNameMakesThePanel) {
  CVrnCtrlFactoryImpl table;
  vrn::ui::controls::RegisterControls(table);
  IVrnWindow* made = table.Create("CVrnFontSelect");
  // Stops the test on a wrong type, as the cast further down is used without a check.
  ASSERT_NE(dynamic_cast<CVrnFontSelect*>(made), nullptr);
  EXPECT_TRUE(made->SetStringProperty(59, "Use a font of its own"));
  EXPECT_EQ(dynamic_cast<CVrnFontSelect*>(made)->GetCheckBox()->GetText(), L"Use a font of its own");
  made->Delete();
}

}  // namespace
