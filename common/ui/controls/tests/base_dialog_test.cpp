// The dialog base over real windows: the modal run and its results, owners and disabled windows, refused
// creation and a quit inside the run, the placement kept in the registry, see-through, the resizable
// template's size box, and the framework's message box (owner, centring, detail forms).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/msgbox.h"
#include "common/ui/controls/base_dialog.h"
#include "common/ui/controls/button.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/vrn_msg_box.h"
#include "common/ui/core/action.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/listbox.h"
#include "platform/registry/registry.h"
#include "platform/ui/hooks.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"
#include "tests/temp_home.h"

namespace {

namespace input = plat::ui::input;
using Step = std::function<void()>;

// The keys go down in the given order and come up in reverse, so {VK_CONTROL, 'N'} makes a chord:
// Ctrl down, N down, N up, Ctrl up. Keys that should be separate strokes need a call of their own.
void Keys(std::initializer_list<UINT> keys) {
  for (UINT k : keys) input::KeyEvent(k, true);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) input::KeyEvent(*it, false);
}

RECT WindowRectOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

// The halves are integer divisions, so an odd width or height loses half a pixel. Checks on
// centring therefore mostly allow a difference of 1.
POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A dialog with OK (the default) and Cancel whose run a test scripts: each step runs as posted work once
// the dialog shows, after what the step before it queued was handled.
class ScriptedDialog : public CVrnBaseDialog {
 public:
  // The control ids matter more than the texts: IDOK and IDCANCEL are what a pressed button sends
  // in its WM_COMMAND and what the run then returns. The default button is not set here but in
  // OnShow, once the windows exist.
  ScriptedDialog() {
    m_ok = new CVrnButton();
    m_ok->SetText(L"OK");
    m_ok->SetControlId(IDOK);
    m_ok->SetTabStop(true);
    m_cancel = new CVrnButton();
    m_cancel->SetText(L"Cancel");
    m_cancel->SetControlId(IDCANCEL);
    m_cancel->SetTabStop(true);
    m_cancel->SetLayoutColumn(1);
    GetRootPanel().AddChild(m_ok);
    GetRootPanel().AddChild(m_cancel);
    SetText(L"Scripted");
  }
  // Call it before the run, because OnShow starts the first step. Resetting the index lets a
  // dialog be scripted a second time.
  void Script(std::vector<Step> steps) {
    m_steps = std::move(steps);
    m_next = 0;
  }
  // The owner is noted here because it can only be asked for while the window exists; after the
  // run m_hWnd is null again.
  void OnShow() override {
    SetDefaultButton(m_ok);
    shownOwner = ::GetWindow(m_hWnd, GW_OWNER);
    RunNext();
  }
  // The count lets a test tell a refused OK from one that did not reach validation at all.
  bool Validate() override {
    ++validations;
    return valid;
  }
  // Stays -1 if Apply is not called, which differs from 0, the result of a dialog that is still
  // open.
  void Apply() override { resultDuringApply = GetResult(); }
  // True asks the loop for another idle call, false declines further ones until the queue has had
  // work again: the counts 0 and 1 go on and 2 stops.
  bool OnIdle(int count) override {
    idleCounts.push_back(count);
    return count < 2;
  }

  CVrnButton* m_ok;
  CVrnButton* m_cancel;
  bool valid = true;
  int validations = 0;
  int resultDuringApply = -1;
  HWND shownOwner = nullptr;
  std::vector<int> idleCounts;

 private:
  // Posts one step at a time. The following step is posted only when the current one has returned,
  // so a step that runs a nested dialog holds back the rest of the script until that dialog
  // closes.
  void RunNext() {
    if (m_next >= m_steps.size()) return;
    PostExecute(new CVrnAsyncLambda([this] {
      // The index moves on before the step runs, and the step is a copy, so a step that calls
      // Script again does not destroy the function it is running in.
      Step step = m_steps[m_next++];
      step();
      RunNext();
    }));
  }
  std::vector<Step> m_steps;
  std::size_t m_next = 0;
};

// Gives a test a main window at a known place, registered in the application context as the
// fallback owner, and a registry key for stored placements. The context is shared by the tests, so
// what SetUp puts in is taken out again in TearDown.
class BaseDialogTest : public controlstest::TopLevelTest {
 protected:
  static void SetUpTestSuite() {
    TopLevelTest::SetUpTestSuite();
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&init);
  }
  void SetUp() override {
    TopLevelTest::SetUp();
    // Known bounds give centring a fixed target: 200 + 800 / 2 and 150 + 600 / 2 put the centre at
    // (600, 450).
    MoveWindow(m_top, 200, 150, 800, 600, TRUE);
    GetAppContext()->SetMainWnd(m_top);
    // Value() and BadStoredPositionsAreIgnored spell out this path with the dialog's name added,
    // so the three places must change together.
    GetAppContext()->SetLayoutKey(L"Software\\Voren\\QM\\Layout");
    // The tests compare the focus after a run with m_top, so it has to hold the focus before the
    // run.
    SetActiveWindow(m_top);
    SetFocus(m_top);
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that the context keeps no pointer to a window
    // or dialog of a finished test.
    GetAppContext()->SetMainWnd(nullptr);
    GetAppContext()->SetModalDialog(nullptr);
    TopLevelTest::TearDown();
  }
  q7test::TempHome m_home;
};

