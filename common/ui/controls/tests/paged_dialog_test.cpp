// Paged dialogs over real windows: OK validating page by page and applying in order, Cancel telling every
// page, Ctrl+Tab round the pages, the page list's rules (once, never a page of another dialog, indexes),
// what a control on a page finds as its dialog, page messages, and a page built from a description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/app/language.h"
#include "common/ui/controls/button.h"
#include "common/ui/controls/paged_dialog.h"
#include "common/ui/controls/tests/std_dialog_fixture.h"
#include "common/ui/controls/vrn_edit.h"
#include "platform/comctl/tab_control.h"
#include "res/UIControlsTestResources.h"

namespace {

using stddialogtest::Keys;
using stddialogtest::Scripted;
using Log = std::vector<std::string>;

// A page that writes each call it gets to a log shared with its sibling pages, so one list shows
// both which pages were called and in what order. The lines read "what name", as in "validate 2".
class TestPage : public CVrnPagedDialogPage {
 public:
  // The page's text is the first character of its name, so a name must not be empty.
  TestPage(const char* name, Log* log) : m_name(name), m_log(log) { SetText(std::wstring(name, name + 1)); }
  void OnInitPage() override {
    // The base class initialises first, and the log line is written once that is done.
    CVrnPagedDialogPage::OnInitPage();
    Note("init");
  }
  bool Validate() override {
    Note("validate");
    return accept;
  }
  void Apply() override { Note("apply"); }
  void OnCancel() override { Note("cancel"); }
  void OnNotify(int code, std::intptr_t parameter) override {
    Note("notify " + std::to_string(code) + " " + std::to_string(parameter));
  }
  // The answer Validate gives; a test sets it to false to make this page refuse OK.
  bool accept = true;

 private:
  void Note(const std::string& what) { m_log->push_back(what + " " + m_name); }
  std::string m_name;
  // Not owned; the log has to outlive the page.
  Log* m_log;
};

// As the dialogs of the system do: the pages are members, added in tab order, taken out last first.
class ThreePages : public CVrnPagedDialog {
 public:
  // Adds the first count pages. The others are constructed but never become part of the dialog,
  // which is how a dialog with a single page is made.
  explicit ThreePages(int count = 3) : one("1", &log), two("2", &log), three("3", &log) {
    SetText(L"Paged");
    TestPage* pages[] = {&one, &two, &three};
    for (int i = 0; i < count; ++i) m_added.push_back(pages[i]);
    for (TestPage* page : m_added) AddPage(page);
  }
  ~ThreePages() override {
    // The page members die before the base class does, so without this the dialog would be left
    // with pointers to destroyed pages. In this body both the pages and the dialog's list are
    // still whole.
    for (auto it = m_added.rbegin(); it != m_added.rend(); ++it) RemovePage(*it);
  }
  // Declared before the pages, so it is constructed before them and destroyed after them.
  Log log;
  TestPage one, two, three;

 private:
  // What the constructor added, kept apart from the dialog's own list, which a test may reorder.
  // The destructor removes exactly these, so a test that takes a page out adds it back.
  std::vector<TestPage*> m_added;
};

class PagedDialogTest : public stddialogtest::StdDialogTest {};

void PressOk(CVrnOkCancelDialog& dialog) {
  // Sends what a click on OK sends to the parent. SendMessage returns after the dialog has dealt
  // with it, so the log can be read on the next line.
  SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(dialog.GetOkButton()->GetHwnd()));
}

// The script's steps run while the dialog is modal. In the first, page 2 refuses: page 3 is not
// asked and no page is applied, not even page 1, which had accepted. In the second, every page
// validates again before the first is applied, so settings are never applied halfway because of a
// refusal.
TEST_F(PagedDialogTest, OkStopsAtTheRefusingPageAndOnceAllAcceptAppliesThemInOrder) {
  Scripted<ThreePages> dialog;
  dialog.two.accept = false;
  Log afterRefusal;
  int resultAfterRefusal = -1;
  dialog.Script({[&] {
                   dialog.log.clear();
                   PressOk(dialog);
                 },
                 [&] {
                   // The results of the refused OK are copied before the log is cleared for the
                   // second one.
                   afterRefusal = dialog.log;
                   resultAfterRefusal = dialog.GetResult();
                   dialog.log.clear();
                   dialog.two.accept = true;
                   PressOk(dialog);
                 }});
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDOK);
  EXPECT_EQ(afterRefusal, (Log{"validate 1", "validate 2"}));
  EXPECT_EQ(resultAfterRefusal, 0) << "the dialog stays";
  EXPECT_EQ(dialog.log, (Log{"validate 1", "validate 2", "validate 3", "apply 1", "apply 2", "apply 3"}));
}

