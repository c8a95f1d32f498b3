// The ready-made button dialogs over real windows: how the close and OK/Cancel dialogs end and save their
// placement, the default button, the help button and F1, the layout dialog built from a compiled
// description, the wait dialog on the manual clock, and the progress bar's measure.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "common/app/services_fwd.h"
#include "common/ui/controls/bitmap_button.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/layout_dialog.h"
#include "common/ui/controls/progress_bar.h"
#include "common/ui/controls/std_dialogs.h"
#include "common/ui/controls/tests/std_dialog_fixture.h"
#include "common/ui/controls/vrn_edit.h"
#include "common/ui/controls/wait_dialog.h"
#include "common/app/language.h"
#include "platform/base/clock.h"
#include "platform/ui/screen.h"
#include "res/UIControlsTestResources.h"

namespace {

using stddialogtest::CentreOf;
using stddialogtest::Keys;
using stddialogtest::Scripted;
using Log = std::vector<std::string>;
namespace t = plat::ui::test;

// Adds nothing to the fixture. It gives these tests a suite name, and WaitDialogTest a base to put
// its clock on.
class StdDialogsTest : public stddialogtest::StdDialogTest {};

// A close dialog that counts the placements it saves.
class CountingClose : public CVrnCloseDialog {
 public:
  // Counts and then passes the call on, so the real saving runs as well.
  void SavePlacement() override {
    ++saved;
    CVrnCloseDialog::SavePlacement();
  }
  int saved = 0;
};

// An OK/Cancel dialog that logs its Validate and Apply.
class LoggingOkCancel : public CVrnOkCancelDialog {
 public:
  // The focus is noted here because by the time DoModalHwnd returns the dialog's windows are no
  // longer there to ask. A test sets valid to false to make OK refuse.
  bool Validate() override {
    log.push_back("validate");
    focusAtValidate = GetFocus();
    return valid;
  }
  void Apply() override { log.push_back("apply"); }
  bool valid = true;
  Log log;
  HWND focusAtValidate = nullptr;
};

// IDOK is 1 and IDCANCEL is 2. Each case gets a new dialog, so saved must be exactly 1 each time,
// however the dialog ends.
TEST_F(StdDialogsTest, TheCloseDialogEndsWithOneByItsButtonOrEnterAndTwoByEscapeOrTheCloseBoxSavingEachTime) {
  struct Case {
    const char* name;
    std::function<void(Scripted<CountingClose>&)> end;
    int result;
  } cases[] = {
      {"Enter", [](auto&) { Keys({VK_RETURN}); }, IDOK},
      {"a click on Close", [](auto& d) { t::Click(CentreOf(d.GetCloseButton()->GetHwnd())); }, IDOK},
      {"Escape", [](auto&) { Keys({VK_ESCAPE}); }, IDCANCEL},
      {"the close box", [](auto& d) { PostMessageW(d.m_hWnd, WM_CLOSE, 0, 0); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    Scripted<CountingClose> dialog;
    dialog.SetText(L"About");
    std::wstring label;
    LRESULT defId = 0;
    // The label and the default id are read inside the run, while the window exists, and checked
    // after it.
    dialog.Script({[&] {
      label = dialog.GetCloseButton()->GetText();
      defId = SendMessageW(dialog.m_hWnd, DM_GETDEFID, 0, 0);
      c.end(dialog);
    }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), c.result) << c.name;
    EXPECT_EQ(dialog.saved, 1) << c.name;
    EXPECT_EQ(label, L"Cl&ose") << c.name;
    // DM_GETDEFID answers with the button's id in the low word and DC_HASDEFID in the high word,
    // which tells a real answer from zero.
    EXPECT_EQ(defId, MAKELONG(IDOK, DC_HASDEFID)) << c.name;
  }
}

TEST_F(StdDialogsTest, ARefusingValidateKeepsTheDialogOpenAndCancelNeverValidatesNorApplies) {
  {
    Scripted<LoggingOkCancel> dialog;
    dialog.valid = false;
    // Starts at -1, so the 0 expected later shows both that the step ran and that no result was
    // set.
    int resultAfterOk = -1;
    Log logAfterOk;
    // Two steps, each its own piece of posted work: the second sees what Enter did and finds the
    // dialog still open, or it would not run. Its copy of the log separates what Enter caused from
    // what Escape adds.
    dialog.Script({[] { Keys({VK_RETURN}); },
                   [&] {
                     resultAfterOk = dialog.GetResult();
                     logAfterOk = dialog.log;
                     Keys({VK_ESCAPE});
                   }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
    EXPECT_EQ(resultAfterOk, 0) << "still open";
    EXPECT_EQ(logAfterOk, (Log{"validate"}));
    EXPECT_EQ(dialog.log, (Log{"validate"})) << "Escape validated or applied";
  }
  {
    Scripted<LoggingOkCancel> dialog;
    dialog.Script({[&] { t::Click(CentreOf(dialog.GetCancelButton()->GetHwnd())); }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
    EXPECT_EQ(dialog.log, Log{});
  }
  {
    Scripted<LoggingOkCancel> dialog;
    HWND ok = nullptr;
    dialog.Script({[&] {
      ok = dialog.GetOkButton()->GetHwnd();
      // With the focus on Cancel, and a click raised by code that moves no focus as a mouse would,
      // OK can have the focus at Validate only if the dialog gave it.
      SetFocus(dialog.GetCancelButton()->GetHwnd());
      dialog.GetOkButton()->Click(0, 0);  // the click event, as code raises it
    }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDOK);
    EXPECT_EQ(dialog.log, (Log{"validate", "apply"}));
    EXPECT_EQ(dialog.focusAtValidate, ok) << "OK takes the focus first";
  }
}

TEST_F(StdDialogsTest, HidingOkBeforeTheWindowExistsMakesCancelTheDefaultThatEnterPresses) {
  Scripted<LoggingOkCancel> dialog;
  dialog.GetOkButton()->SetVisible(false);
  LRESULT defId = 0;
  // These start as the opposite of what is expected, so a step that never ran fails the test.
  bool okShown = true, cancelDefault = false;
  HWND focus = nullptr, cancel = nullptr;
  dialog.Script({[&] {
    cancel = dialog.GetCancelButton()->GetHwnd();
    defId = SendMessageW(dialog.m_hWnd, DM_GETDEFID, 0, 0);
    okShown = IsWindowVisible(dialog.GetOkButton()->GetHwnd());
    cancelDefault = dialog.GetCancelButton()->IsDefault();
    focus = GetFocus();
    Keys({VK_RETURN});
  }});
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
  EXPECT_EQ(defId, MAKELONG(IDCANCEL, DC_HASDEFID));
  EXPECT_FALSE(okShown);
  EXPECT_TRUE(cancelDefault);
  EXPECT_EQ(focus, cancel) << "the hidden OK takes no focus";
  // Enter went to Cancel, so the hidden OK neither validated nor applied.
  EXPECT_EQ(dialog.log, Log{});
  // GetDefaultButton returns the interface, so the button is converted to it to compare like with
  // like.
  EXPECT_EQ(dialog.GetDefaultButton(), static_cast<IVrnPushButton*>(dialog.GetCancelButton()));
}

// A button that is the default while it is removed and deleted is let go of: the next SetDefaultButton
// calls into no freed button (the address tree sees it) and the dialog's own button takes the default back.
TEST_F(StdDialogsTest, ADefaultButtonDeletedWhileTheDialogLivesIsLetGoOf) {
  // One script for all three pairs of dialog and button. It takes over extra and deletes it inside
  // the run, so the pointer must not be used afterwards. main is the button that should be the
  // default again.
  auto run = [&](auto& dialog, auto* extra, CVrnButton* main, const char* what) {
    extra->SetControlId(1234);
    LRESULT whileHeld = 0, afterwards = 0;
    // Set to the button at first, so the null expected later must have come from the dialog.
    IVrnPushButton* heldAfterDelete = extra;
    bool mainDefault = false;
    dialog.Script({[&] {
      dialog.GetLeftArea()->AddChild(extra);
      IVrnDialog& asDialog = dialog;
      asDialog.SetDefaultButton(extra);
      whileHeld = SendMessageW(dialog.m_hWnd, DM_GETDEFID, 0, 0);
      // RemoveChild only takes the button out of the panel and Delete then frees it. The dialog
      // still had it as the default up to here.
      dialog.GetLeftArea()->RemoveChild(extra);
      extra->Delete();
      heldAfterDelete = dialog.GetDefaultButton();
      // With null the dialog falls back to its own button: the id goes from 1234 back to IDOK.
      asDialog.SetDefaultButton(nullptr);
      afterwards = SendMessageW(dialog.m_hWnd, DM_GETDEFID, 0, 0);
      mainDefault = main->IsDefault();
      Keys({VK_RETURN});
    }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDOK) << what << ": Enter presses the dialog's own button";
    EXPECT_EQ(whileHeld, MAKELONG(1234, DC_HASDEFID)) << what;
    EXPECT_EQ(heldAfterDelete, nullptr) << what;
    EXPECT_EQ(afterwards, MAKELONG(IDOK, DC_HASDEFID)) << what;
    EXPECT_TRUE(mainDefault) << what;
  };
  {
    Scripted<CVrnCloseDialog> dialog;
    run(dialog, new CVrnButton(), dialog.GetCloseButton(), "close dialog, push button");
  }
  {
    Scripted<CVrnOkCancelDialog> dialog;
    run(dialog, new CVrnButton(), dialog.GetOkButton(), "OK/Cancel dialog, push button");
  }
  {
    Scripted<CVrnOkCancelDialog> dialog;
    run(dialog, new CVrnBitmapButton(), dialog.GetOkButton(), "OK/Cancel dialog, bitmap button");
  }
  {
    // The base's own rule: held without a window of the dialog's, deleted, and a null default leaves nothing held.
    Scripted<CVrnOkCancelDialog> dialog;
    auto* loose = new CVrnButton();
    // The qualified call goes to the base class and past any override in the derived dialogs. The
    // button was never added to the dialog, so only the held pointer is at stake.
    dialog.CVrnBaseDialog::SetDefaultButton(loose);
    EXPECT_EQ(dialog.GetDefaultButton(), static_cast<IVrnPushButton*>(loose));
    loose->Delete();
    EXPECT_EQ(dialog.GetDefaultButton(), nullptr);
    dialog.CVrnBaseDialog::SetDefaultButton(nullptr);
    EXPECT_EQ(dialog.GetDefaultButton(), nullptr);
  }
}

// Stands in for the application's help and keeps the topics in the order asked for.
struct TestHelp : IVrnHelp {
  void ShowTopic(int topic) override { topics.push_back(topic); }
  std::vector<int> topics;
};

TEST_F(StdDialogsTest, TheHelpButtonComesAfterTheOthersWhileAHelpIdIsSetAndF1ShowsItsTopic) {
  TestHelp help;
  // The fixture's TearDown takes this help out of the context again.
  GetAppContext()->SetHelp(&help);
  Scripted<LoggingOkCancel> dialog;
  // The row and its two buttons exist from construction, so they can be counted before there is a
  // window.
  CVrnWindowlessPanel* row = dialog.GetButtonRow();
  EXPECT_EQ(row->GetChildCount(), 2) << "no help id, no help button";
  dialog.SetHelpId(5);
  dialog.SetHelpId(5);
  EXPECT_EQ(row->GetChildCount(), 3) << "the same id twice is one button";
  RECT ok{}, cancel{}, helpRect{};
  std::wstring helpText;
  int childrenAfterRemove = -1;
  bool helpWindowAfterRemove = true;
  std::vector<int> topicsAfterClick, topicsAfterF1WithoutId;
  // The rectangles are read while the windows live. F1 is pressed with the focus on OK, so the key
  // has to reach the dialog from a child.
  dialog.Script({[&] {
                   GetWindowRect(dialog.GetOkButton()->GetHwnd(), &ok);
                   GetWindowRect(dialog.GetCancelButton()->GetHwnd(), &cancel);
                   GetWindowRect(dialog.GetHelpButton()->GetHwnd(), &helpRect);
                   helpText = dialog.GetHelpButton()->GetText();
                   SetFocus(dialog.GetOkButton()->GetHwnd());
                   Keys({VK_F1});
                 },
                 [&] { t::Click(CentreOf(dialog.GetHelpButton()->GetHwnd())); },
                 [&] {
                   // By now F1 and the click have each asked for topic 5. Setting -1 during the
                   // run must take the button out of the row, from three children to two, and
                   // destroy its window. The button object itself can still be asked.
                   topicsAfterClick = help.topics;
                   dialog.SetHelpId(-1);
                   childrenAfterRemove = row->GetChildCount();
                   helpWindowAfterRemove = dialog.GetHelpButton()->GetHwnd() != nullptr;
                   Keys({VK_F1});
                 },
                 [&] {
                   topicsAfterF1WithoutId = help.topics;
                   Keys({VK_ESCAPE});
                 }});
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
  EXPECT_EQ(helpText, L"Help");
  EXPECT_LT(ok.right, cancel.left);
  EXPECT_LT(cancel.right, helpRect.left) << "Help after the other buttons";
  EXPECT_EQ(ok.top, helpRect.top);
  EXPECT_EQ(topicsAfterClick, (std::vector<int>{5, 5})) << "F1, then the button";
  EXPECT_EQ(childrenAfterRemove, 2);
  EXPECT_FALSE(helpWindowAfterRemove);
  EXPECT_EQ(topicsAfterF1WithoutId, (std::vector<int>{5, 5})) << "-1: F1 does nothing";
  EXPECT_EQ(dialog.log, Log{});
}

// A static is initialised once, so the resources are added a single time however often this is
// called. The comma expression only gives the void call a value to store.
void AddTestDescriptions() {
  static const bool added = (AddProgramResources(q7res::UIControlsTestResources()), true);
  static_cast<void>(added);
}

// The controls are found by name before the dialog runs, so the constructor has already built
// them, though they have no windows yet.
TEST_F(StdDialogsTest, TheLayoutDialogBuildsItsDescriptionAndLeavesAnUnknownClassOut) {
  AddTestDescriptions();
  Scripted<CVrnLayoutDialog<CVrnOkCancelDialog>> dialog(L"STD_LAYOUT_DLG.UI");
  CVrnEdit* name = nullptr;
  CVrnCheckBox* remember = nullptr;
  CVrnProgressBar* progress = nullptr;
  ASSERT_NE(dialog.GetControl("Name", name), nullptr);
  ASSERT_NE(dialog.GetControl("Remember", remember), nullptr);
  ASSERT_NE(dialog.GetControl("Progress", progress), nullptr);
  EXPECT_EQ(dialog.FindControl("Missing"), nullptr);
  // Name, Remember and Progress. The entry of unknown class leaves no empty child behind.
  EXPECT_EQ(dialog.GetContentPanel()->GetChildCount(), 3);
  EXPECT_EQ(remember->GetText(), L"&Remember");
  HWND nameParent = nullptr, dialogWindow = nullptr;
  bool ranPosted = false, postedWithoutWindow = true;
  dialog.Script({[&] {
    nameParent = GetParent(name->GetHwnd());
    dialogWindow = dialog.m_hWnd;
    // Posted from inside a step, this runs later in the modal loop and is what ends the dialog.
    dialog.PostAsync([&] {
      ranPosted = true;
      dialog.EndModal(IDOK);
    });
  }});
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDOK);
  // Without this check two null handles would pass the next comparison.
  EXPECT_NE(nameParent, nullptr);
  EXPECT_EQ(nameParent, dialogWindow) << "the content panel is windowless";
  EXPECT_TRUE(ranPosted);
  // The window is gone after the run, so the work is refused and the call returns false.
  postedWithoutWindow = dialog.PostAsync([] {});
  EXPECT_FALSE(postedWithoutWindow);

  // The same description on another base dialog, which is never shown: building needs no window.
  CVrnLayoutDialog<CVrnCloseDialog> close(L"STD_LAYOUT_DLG.UI");
  EXPECT_NE(close.FindControl("Name"), nullptr);
}

// A wait dialog that moves the manual clock from its idle calls, one stage per call.
class ClockedWait : public CWaitEventDialog {
 public:
  // Keeps references only, so the event and the clock must outlive the dialog.
  ClockedWait(plat::FdEvent& event, plat::ManualClock& clock) : CWaitEventDialog(event), m_clock(clock) {}
  bool OnIdle(int) override {
    // 99 is neither IDOK nor IDCANCEL, so running out of stages can't pass for a normal end.
    if (++stage > 400) EndModal(99);  // bounded: a dialog that never ends fails the test
    if (onStage) onStage(stage);
    return true;
  }
  plat::ManualClock& m_clock;
  std::function<void(int)> onStage;
  int stage = 0;
};

class WaitDialogTest : public StdDialogsTest {
 protected:
  void SetUp() override {
    StdDialogsTest::SetUp();
    // Time stands still from here unless a test advances it, so timers come due at exact
    // milliseconds.
    plat::SetClock(m_clock);
  }
  void TearDown() override {
    // The manual clock is taken out before the base tears down, so it doesn't reach later tests.
    plat::SetClock(nullptr);
    StdDialogsTest::TearDown();
  }
  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(100000);
};

// The clock starts at 100000. Stage 1 moves it to 100199, where the result is still 0, and stage 2
// to 100200, where the tick finds the event set. An event that is already set therefore still
// waits for the first tick.
TEST_F(WaitDialogTest, AnEventSetBeforehandEndsItWithOneAtTheFirstTick) {
  plat::FdEvent done(true, true);
  ClockedWait dialog(done, *m_clock);
  std::uint64_t opened = 0, endedBy = 0;
  int resultAt199 = -1;
  dialog.onStage = [&](int stage) {
    if (stage == 1) {
      opened = m_clock->NowMs();
      m_clock->Advance(199);
    } else if (stage == 2) {
      resultAt199 = dialog.GetResult();
      m_clock->Advance(1);
    }
    // Written at every stage, so the last value stands. The clock moves only in stages 1 and 2, by
    // 199 + 1, and a dialog that needed longer would run into the stage limit.
    endedBy = m_clock->NowMs();
  };
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDOK);
  EXPECT_EQ(resultAt199, 0);
  EXPECT_EQ(endedBy - opened, 200u);
  EXPECT_TRUE(done.IsSet()) << "a manual event stays set";
}

TEST_F(WaitDialogTest, UnsetEscapeCancelsCancelIsTheOnlyButtonAndTheMarqueeMoves) {
  plat::FdEvent done(false);
  ClockedWait dialog(done, *m_clock);
  dialog.Message().SetText(L"Loading");
  DWORD style = 0, exStyle = 0;
  LRESULT defId = 0;
  bool okShown = true, cancelShown = false;
  std::vector<std::string> rows;
  std::wstring caption;
  // Turns the bar's middle line into text, '#' for a highlighted pixel and '.' for another, so
  // that two moments of the marquee can be compared and printed.
  auto row = [&] {
    HWND bar = dialog.ProgressBar().GetHwnd();
    RECT r{};
    GetClientRect(bar, &r);
    std::string s;
    for (int x = 0; x < r.right; ++x) s += t::Pixel(bar, {x, r.bottom / 2}) == GetSysColor(COLOR_HIGHLIGHT) ? '#' : '.';
    return s;
  };
  // Stage 1 reads the window's styles and caption while it exists. Stages 1 to 6 each take a
  // picture and then move the clock on by 30, 180 in all, which stays short of the first tick at
  // 200. Stage 7 presses Escape.
  dialog.onStage = [&](int stage) {
    if (stage == 1) {
      style = static_cast<DWORD>(GetWindowLongW(dialog.m_hWnd, GWL_STYLE));
      exStyle = static_cast<DWORD>(GetWindowLongW(dialog.m_hWnd, GWL_EXSTYLE));
      defId = SendMessageW(dialog.m_hWnd, DM_GETDEFID, 0, 0);
      okShown = IsWindowVisible(dialog.GetOkButton()->GetHwnd());
      cancelShown = IsWindowVisible(dialog.GetCancelButton()->GetHwnd());
      wchar_t text[64]{};
      GetWindowTextW(dialog.m_hWnd, text, 64);
      caption = text;
    }
    if (stage >= 1 && stage <= 6) {
      rows.push_back(row());
      m_clock->Advance(30);  // a marquee step; the wait's tick comes at 210
    }
    if (stage == 7) Keys({VK_ESCAPE});
  };
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
  EXPECT_EQ(caption, L"Please Wait...");
  EXPECT_FALSE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_THICKFRAME);
  // WS_CAPTION is made of two bits, so the whole value is compared: one bit alone would only mean
  // a border.
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(exStyle & (WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE));
  EXPECT_EQ(defId, MAKELONG(IDCANCEL, DC_HASDEFID));
  EXPECT_FALSE(okShown);
  EXPECT_TRUE(cancelShown);
  ASSERT_EQ(rows.size(), 6u);
  // The first picture is taken before the clock has moved, so the comparison starts with the third
  // against the second.
  for (std::size_t i = 2; i < rows.size(); ++i) {
    EXPECT_NE(rows[i], rows[i - 1]) << "tick " << i;
    EXPECT_NE(rows[i].find('#'), std::string::npos) << rows[i];
  }
  // F_GETFD fails with -1 on a closed descriptor, so this asks whether the dialog closed it.
  EXPECT_NE(fcntl(done.Fd(), F_GETFD), -1) << "the event is the caller's and stays open";
  EXPECT_FALSE(done.IsSet());
}

TEST_F(StdDialogsTest, TheProgressBarAsksForEightyByTheScrollBarHeight) {
  CVrnProgressBar bar;
  // The bar is measured before it has a window, so the size can't come from one.
  bar.ResetMeasure();
  SIZE size{};
  bar.GetMeasuredSize(&size);
  EXPECT_EQ(size.cx, 80);
  EXPECT_EQ(size.cy, GetSystemMetrics(SM_CYHSCROLL));
  ASSERT_NE(bar.Create(m_top), nullptr);
  wchar_t cls[32]{};
  GetClassNameW(bar.GetHwnd(), cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnProgressBar");
  // With steps of 4 in a range of 0 to 10 the position goes 4, 8 and then stops at 10 instead of
  // 12. It doesn't wrap round. Going back by 20 stops at 0 in the same way.
  bar.SetRange32(0, 10);
  bar.SetStep(4);
  bar.StepIt();
  bar.StepIt();
  bar.StepIt();
  EXPECT_EQ(bar.GetPos(), 10);
  bar.OffsetPos(-20);
  EXPECT_EQ(bar.GetPos(), 0);
  // The bar lives on the stack, so its window is destroyed here, before the object and the parent
  // m_top go.
  bar.Destroy();
}

}  // namespace