// The ways a run can end, with the result each gives and the state that has to be restored
// afterwards. A case only scripts the closing action; the checks are the same for the whole table.
TEST_F(BaseDialogTest, RunResults) {
  struct Case {
    const char* name;
    bool valid;
    std::function<void(ScriptedDialog&)> script;
    int result;
  } cases[] = {
      {"Enter on the default OK", true, [](ScriptedDialog& d) { d.Script({[] { Keys({VK_RETURN}); }}); }, IDOK},
      {"Escape", true, [](ScriptedDialog& d) { d.Script({[] { Keys({VK_ESCAPE}); }}); }, IDCANCEL},
      {"the close box", true,
       [](ScriptedDialog& d) { d.Script({[&d] { PostMessageW(d.m_hWnd, WM_CLOSE, 0, 0); }}); }, IDCANCEL},
      {"EndModal from posted work", true, [](ScriptedDialog& d) { d.Script({[&d] { d.EndModal(42); }}); }, 42},
      {"Ignore", true, [](ScriptedDialog& d) { d.Script({[&d] { d.OnIgnore(); }}); }, IDIGNORE},
  };
  for (const Case& c : cases) {
    // A new dialog per case, so neither a result nor a script carries over from the case before.
    ScriptedDialog dialog;
    c.script(dialog);
    EXPECT_EQ(dialog.DoModalHwnd(nullptr), c.result) << c.name;
    // The object outlives its window: the result can still be read here although m_hWnd is already
    // null.
    EXPECT_EQ(dialog.GetResult(), c.result) << c.name;
    EXPECT_EQ(dialog.m_hWnd, nullptr) << c.name;
    EXPECT_EQ(dialog.shownOwner, m_top) << c.name;  // no parent, no modal dialog: the main window
    EXPECT_EQ(GetAppContext()->GetModalDialog(), nullptr) << c.name;
    EXPECT_TRUE(IsWindowEnabled(m_top)) << c.name;
    EXPECT_EQ(GetFocus(), m_top) << c.name;
  }
}

// A refused OK and then an accepted one in a single run. The first step sends the command while
// Validate answers false, the second reads what that left behind and makes the dialog valid, and
// the third presses Enter on OK.
TEST_F(BaseDialogTest, ValidateRefusingKeepsItOpenWithTheFocusBackAndOkAppliesWithTheResultSet) {
  ScriptedDialog dialog;
  dialog.valid = false;
  HWND focusAfterRefusal = nullptr, cancel = nullptr;
  int resultAfterRefusal = -1;
  dialog.Script({[&] {
                   cancel = dialog.m_cancel->GetHwnd();
                   SetFocus(cancel);
                   // Sent straight to the dialog instead of clicking OK, so the focus is still on
                   // Cancel when validation refuses. That makes it possible to check that the
                   // focus ends up on Cancel.
                   SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                                reinterpret_cast<LPARAM>(dialog.m_ok->GetHwnd()));
                 },
                 [&] {
                   focusAfterRefusal = GetFocus();
                   resultAfterRefusal = dialog.GetResult();
                   dialog.valid = true;
                   Keys({VK_TAB});  // Cancel -> OK, which Enter then presses for itself
                 },
                 [] { Keys({VK_RETURN}); }});
  EXPECT_EQ(dialog.DoModalHwnd(nullptr), IDOK);
  // 0 stands for a dialog that has not ended; the refused IDOK must not be left behind as the
  // result.
  EXPECT_EQ(resultAfterRefusal, 0);
  EXPECT_EQ(focusAfterRefusal, cancel);
  // One call for the refused command and one for the accepted Enter.
  EXPECT_EQ(dialog.validations, 2);
  // Apply already sees IDOK, so an override may ask GetResult which button closed the dialog.
  EXPECT_EQ(dialog.resultDuringApply, IDOK);
}

// No script is set, so OnShow posts nothing and the queue runs empty by itself, which is what
// brings on the idle calls.
TEST_F(BaseDialogTest, TheLoopCallsOnIdleWhileTheQueueIsEmptyUntilItDeclines) {
  struct IdleDialog : ScriptedDialog {
    bool OnIdle(int count) override {
      idleCounts.push_back(count);
      // Ends the run from the third idle call, since no step is there to do it. The same call
      // declines, so the list must stop at 2.
      if (count == 2) EndModal(7);
      return count < 2;
    }
  } dialog;
  EXPECT_EQ(dialog.DoModalHwnd(nullptr), 7);
  EXPECT_EQ(dialog.idleCounts, (std::vector<int>{0, 1, 2}));
}

TEST_F(BaseDialogTest, EscapeIsSwallowedWhenItMustNotCancel) {
  ScriptedDialog dialog;
  // Switches off only the closing by Escape; the Enter of the last step still ends the run with
  // IDOK.
  dialog.SetEscapeCancels(false);
  bool open = false;
  // The middle step runs after the Escape has been handled, and a result of 0 there means that the
  // dialog is still open.
  dialog.Script({[] { Keys({VK_ESCAPE}); }, [&] { open = dialog.GetResult() == 0; }, [] { Keys({VK_RETURN}); }});
  EXPECT_EQ(dialog.DoModalHwnd(nullptr), IDOK);
  EXPECT_TRUE(open);
}