// Every page is initialised before the first script step, also those not in front, so Cancel may
// tell all three without asking which ones were shown.
TEST_F(PagedDialogTest, InitialisingAndCancelTellEveryPageOnceInOrder) {
  Scripted<ThreePages> dialog;
  Log atShow;
  dialog.Script({[&] {
    atShow = dialog.log;
    dialog.log.clear();
    Keys({VK_ESCAPE});
  }});
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
  EXPECT_EQ(atShow, (Log{"init 1", "init 2", "init 3"}));
  EXPECT_EQ(dialog.log, (Log{"cancel 1", "cancel 2", "cancel 3"}));
}

// Three pages start on the last one, so both directions have to wrap: forward from 2 to 0, then
// back from 0 to 2. A single page is its own neighbour and stays at 0.
TEST_F(PagedDialogTest, CtrlTabGoesRoundThePagesEitherWay) {
  for (int count : {3, 1}) {
    Scripted<ThreePages> dialog(count);
    std::vector<int> seen;
    bool lastShown = false, firstHidden = false;
    // Chosen before the dialog has a window, so the choice has to survive its creation.
    dialog.SetActivePage(count == 3 ? &dialog.three : &dialog.one);
    dialog.Script({[&] {
                     seen.push_back(dialog.GetActivePageIndex());
                     Keys({VK_CONTROL, VK_TAB});
                   },
                   [&] {
                     seen.push_back(dialog.GetActivePageIndex());
                     Keys({VK_CONTROL, VK_SHIFT, VK_TAB});
                   },
                   [&] {
                     seen.push_back(dialog.GetActivePageIndex());
                     IVrnPage* active = dialog.GetActivePage();
                     lastShown = active && IsWindowVisible(active->GetWindow()->GetHwnd());
                     // With one page, page 1 is the active one and there is nothing to hide; with
                     // three, it was in front a step earlier and must be hidden by now.
                     firstHidden = count == 1 || !IsWindowVisible(dialog.one.GetHwnd());
                     Keys({VK_ESCAPE});
                   }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
    const std::vector<int> expected = count == 3 ? std::vector<int>{2, 0, 2} : std::vector<int>{0, 0, 0};
    EXPECT_EQ(seen, expected) << count << " pages";
    EXPECT_TRUE(lastShown) << count << " pages";
    EXPECT_TRUE(firstHidden) << count << " pages";
  }
}

TEST_F(PagedDialogTest, TheListTakesAPageOnceAndNeverOneOfAnotherDialog) {
  ThreePages first;
  first.AddPage(&first.two);  // again
  EXPECT_EQ(first.GetPageCount(), 3);
  // The tab panel is checked beside the page list throughout, because each page has its entry in
  // both and the two must not drift apart.
  EXPECT_EQ(first.GetTabPanel().GetChildCount(), 3);
  {
    // This dialog goes away at the end of the block while the first still uses its pages, so it
    // must not have kept or changed any of them.
    CVrnPagedDialog other;
    other.AddPage(&first.one);
    other.AddPage(nullptr);
    EXPECT_EQ(other.GetPageCount(), 0);
    EXPECT_EQ(other.GetTabPanel().GetChildCount(), 0) << "a page of another dialog gets no tab";
    EXPECT_EQ(first.GetTabPanel().GetPageIndex(&first.one), 0) << "and keeps its own";
    other.RemovePage(&first.one);  // not its page: nothing
    EXPECT_EQ(first.one.GetPagedDialog(), static_cast<IVrnPagedDialog*>(&first));
  }
  EXPECT_EQ(first.GetPage(-1), nullptr);
  EXPECT_EQ(first.GetPage(3), nullptr);
  EXPECT_EQ(first.GetPage(1), &first.two);
  EXPECT_EQ(first.GetPageIndex(&first.three), 2);
  EXPECT_EQ(first.GetPageIndex(nullptr), -1);
  first.RemovePage(&first.two);
  EXPECT_EQ(first.GetPageIndex(&first.two), -1);
  EXPECT_EQ(first.two.GetPagedDialog(), nullptr);
  EXPECT_EQ(first.GetPageCount(), 2);
  EXPECT_EQ(first.GetTabPanel().GetChildCount(), 2);
  // Removing page 2 closes the gap, and page 3 moves from index 2 to 1. An index kept from before
  // a removal may therefore name another page.
  EXPECT_EQ(first.GetPage(1), &first.three);
  first.AddPage(&first.two);  // back, at the end, so the destructor finds it
  EXPECT_EQ(first.GetPageIndex(&first.two), 2);
}

TEST_F(PagedDialogTest, AControlOnAPageFindsThePagedDialogAndPagesTellTheOthers) {
  Scripted<ThreePages> dialog;
  auto* button = new CVrnButton();
  button->SetText(L"Probe");
  dialog.two.AddChild(button);
  // The button sits on a page and not directly on the dialog, and no window exists yet, so the
  // dialog is found through the objects alone.
  IVrnDialog* found = button->GetDialog();
  EXPECT_EQ(dynamic_cast<IVrnPagedDialog*>(found), static_cast<IVrnPagedDialog*>(&dialog));
  dialog.two.Activate();
  EXPECT_EQ(dialog.GetActivePage(), static_cast<IVrnPage*>(&dialog.two));
  dialog.log.clear();
  // The sending page is passed over, so two lines are logged, yet the result is 3, as many as the
  // dialog has pages. Do not take it for the number of pages that were called.
  EXPECT_EQ(dialog.NotifyPages(&dialog.two, 7, 42), 3);
  EXPECT_EQ(dialog.log, (Log{"notify 7 42 1", "notify 7 42 3"}));
  HWND foundWindow = nullptr;
  int activeAfterActivate = -1;
  DWORD pageStyle = 0, pageExStyle = 0;
  HWND dialogWindow = nullptr;
  // Handles and styles are read inside the script, since the windows exist only while the dialog
  // is open.
  dialog.Script({[&] {
    dialogWindow = dialog.m_hWnd;
    foundWindow = button->GetDialog()->GetHwnd();
    dialog.three.Activate();
    activeAfterActivate = dialog.GetActivePageIndex();
    pageStyle = static_cast<DWORD>(GetWindowLongW(dialog.three.GetHwnd(), GWL_STYLE));
    pageExStyle = static_cast<DWORD>(GetWindowLongW(dialog.three.GetHwnd(), GWL_EXSTYLE));
    dialog.EndModal(IDCANCEL);
  }});
  dialog.DoModalHwnd(m_top);
  EXPECT_EQ(foundWindow, dialogWindow);
  EXPECT_EQ(activeAfterActivate, 2);
  EXPECT_EQ(pageStyle & (WS_CLIPSIBLINGS | WS_CLIPCHILDREN), WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  // This style lets the dialog's Tab navigation go into the page to reach the controls on it.
  EXPECT_TRUE(pageExStyle & WS_EX_CONTROLPARENT);
}

TEST_F(PagedDialogTest, ALayoutPageBuildsItsDescription) {
  // The static initialiser runs once in the process, so the resources are not added again when the
  // test is repeated.
  static const bool added = (AddProgramResources(q7res::UIControlsTestResources()), true);
  static_cast<void>(added);
  CVrnPagedDialogLayoutPage page(L"STD_LAYOUT_DLG.UI");
  CVrnEdit* name = nullptr;
  // The lookup returns the control and also fills in the typed pointer. It works without a window,
  // so the page has built its controls by the time its constructor returns.
  EXPECT_NE(page.GetControl("Name", name), nullptr);
  EXPECT_EQ(page.FindControl("Missing"), nullptr);
  EXPECT_EQ(page.GetChildCount(), 3);
}

}  // namespace