// Two runs, one inside the other, beside an unrelated top-level window. The inner run is given no
// parent and must choose the outer dialog, not the main window, as its owner. Both the unrelated
// window and the main window stay disabled until the outer run is over.
TEST_F(BaseDialogTest, ANestedRunIsOwnedByCentredOnAndDisablesTheOuterDialog) {
  HWND other = uitest::MakeTopWindow(L"ControlsTestTop");
  ScriptedDialog outer, inner;
  bool otherDisabled = false, topDisabled = false, outerDisabled = false, otherStillDisabled = false;
  RECT innerRect{}, outerRect{};
  IVrnDialog* modalInside = nullptr;
  HWND outerHwnd = nullptr;
  // Only stored here; it runs later, inside the outer dialog's first step. The state is copied
  // into locals because both windows are gone by the time of the checks.
  inner.Script({[&] {
    outerHwnd = outer.m_hWnd;
    outerDisabled = !IsWindowEnabled(outer.m_hWnd);
    otherStillDisabled = !IsWindowEnabled(other);
    innerRect = WindowRectOf(inner.m_hWnd);
    outerRect = WindowRectOf(outer.m_hWnd);
    modalInside = GetAppContext()->GetModalDialog();
    Keys({VK_ESCAPE});
  }});
  int innerResult = -1;
  outer.Script({[&] {
                  otherDisabled = !IsWindowEnabled(other);
                  topDisabled = !IsWindowEnabled(m_top);
                  // Blocks this step until the inner dialog closes, so the Enter of the next step
                  // cannot be posted while the inner dialog is up and reaches the outer one.
                  innerResult = inner.DoModalHwnd(nullptr);
                },
                [] { Keys({VK_RETURN}); }});
  EXPECT_EQ(outer.DoModalHwnd(nullptr), IDOK);
  EXPECT_EQ(innerResult, IDCANCEL);
  EXPECT_TRUE(otherDisabled);
  EXPECT_TRUE(topDisabled);
  EXPECT_TRUE(outerDisabled);
  // The inner run found this window already disabled by the outer one and leaves it that way.
  EXPECT_TRUE(otherStillDisabled);
  EXPECT_EQ(inner.shownOwner, outerHwnd);
  // The context holds the interface pointer, so the dialog is converted to the same type before
  // the comparison.
  EXPECT_EQ(modalInside, static_cast<IVrnDialog*>(&inner));
  EXPECT_LE(std::abs(Centre(innerRect).x - Centre(outerRect).x), 1);
  EXPECT_LE(std::abs(Centre(innerRect).y - Centre(outerRect).y), 1);
  // Enabled again only now that the outer run has ended too.
  EXPECT_TRUE(IsWindowEnabled(other));
  EXPECT_TRUE(IsWindowEnabled(m_top));
  DestroyWindow(other);
}

// A child window cannot own a popup, so the dialog has to go up to the top-level window of the
// parent it is given. Owner, disabling and centring all refer to that window.
TEST_F(BaseDialogTest, AChildWindowAsParentGivesItsTopLevelAsOwner) {
  HWND child = CreateWindowExW(0, L"ControlsTestTop", nullptr, WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, m_top, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  ScriptedDialog dialog;
  bool topDisabled = false, childEnabled = false;
  RECT seen{};
  dialog.Script({[&] {
    topDisabled = !IsWindowEnabled(m_top);
    // IsWindowEnabled looks at the window's own disabled state and not at its ancestors', so the
    // child still counts as enabled although its disabled top-level window keeps input from it.
    childEnabled = IsWindowEnabled(child) != FALSE;
    seen = WindowRectOf(dialog.m_hWnd);
    Keys({VK_ESCAPE});
  }});
  EXPECT_EQ(dialog.DoModalHwnd(child), IDCANCEL);
  EXPECT_EQ(dialog.shownOwner, m_top);
  EXPECT_TRUE(topDisabled);
  EXPECT_TRUE(childEnabled);
  // Centred on the 800 x 600 main window. Centring on the child, a 50 x 50 window near the top
  // left corner, would miss this by hundreds of pixels.
  EXPECT_LE(std::abs(Centre(seen).x - Centre(WindowRectOf(m_top)).x), 1);
  EXPECT_LE(std::abs(Centre(seen).y - Centre(WindowRectOf(m_top)).y), 1);
  EXPECT_TRUE(IsWindowEnabled(m_top));
}

// An action with an accelerator key must run from the dialog's own loop, also while a child
// control has the focus.
TEST_F(BaseDialogTest, TheDialogsAcceleratorsRunItsActionsDuringTheRun) {
  struct Handler : CActionHandler {
    // Null until the first step fills it in, because the dialog has no window before the run.
    HWND hwnd = nullptr;
    HWND GetHwnd() override { return hwnd; }
  } handler;
  ScriptedDialog dialog;
  dialog.SetActionHandler(&handler);
  CVrnAction* action = NewAction(handler.GetActions(), 60, -1, false);
  // Together with the modifiers on the next line this has to match the Ctrl+N that the script
  // presses.
  action->SetAccelKey('n');
  action->SetAccelModifiers(0x08);
  int runs = 0;
  action->SetHandler([&](CVrnAction*) { ++runs; });
  dialog.Script({[&] {
                   handler.hwnd = dialog.m_hWnd;
                   // The key goes to the focused button and not to the dialog itself, so the loop
                   // has to look for accelerators before the button gets the message.
                   SetFocus(dialog.m_cancel->GetHwnd());
                   Keys({VK_CONTROL, 'N'});
                 },
                 [] { Keys({VK_ESCAPE}); }});
  EXPECT_EQ(dialog.DoModalHwnd(nullptr), IDCANCEL);
  // Exactly one run for one stroke: neither the key-up nor a second translation may count again.
  EXPECT_EQ(runs, 1);
}

LRESULT RefuseDialogs(int code, WPARAM wParam, LPARAM lParam);
HHOOK g_refuse = nullptr;
// A CBT hook that makes the creation of dialog windows fail. A nonzero answer to HCBT_CREATEWND
// stops the window from being created; other classes and other codes go on to the next hook.
LRESULT RefuseDialogs(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    wchar_t cls[16]{};
    // For this code wParam is the handle of the window being created, and its class can already be
    // asked for.
    GetClassNameW(reinterpret_cast<HWND>(wParam), cls, 16);
    if (std::wstring(cls) == WC_DIALOG) return 1;
  }
  return CallNextHookEx(g_refuse, code, wParam, lParam);
}

// Creation fails, so the run must return 0 without a script and undo whatever it had already done:
// the disabled windows, the modal dialog in the context and the focus.
TEST_F(BaseDialogTest, ARefusedWindowEndsTheRunAtOnceWithEverythingAsBefore) {
  HWND other = uitest::MakeTopWindow(L"ControlsTestTop");
  // Creating the other window may have moved the activation, so it is put back; otherwise the
  // focus check at the end would have no known starting point.
  SetActiveWindow(m_top);
  SetFocus(m_top);
  g_refuse = SetWindowsHookExW(WH_CBT, &RefuseDialogs, nullptr, 0);
  ScriptedDialog dialog;
  EXPECT_EQ(dialog.DoModalHwnd(nullptr), 0);
  // Removed before the checks, so that no later dialog is refused.
  UnhookWindowsHookEx(g_refuse);
  EXPECT_EQ(GetAppContext()->GetModalDialog(), nullptr);
  EXPECT_TRUE(IsWindowEnabled(m_top));
  EXPECT_TRUE(IsWindowEnabled(other));
  EXPECT_EQ(GetFocus(), m_top);
  DestroyWindow(other);
}

// WM_QUIT takes a message loop down with it. The dialog's loop must end, but the quit is meant for
// the program, so it has to be posted again for the loop outside.
TEST_F(BaseDialogTest, AQuitInsideEndsTheRunWithZeroAndIsPostedAgain) {
  ScriptedDialog dialog;
  dialog.Script({[] { PostQuitMessage(3); }});
  EXPECT_EQ(dialog.DoModalHwnd(nullptr), 0);
  EXPECT_TRUE(IsWindowEnabled(m_top));
  MSG msg{};
  // GetMessageW returns 0 only for WM_QUIT, and wParam carries the exit code, here the 3 given to
  // PostQuitMessage. Reading it also takes the quit off the queue, so it cannot end a loop in a
  // later test.
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
}

// ---- placement ----

std::wstring Value(const wchar_t* name, DWORD* type = nullptr) {
  plat::RegKey key;
  if (key.Open(plat::RegHive::CurrentUser, L"Software\\Voren\\QM\\Layout\\ItemsDialog") != ERROR_SUCCESS)
    return L"<no key>";
  std::wstring text;
  DWORD t = 0, size = 0;
  // Asks for type and size only, with no buffer, to find out whether the value exists at all. The
  // caller's type is written only when it does.
  if (key.QueryValue(name, &t, nullptr, &size) != ERROR_SUCCESS) return L"<none>";
  if (type) *type = t;
  return key.QueryString(name, text, 256) == ERROR_SUCCESS ? text : L"<dword>";
}

// Four runs that build on one another through the registry: a fixed dialog that stores nothing, a
// resizable one sized to 500 x 400, one that reopens at that size, and one opened at its minimum
// in spite of the stored size. Their order cannot be changed.
TEST_F(BaseDialogTest, AResizableNamedDialogKeepsItsSizeAndReopensCentredOnItsOwner) {
  RECT seen{}, seenClient{};
  // Runs a new dialog under the same name. The rectangles are taken before the extra steps, so
  // they show how the dialog opened and not what the steps made of it.
  auto run = [&](bool resizable, std::vector<Step> extra) {
    ScriptedDialog dialog;
    dialog.SetName("ItemsDialog");
    dialog.SetResizable(resizable);
    std::vector<Step> steps{[&] {
      seen = WindowRectOf(dialog.m_hWnd);
      ::GetClientRect(dialog.m_hWnd, &seenClient);
    }};
    steps.insert(steps.end(), extra.begin(), extra.end());
    steps.push_back([] { Keys({VK_ESCAPE}); });
    dialog.Script(steps);
    return dialog.DoModalHwnd(nullptr);
  };
  // A fixed dialog writes nothing.
  EXPECT_EQ(run(false, {}), IDCANCEL);
  EXPECT_EQ(Value(L"Position"), L"<no key>");
  // Its client area: the resizable frame is thicker than the fixed one.
  const SIZE minimum{seenClient.right, seenClient.bottom};
  // Sized to 500 x 400 and closed with Escape: "Position" and no "ShowCmd".
  std::vector<Step> grow{[&] {
    // The dialog is a local of the lambda above and out of reach here; while it runs, it is the
    // active window.
    HWND h = GetActiveWindow();
    SetWindowPos(h, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
  }};
  EXPECT_EQ(run(true, grow), IDCANCEL);
  EXPECT_NE(Value(L"Position"), L"<none>");
  EXPECT_EQ(Value(L"ShowCmd"), L"<none>");
  // It reopens at that size, centred on its owner.
  EXPECT_EQ(run(true, {}), IDCANCEL);
  // 500 x 400 is the outer size given to SetWindowPos, so the window rectangle is compared and not
  // the client area.
  EXPECT_EQ(seen.right - seen.left, 500);
  EXPECT_EQ(seen.bottom - seen.top, 400);
  // Compared exactly, because both sizes are even: 500 x 400 around the owner's centre (600, 450)
  // begins at (350, 250) with nothing to round.
  EXPECT_EQ(Centre(seen).x, Centre(WindowRectOf(m_top)).x);
  EXPECT_EQ(Centre(seen).y, Centre(WindowRectOf(m_top)).y);
  // With the right Ctrl key held it opens at its minimum.
  input::KeyEvent(VK_RCONTROL, true);
  // The key is down before the window is created and stays down for the whole run; "Position"
  // still holds the larger size.
  EXPECT_EQ(run(true, {}), IDCANCEL);
  input::KeyEvent(VK_RCONTROL, false);
  // Lets the key-up be handled here, so that the key does not still count as held in what follows.
  plat::ui::PumpMessages();
  EXPECT_EQ(seenClient.right, minimum.cx);
  EXPECT_EQ(seenClient.bottom, minimum.cy);
}

// A stored position that does not parse, or that parses to an impossible rectangle, must leave the
// dialog at its own size. The second part tests the number parser directly, at the limits of its
// range.
TEST_F(BaseDialogTest, BadStoredPositionsAreIgnored) {
  // Among them are too few numbers and too many, a number beyond the range of a long, letters, and
  // text after the last number. "600,10,100,400" does hold four numbers, but its right edge lies
  // left of its left edge.
  const wchar_t* bad[] = {L"1,2,3", L"10,10,9999999999,400", L"600,10,100,400", L"a,b,c,d", L"", L"1,2,3,4,5",
                          L"10,10,600,500x"};
  for (const wchar_t* text : bad) {
    plat::RegKey key;
    // Written anew for each text, since a resizable dialog stores its own position under the same
    // name when it closes.
    ASSERT_EQ(key.Create(plat::RegHive::CurrentUser, L"Software\\Voren\\QM\\Layout\\ItemsDialog"), ERROR_SUCCESS);
    key.SetString(L"Position", text);
    ScriptedDialog dialog;
    dialog.SetName("ItemsDialog");
    dialog.SetResizable(true);
    RECT seen{};
    dialog.Script({[&] { seen = WindowRectOf(dialog.m_hWnd); }, [] { Keys({VK_RETURN}); }});
    // Read before the run, when only the stored text could have supplied a rectangle; a width of 0
    // shows that none was taken.
    const RECT before = dialog.GetPlacement().rcNormalPosition;
    dialog.SetInitialShowCommand(SW_SHOWNORMAL);
    EXPECT_EQ(dialog.DoModalHwnd(nullptr), IDOK);
    EXPECT_EQ(before.right - before.left, 0);
    // "10,10,600,500x" read carelessly would give a width of 590, while the two buttons alone need
    // less than 400.
    EXPECT_LT(seen.right - seen.left, 400) << std::string(text, text + std::wcslen(text)).c_str();
  }
  long v[4]{7, 7, 7, 7};
  // A minus sign and blanks before or after a number are accepted.
  EXPECT_TRUE(vrn::ui::ParsePlacementNumbers(L"-5, 6,7 ,8", v, 4));
  EXPECT_EQ(v[0], -5);
  EXPECT_EQ(v[3], 8);
  // Two numbers where four are wanted. The next check shows that a failed parse leaves the
  // caller's array as it was, although -5 could have been overwritten by 1.
  EXPECT_FALSE(vrn::ui::ParsePlacementNumbers(L"1,2", v, 4));
  EXPECT_EQ(v[0], -5);  // unchanged
  // One more than the largest 32-bit long is refused, not wrapped or clipped; the line after it
  // shows that both limits themselves are accepted.
  EXPECT_FALSE(vrn::ui::ParsePlacementNumbers(L"1,2147483648", v, 2));
  EXPECT_TRUE(vrn::ui::ParsePlacementNumbers(L"-2147483648,2147483647", v, 2));
}

// ---- see-through and the size box ----

LRESULT WantsSelection(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WNDPROC g_buttonProc = nullptr;
// A window procedure put over the Cancel button. It answers WM_GETDLGCODE the way an edit control
// does and passes everything else to the procedure saved in g_buttonProc, which must therefore be
// set before the next message arrives.
LRESULT WantsSelection(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETDLGCODE) return DLGC_HASSETSEL | DLGC_WANTCHARS;
  return CallWindowProcW(g_buttonProc, hwnd, message, wParam, lParam);
}

// Ctrl+Shift is pressed twice with the focus on the same button: once as a plain button, where the
// dialog turns see-through, and once while it answers as an edit, where the keys may belong to
// selecting text and the dialog stays opaque.
TEST_F(BaseDialogTest, CtrlShiftMakesItSeeThroughOverAButtonButNotOverAnEditAndNeverSizable) {
  ScriptedDialog dialog;
  std::vector<int> alphas;
  std::vector<bool> layered, sizable;
  // Adds one entry to each of the three lists, so entry i in them describes the same moment: with
  // the keys held, after Shift is released, and held again over the edit-like control.
  auto note = [&] {
    alphas.push_back(dialog.GetAlpha());
    const DWORD ex = static_cast<DWORD>(GetWindowLongW(dialog.m_hWnd, GWL_EXSTYLE));
    layered.push_back((ex & WS_EX_LAYERED) != 0);
    sizable.push_back((GetWindowLongW(dialog.m_hWnd, GWL_STYLE) & WS_THICKFRAME) != 0);
  };
  dialog.Script({[&] {
                   SetFocus(dialog.m_cancel->GetHwnd());
                   input::KeyEvent(VK_CONTROL, true);
                   input::KeyEvent(VK_SHIFT, true);
                 },
                 note,
                 [] { input::KeyEvent(VK_SHIFT, false); },
                 note,
                 [&] {
                   // The Cancel button now takes keys as an edit does.
                   g_buttonProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
                       dialog.m_cancel->GetHwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WantsSelection)));
                   input::KeyEvent(VK_SHIFT, true);
                 },
                 note,
                 [&] {
                   input::KeyEvent(VK_SHIFT, false);
                   input::KeyEvent(VK_CONTROL, false);
                   // The button's own procedure is back before the dialog closes, so its
                   // destruction is handled without the replacement.
                   SetWindowLongPtrW(dialog.m_cancel->GetHwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_buttonProc));
                   dialog.EndModal(IDCANCEL);
                 }});
  EXPECT_EQ(dialog.DoModalHwnd(nullptr), IDCANCEL);
  EXPECT_EQ(alphas, (std::vector<int>{kVrnSeeThroughAlpha, 255, 255}));
  // The layered style has to go as well when the alpha returns to 255, not just the transparency.
  EXPECT_EQ(layered, (std::vector<bool>{true, false, false}));
  // SetResizable was not called, so no state along the way may show a thick frame.
  EXPECT_EQ(sizable, (std::vector<bool>{false, false, false}));
}

// Drags the size box by hand and compares the dialog before and after. The box must stay in the
// corner at its old size, and the limits that Windows asks for must agree with the dialog's own
// minimum.
TEST_F(BaseDialogTest, TheResizableTemplateKeepsItsSizeBoxInTheCornerAndItsDragSizes) {
  ScriptedDialog dialog;
  dialog.SetResizable(true);
  RECT boxBefore{}, boxAfter{}, client{}, before{}, after{};
  MINMAXINFO mmi{};
  SIZE minimum{};
  dialog.Script({[&] {
                   HWND box = GetDlgItem(dialog.m_hWnd, kVrnDialogSizeBoxId);
                   boxBefore = controlstest::PlacedRect(box);
                   before = WindowRectOf(dialog.m_hWnd);
                   RECT screen = WindowRectOf(box);
                   // Grabs the box 8 pixels inside its corner and lets go 60 further right and 40
                   // further down: 68 - 8 and 48 - 8.
                   plat::ui::test::Drag(POINT{screen.left + 8, screen.top + 8}, POINT{screen.left + 68, screen.top + 48});
                 },
                 [&] {
                   after = WindowRectOf(dialog.m_hWnd);
                   HWND box = GetDlgItem(dialog.m_hWnd, kVrnDialogSizeBoxId);
                   boxAfter = controlstest::PlacedRect(box);
                   GetClientRect(dialog.m_hWnd, &client);
                   // Asks the dialog the same question that Windows asks when a window is being
                   // sized, so the answer is the limit a user's drag would meet.
                   SendMessageW(dialog.m_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
                   minimum = dialog.MinimumWindowSize();
                   Keys({VK_ESCAPE});
                 }});
  EXPECT_EQ(dialog.DoModalHwnd(nullptr), IDCANCEL);
  EXPECT_EQ(after.right - after.left, before.right - before.left + 60);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + 40);
  // The box is placed in client coordinates, so its right and bottom edges must equal the client
  // size after the drag as well.
  EXPECT_EQ(boxAfter.right, client.right);
  EXPECT_EQ(boxAfter.bottom, client.bottom);
  EXPECT_EQ(boxAfter.right - boxAfter.left, boxBefore.right - boxBefore.left);
  EXPECT_EQ(mmi.ptMinTrackSize.x, minimum.cx);
  EXPECT_EQ(mmi.ptMinTrackSize.y, minimum.cy);
  EXPECT_GE(minimum.cx, 100);
}

// ---- the framework's message box ----

class MsgBoxTest : public BaseDialogTest {
 public:
  // Public, so that the timer callbacks, which have only s_self to go by, can reach the main
  // window.
  HWND Top() const { return m_top; }
  // Presses the keys in the box once it is up (from a timer of the main window's, which its loop runs).
  void Answer(std::vector<UINT> keys) {
    // Call Answer before the box is opened: opening it blocks until the box is closed, and only
    // the timer gets a turn in between.
    m_keys = std::move(keys);
    // A timer procedure is a plain function pointer, so the lambda cannot capture anything and
    // finds the test through s_self.
    SetTimer(m_top, 5, 10, [](HWND, UINT, UINT_PTR, DWORD) {
      HWND active = GetActiveWindow();
      // While no window or still the main window is active, the box is not up yet; the timer stays
      // on and looks again at its next tick.
      if (!active || active == s_self->Top()) return;
      // Stopped before the keys are sent, so that one call answers one box.
      KillTimer(s_self->Top(), 5);
      s_self->m_box = active;
      s_self->m_boxOwner = GetWindow(active, GW_OWNER);
      s_self->m_boxRect = WindowRectOf(active);
      IVrnDialog* modal = GetAppContext()->GetModalDialog();
      // A message box is registered as the modal dialog through an object that has no window of
      // its own, and this can be seen only while the box is up.
      s_self->m_modalWithoutWindow = modal && !modal->GetHwnd();
      s_self->m_ownerEnabled = IsWindowEnabled(s_self->Top()) != FALSE;
      // One call per key, so they are separate strokes and not a chord.
      for (UINT k : s_self->m_keys) Keys({k});
    });
  }
  void SetUp() override {
    BaseDialogTest::SetUp();
    s_self = this;
  }
  // The running test, set in SetUp; the callbacks use it in place of a captured pointer.
  static inline MsgBoxTest* s_self = nullptr;
  std::vector<UINT> m_keys;
  HWND m_box = nullptr;
  HWND m_boxOwner = nullptr;
  RECT m_boxRect{};
  bool m_modalWithoutWindow = false;
  bool m_ownerEnabled = true;
};

// No owner is given, so the main window must serve as one: disabled while the box is up, and the
// target for centring.
TEST_F(MsgBoxTest, AnOwnerlessBoxIsOwnedByAndCentredOnTheMainWindowWhileItIsTheModalDialog) {
  Answer({VK_RETURN});
  EXPECT_EQ(vrn::ui::PresentMessageBox(nullptr, L"Stop the server?", L"Q7", nullptr, MB_YESNO, 0), IDYES);
  ASSERT_NE(m_box, nullptr);
  EXPECT_FALSE(m_ownerEnabled);
  EXPECT_TRUE(m_modalWithoutWindow);  // the box is the modal dialog while it is up
  EXPECT_EQ(GetAppContext()->GetModalDialog(), nullptr);
  const POINT c = Centre(m_boxRect), o = Centre(WindowRectOf(m_top));
  EXPECT_LE(std::abs(c.x - o.x), 1);
  EXPECT_LE(std::abs(c.y - o.y), 1);
}

// The second box is opened from a timer callback that runs in the first box's loop. Enter closes
// the second box, the callback then goes on and sends Escape to the first, and so the inner call
// returns IDOK before the outer one returns IDCANCEL.
TEST_F(MsgBoxTest, ASecondBoxWhileOneIsUpIsOwnedByTheMainWindowToo) {
  // Static because the timer callback cannot capture locals.
  static int second = -1;
  static HWND first = nullptr;
  SetTimer(m_top, 6, 10, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND active = GetActiveWindow();
    if (!active || active == s_self->Top()) return;
    KillTimer(s_self->Top(), 6);
    first = active;
    // Its timer can first fire in the second box's loop, when that box is already the active
    // window; so the Enter does not go to the first one.
    s_self->Answer({VK_RETURN});
    second = vrn::ui::PresentMessageBox(nullptr, L"Second", L"Q7", nullptr, MB_OK, 0);
    Keys({VK_ESCAPE});
  });
  EXPECT_EQ(vrn::ui::PresentMessageBox(nullptr, L"First", L"Q7", nullptr, MB_OKCANCEL, 0), IDCANCEL);
  EXPECT_EQ(second, IDOK);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(m_box, first);
  // The first box is the modal dialog meanwhile, but it has no window of the framework's.
  EXPECT_EQ(m_boxOwner, m_top);
  EXPECT_TRUE(m_modalWithoutWindow);
}

TEST_F(MsgBoxTest, PlacementOnOddScreens) {
  // A box taller than the virtual screen ends at its bottom; an owner left of the primary monitor still
  // gets the box centred on it.
  plat::ui::SetMonitors({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1080}},
                         {RECT{-1920, 0, 0, 1080}, RECT{-1920, 0, 0, 1080}}});
  // Puts the owner wholly on the left monitor with its centre at x = -1600 + 400 = -1200. Clamping
  // to the primary monitor would move the box to 0 or beyond.
  MoveWindow(m_top, -1600, 200, 800, 500, TRUE);
  Answer({VK_RETURN});
  EXPECT_EQ(vrn::ui::PresentMessageBox(m_top, L"Left", L"Q7", nullptr, MB_OK, 0), IDOK);
  EXPECT_LE(std::abs(Centre(m_boxRect).x - Centre(WindowRectOf(m_top)).x), 1);
  std::wstring tall;
  // 120 lines make the box higher than the 1080 pixels of the screen, which the check on its
  // height confirms.
  for (int i = 0; i < 120; ++i) tall += L"Line\n";
  Answer({VK_RETURN});
  EXPECT_EQ(vrn::ui::PresentMessageBox(m_top, tall, L"Q7", nullptr, MB_OK, 0), IDOK);
  EXPECT_GT(m_boxRect.bottom - m_boxRect.top, 1080);
  // Its bottom edge meets the bottom of the screen, so the excess sticks out at the top.
  EXPECT_EQ(m_boxRect.bottom, 1080);
  // The monitors are shared state; without this later tests would run on this arrangement.
  plat::ui::SetMonitors({});
}

// The worker's call waits for its answer while the box runs on this thread, so this thread has to
// keep handling messages until the worker is done.
TEST_F(MsgBoxTest, AWorkerThreadsBoxIsAnsweredOnTheUiThread) {
  std::atomic<int> answer{-1};
  std::atomic<bool> done{false};
  Answer({VK_ESCAPE});
  vrn::msgbox::SetPresenter(&vrn::ui::PresentMessageBox);
  std::thread worker([&] {
    // The answer is stored before the flag, so once the loop sees done, the answer is there.
    answer = VrnMessageBox(nullptr, std::wstring(L"From a worker"), std::wstring(L"Q7"), MB_YESNOCANCEL, 0);
    done = true;
  });
  // The number of rounds is limited; each waits for input for a short while and then handles what
  // has come.
  for (int i = 0; i < 2000 && !done; ++i) {
    plat::ui::WaitForInput(20);
    plat::ui::PumpMessages();
  }
  worker.join();
  vrn::msgbox::SetPresenter(nullptr);
  EXPECT_EQ(answer.load(), IDCANCEL);
}

// First the choice of icon and buttons as a pure function, then the route of the boxes: those with
// a detail text go to the registered maker, except for button sets that the detail form does not
// offer.
TEST_F(MsgBoxTest, DetailFormsChooseTheirButtonsAndGoToTheMaker) {
  struct Case {
    UINT type;
    int extra;
    int icon, buttons, defaults;
  } cases[] = {
      {MB_OK | MB_ICONERROR, 0, 32513, 0x20, 0x20},
      {MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION, 0, 32514, 0x60, 0x40},
      {MB_OKCANCEL | MB_DEFBUTTON3, 0, 32512, 0x60, 0x20},  // the third counts as the first
      {MB_YESNOCANCEL | MB_ICONWARNING, 0x04, 32515, 0x47, 0x01},
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONINFORMATION, 0x80, 32516, 0x83, 0x02},
      {MB_RETRYCANCEL, 0, 32512, 0, 0},
      {MB_OK, 0x10, 32512, 0x30, 0x30},
  };
  for (const Case& c : cases) {
    const vrn::msgbox::DetailChoice got = vrn::msgbox::ChooseDetailButtons(c.type, c.extra);
    EXPECT_EQ(got.iconId, c.icon) << std::hex << c.type;
    EXPECT_EQ(got.buttons, c.buttons) << std::hex << c.type;
    EXPECT_EQ(got.defaults, c.defaults) << std::hex << c.type;
  }
  std::vector<std::wstring> made;
  // Stands in for the detail dialog: it notes what it was asked to show and answers at once, so no
  // window comes up. The default owner must already have been filled in as the main window.
  vrn::ui::SetDetailDialogMaker([&](HWND owner, const std::wstring& text, const std::wstring& caption,
                                    const std::wstring& detail, int, int buttons, int) {
    made.push_back(caption + L"|" + text + L"|" + detail);
    EXPECT_EQ(owner, m_top);
    // 0x03 is the pair Yes and No of the first call; the MB_OK call falls through to IDOK.
    return buttons == 0x03 ? IDNO : IDOK;
  });
  vrn::msgbox::SetPresenter(&vrn::ui::PresentMessageBox);
  EXPECT_EQ(VrnMessageBox(nullptr, L"Merge?", L"Q7", L"", MB_YESNO, 0), IDNO);  // an empty detail still counts
  // Only this call needs keys, because Retry and Cancel have no detail form and a real box comes
  // up.
  Answer({VK_RETURN});
  EXPECT_EQ(VrnMessageBox(nullptr, L"Retry?", L"Q7", L"more", MB_RETRYCANCEL, 0), IDRETRY);  // the system box
  EXPECT_NE(m_box, nullptr);
  EXPECT_EQ(VrnMessageBox(nullptr, std::wstring(L"Save?"), std::wstring(L"Q7"), std::wstring(L"why"), MB_OK, 0), IDOK);
  vrn::msgbox::SetPresenter(nullptr);
  // The maker refers to locals of this test, so it has to be taken out before they go.
  vrn::ui::SetDetailDialogMaker(nullptr);
  // The retry box is missing from the list: it did not pass through the maker.
  EXPECT_EQ(made, (std::vector<std::wstring>{L"Q7|Merge?|", L"Q7|Save?|why"}));
}

}  // namespace
