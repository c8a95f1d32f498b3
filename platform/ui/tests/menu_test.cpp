// Menus: the objects, the accelerator tables and key names, and the popup-menu
// loop driven by injected input from the owner's idle message.
#include "platform/ui/menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/ui/hooks.h"
#include "platform/ui/tests/wm_fixture.h"

namespace {

using wmtest::WmTest;

// Menu windows as WH_CBT sees them made.
std::vector<HWND>& MenuWindows() {
  // Shared between the hook and the tests. Handles are added in order of creation and stay after
  // their windows are destroyed, so back() is the most recently opened level, and IsWindow is
  // needed to tell which are still open.
  static std::vector<HWND> windows;
  return windows;
}

// At HCBT_CREATEWND wParam is the new window. Menus are recognised by their system class name
// "#32768"; a class name too long for the buffer is cut and simply does not match.
LRESULT RecordMenuWindows(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    wchar_t name[16] = {};
    GetClassNameW(reinterpret_cast<HWND>(wParam), name, 16);
    if (std::wstring(name) == L"#32768") MenuWindows().push_back(reinterpret_cast<HWND>(wParam));
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::vector<MSG>& HookedMessages() {
  // Holds copies of the messages, since the MSG given to a hook belongs to the code that is
  // retrieving it.
  static std::vector<MSG> messages;
  return messages;
}

LRESULT RecordGetMessage(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) HookedMessages().push_back(*reinterpret_cast<MSG*>(lParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Queues a press and a release and returns without pumping. The menu loop reads them itself once
// the idle handler that called this has returned.
void Press(UINT vk) {
  plat::ui::input::KeyEvent(vk, true);
  plat::ui::input::KeyEvent(vk, false);
}

// TrackPopupMenuEx does not return until the menu ends, so a test cannot act after calling it. The
// fixture hands over a script instead: the loop sends WM_ENTERIDLE to the owner whenever it runs
// out of input, and each such message runs one step.
class MenuLoopTest : public WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    MenuWindows().clear();
    HookedMessages().clear();
    // Installed before the first menu is tracked, so that each menu window is recorded as it is
    // created.
    m_cbt = SetWindowsHookExW(WH_CBT, RecordMenuWindows, nullptr, 0);
    m_owner = Top({100, 100, 500, 400}, WS_VISIBLE | WS_OVERLAPPEDWINDOW);
    SetActiveWindow(m_owner);
    SetFocus(m_owner);
    // Each time the menu waits for input the next step runs; past the script Escape ends it,
    // and a menu that will not end is stopped with a quit the test sees.
    On(m_owner, WM_ENTERIDLE, [this](HWND, WPARAM, LPARAM) {
      if (m_next < m_steps.size()) {
        // The index moves on before the step runs, so an idle message that arrived during the step
        // would not run it again.
        m_steps[m_next++]();
      } else if (++m_overrun < 10) {
        Press(VK_ESCAPE);
      } else {
        PostQuitMessage(77);
      }
      return 0;
    });
    m_menu = CreatePopupMenu();
    // The tests rely on these positions: 0 is Open (101), 1 is Save (102), 2 the separator, 3 the
    // submenu and 4 the grayed item. Text after the tab is the shortcut shown beside the item and
    // takes no part in mnemonics.
    AppendMenuW(m_menu, MF_STRING, 101, L"&Open\tCtrl+O");
    AppendMenuW(m_menu, MF_STRING, 102, L"&Save");
    AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
    m_sub = CreatePopupMenu();
    AppendMenuW(m_sub, MF_STRING, 201, L"&First");
    AppendMenuW(m_sub, MF_STRING, 202, L"S&econd");
    // From here on the submenu belongs to m_menu and goes when that is destroyed.
    AppendMenuW(m_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(m_sub), L"&More");
    AppendMenuW(m_menu, MF_STRING | MF_GRAYED, 104, L"&Disabled");
  }
  void TearDown() override {
    // Takes m_sub along, which therefore needs no call of its own.
    DestroyMenu(m_menu);
    UnhookWindowsHookEx(m_cbt);
    WmTest::TearDown();
  }

  // Runs the menu to its end with a fresh script, so one test can call it several times. With
  // TPM_RETURNCMD the result is the chosen command, or 0 if nothing was chosen; without that flag
  // it is only success or failure.
  UINT Track(std::vector<std::function<void()>> steps, UINT flags = TPM_RETURNCMD, const TPMPARAMS* params = nullptr,
             POINT at = {150, 150}) {
    m_steps = std::move(steps);
    m_next = 0;
    m_overrun = 0;
    return static_cast<UINT>(TrackPopupMenuEx(m_menu, flags, at.x, at.y, m_owner, params));
  }

  // The centre of the item at index of a menu window whose items are all one height (separators aside).
  static POINT ItemCenter(HWND popup, int index, int items) {
    RECT r = wmtest::WindowRect(popup);
    const int h = (r.bottom - r.top - 6) / items;
    return POINT{(r.left + r.right) / 2, r.top + 3 + h * index + h / 2};
  }

  HHOOK m_cbt = nullptr;
  HWND m_owner = nullptr;
  HMENU m_menu = nullptr;
  HMENU m_sub = nullptr;
  std::vector<std::function<void()>> m_steps;
  std::size_t m_next = 0;
  // Counts the waits after the script ran out. Zero after Track means that the script itself ended
  // the menu and no fallback Escape was needed.
  int m_overrun = 0;
};

TEST_F(MenuLoopTest, KeysPickMoveAndCancel) {
  // Nothing is selected when the menu opens, so the first Down lands on Open and the second on
  // Save. Going Up from nothing three times gives Disabled, More and then Save, because the
  // separator is stepped over.
  EXPECT_EQ(Track({[] { Press(VK_DOWN); }, [] { Press(VK_DOWN); }, [] { Press(VK_RETURN); }}), 102u);
  EXPECT_EQ(m_overrun, 0);
  EXPECT_EQ(Track({[] { Press(VK_ESCAPE); }}), 0u);
  EXPECT_EQ(m_overrun, 0);
  // Up from nothing wraps to the last item; Down skips the separator.
  EXPECT_EQ(Track({[] { Press(VK_UP); }, [] { Press(VK_UP); }, [] { Press(VK_UP); }, [] { Press(VK_RETURN); }}), 102u);
  // Enter on a disabled item ends the menu with nothing chosen.
  EXPECT_EQ(Track({[] { Press(VK_UP); }, [] { Press(VK_RETURN); }}), 0u);
  // An item the owner disables while the menu is open is disabled when picked.
  EXPECT_EQ(Track({[&] {
                     // Done in the same step as the key, with the menu already showing: the state
                     // must be read when the item is picked, not when the menu was opened.
                     EnableMenuItem(m_menu, 101, MF_BYCOMMAND | MF_GRAYED);
                     Press(VK_DOWN);
                   },
                   [] { Press(VK_RETURN); }}),
            0u);
  // Restores the item, as the fixture's menu is shared by the Track calls of a test.
  EnableMenuItem(m_menu, 101, MF_BYCOMMAND | MF_ENABLED);
  EXPECT_TRUE(MenuWindows().size() >= 4);
  for (HWND w : MenuWindows()) EXPECT_FALSE(IsWindow(w)) << "menu windows go with the loop";
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(MenuLoopTest, NotificationsReachTheOwnerInOrder) {
  // The Down gives the first WM_MENUSELECT and the closing gives the second.
  Track({[] { Press(VK_DOWN); }, [] { Press(VK_ESCAPE); }});
  std::vector<std::string> names =
      Names(m_owner, {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_MENUSELECT, WM_EXITMENULOOP});
  EXPECT_EQ(names, (std::vector<std::string>{"WM_ENTERMENULOOP", "WM_INITMENU", "WM_INITMENUPOPUP", "WM_MENUSELECT",
                                      "WM_MENUSELECT", "WM_EXITMENULOOP"}));
  auto selects = Spy().Of(m_owner, {WM_MENUSELECT});
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(LOWORD(selects[0].wParam), 101);
  EXPECT_TRUE(HIWORD(selects[0].wParam) & MF_HILITE);
  EXPECT_EQ(selects[0].lParam, reinterpret_cast<LPARAM>(m_menu));
  // A high word of 0xFFFF with a null menu is the signal that the menu has closed, so an owner
  // showing help for the selected item knows to clear it.
  EXPECT_EQ(HIWORD(selects[1].wParam), 0xFFFF);
  EXPECT_EQ(selects[1].lParam, 0);

  Spy().Clear();
  Press(VK_ESCAPE);  // queued before the loop: without notifications there is no idle message to drive it
  Track({}, TPM_RETURNCMD | TPM_NONOTIFY);
  EXPECT_TRUE(Names(m_owner, {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_MENUSELECT, WM_EXITMENULOOP,
                              WM_ENTERIDLE}).empty());
}

TEST_F(MenuLoopTest, RightOpensTheSubmenuAfterItsInitAndLeftClosesIt) {
  std::size_t windowsWhenOpen = 0;
  bool initBeforeWindow = false;
  On(m_owner, WM_INITMENUPOPUP, [&](HWND, WPARAM w, LPARAM) {
    // A window count of one means that only the main menu exists when the submenu is announced, so
    // the owner can still fill it in. The flag is not reassigned once true: the submenu opens a
    // second time later, when two windows have already been recorded.
    if (reinterpret_cast<HMENU>(w) == m_sub && !initBeforeWindow) initBeforeWindow = MenuWindows().size() == 1;
    return 0;
  });
  // Two Ups from nothing go to Disabled and then to More, which Right opens. Left closes only the
  // submenu, and the loop goes on so that Right can open it again.
  UINT id = Track({[] { Press(VK_UP); }, [] { Press(VK_UP); }, [] { Press(VK_RIGHT); },
                   [&] {
                     windowsWhenOpen = MenuWindows().size();
                     Press(VK_LEFT);
                   },
                   [] { Press(VK_RIGHT); }, [] { Press(VK_DOWN); }, [] { Press(VK_RETURN); }});
  EXPECT_TRUE(initBeforeWindow);
  EXPECT_EQ(windowsWhenOpen, 2u);
  // Right selects the submenu's first item, Down the second.
  EXPECT_EQ(id, 202u);
  auto inits = Spy().Of(m_owner, {WM_INITMENUPOPUP});
  // One for the main menu and one for each of the two times the submenu opened.
  ASSERT_EQ(inits.size(), 3u);
  EXPECT_EQ(inits[1].wParam, reinterpret_cast<WPARAM>(m_sub));
  EXPECT_EQ(LOWORD(inits[1].lParam), 3);  // the item's position
}

TEST_F(MenuLoopTest, LettersAndMenuChar) {
  // The letter is matched against the character after the ampersand and picks at once, without
  // Enter. For the submenu item "S&econd" that is E, not S.
  EXPECT_EQ(Track({[] { Press('S'); }}), 102u);
  // A letter opening a submenu, then one inside it.
  EXPECT_EQ(Track({[] { Press('M'); }, [] { Press('E'); }}), 202u);

  // An unknown letter asks the owner; MNC_EXECUTE runs its answer.
  On(m_owner, WM_MENUCHAR, [&](HWND, WPARAM w, LPARAM l) -> LRESULT {
    // The high word tells what kind of menu is asking, here a popup. The low word is the typed
    // character, which is a lower-case 'x' because Shift was not held.
    EXPECT_EQ(HIWORD(w), MF_POPUP);
    EXPECT_EQ(l, reinterpret_cast<LPARAM>(m_menu));
    // The answer holds the action in its high word and an item position in its low word. Position
    // 1 is Save, so the loop returns 102.
    return LOWORD(w) == 'x' ? (MNC_EXECUTE << 16) | 1 : 0;
  });
  EXPECT_EQ(Track({[] { Press('X'); }}), 102u);
  // MNC_SELECT only selects: Enter picks it.
  On(m_owner, WM_MENUCHAR, [](HWND, WPARAM, LPARAM) -> LRESULT { return (MNC_SELECT << 16) | 0; });
  // Position 0 is Open. Without the Enter the item would only be highlighted.
  EXPECT_EQ(Track({[] { Press('Q'); }, [] { Press(VK_RETURN); }}), 101u);
}

// What the command bar posts to the innermost menu window closes that level only: an Escape, or a
// button release away from the items that no press in the menu began.
TEST_F(MenuLoopTest, PostedEscapeOrReleaseClosesOneLevel) {
  // Both go to the window handle directly, bypassing the keyboard and mouse state. The release
  // carries a point far outside the window, so it cannot land on an item.
  const std::function<void(HWND)> posts[] = {
      [](HWND inner) { PostMessageW(inner, WM_KEYDOWN, VK_ESCAPE, 0); },
      [](HWND inner) { PostMessageW(inner, WM_LBUTTONUP, 0, MAKELPARAM(-1000, -1000)); },
  };
  for (const auto& post : posts) {
    // Each round needs its own record, as back() and the count below must not see the windows of
    // the previous round.
    MenuWindows().clear();
    std::size_t openAfter = 0;
    HWND captureWhileOpen = nullptr;
    UINT id = Track({[] { Press('M'); },
                     [&] {
                       // Sampled while the submenu is open, since the capture is gone once the
                       // loop has ended.
                       captureWhileOpen = GetCapture();
                       post(MenuWindows().back());
                     },
                     [&] {
                       openAfter = 0;
                       // The list still holds the closed submenu's handle, so only the windows
                       // that still exist are counted: the main menu alone.
                       for (HWND w : MenuWindows()) openAfter += IsWindow(w) ? 1 : 0;
                       Press(VK_DOWN);
                     },
                     [] { Press(VK_RETURN); }});
    EXPECT_EQ(captureWhileOpen, MenuWindows().back()) << "the innermost level holds the capture";
    EXPECT_EQ(openAfter, 1u);
    // After the submenu closed its item stays selected: Down moves to the disabled last item.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(m_overrun, 0);
  }
}

TEST_F(MenuLoopTest, MouseHoverClickAndPressOutside) {
  SetWindowsHookExW(WH_GETMESSAGE, RecordGetMessage, nullptr, 0);
  // Items: Open, Save, (separator), More, Disabled; the separator is shorter, so aim at the first two.
  UINT id = Track({[] {
                     HWND popup = MenuWindows().back();
                     RECT r = wmtest::WindowRect(popup);
                     // Three pixels of border, one row of 17 and 8 more to reach about the middle
                     // of the second row: 28 pixels below the top edge.
                     POINT save{(r.left + r.right) / 2, r.top + 3 + 17 + 8};
                     plat::ui::input::MouseMove(save);
                     // Press and release are queued together in one step, and the item is picked
                     // without any further wait.
                     plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, save);
                     plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, save);
                   }});
  EXPECT_EQ(id, 102u);
  bool sawMove = false;
  for (const MSG& m : HookedMessages()) sawMove = sawMove || m.message == WM_MOUSEMOVE;
  EXPECT_TRUE(sawMove) << "WH_GETMESSAGE sees what the loop reads";

  // The right button picks only with TPM_RIGHTBUTTON.
  for (UINT flags : {TPM_RETURNCMD, TPM_RETURNCMD | TPM_RIGHTBUTTON}) {
    id = Track({[] {
                  RECT r = wmtest::WindowRect(MenuWindows().back());
                  POINT open{(r.left + r.right) / 2, r.top + 3 + 8};
                  plat::ui::input::MouseMove(open);
                  plat::ui::input::MouseButton(plat::ui::input::Button::Right, true, open);
                  plat::ui::input::MouseButton(plat::ui::input::Button::Right, false, open);
                }},
               flags);
    EXPECT_EQ(id, (flags & TPM_RIGHTBUTTON) ? 101u : 0u);
  }

  EXPECT_EQ(Track({[] {
              // The point is outside the menu window, so the press ends the menu with nothing
              // chosen and without the fallback Escapes.
              plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, POINT{600, 600});
              plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, POINT{600, 600});
            }}),
            0u);
  EXPECT_EQ(m_overrun, 0);
}

TEST_F(MenuLoopTest, APointerAwayFromTheMenusKeepsAKeyboardSelection) {
  // The keyboard selected Open, and a move that touches no menu must leave it selected for Enter.
  EXPECT_EQ(Track({[] { Press(VK_DOWN); }, [] { plat::ui::input::MouseMove(POINT{600, 600}); },
                   [] { Press(VK_RETURN); }}),
            101u);
  // One the pointer made goes when it leaves.
  UINT id = Track({[] {
                     RECT r = wmtest::WindowRect(MenuWindows().back());
                     plat::ui::input::MouseMove(POINT{(r.left + r.right) / 2, r.top + 3 + 8});
                   },
                   [] { plat::ui::input::MouseMove(POINT{600, 600}); }, [] { Press(VK_RETURN); }});
  // Here the pointer itself made the selection and then left, so Enter finds nothing selected. The
  // two moves are separate steps so that the loop acts on the first before the second is queued.
  EXPECT_EQ(id, 0u);
}

TEST_F(MenuLoopTest, CommandPostedWithoutReturnCmd) {
  // Without TPM_RETURNCMD the result says only that the call succeeded; the command travels as a
  // message.
  BOOL r = static_cast<BOOL>(Track({[] { Press(VK_DOWN); }, [] { Press(VK_RETURN); }}, 0));
  EXPECT_NE(r, 0);
  // Clearing after the loop and then pumping shows that the command was posted to the queue and
  // not sent while the menu was open.
  Spy().Clear();
  plat::ui::PumpMessages();
  auto commands = Spy().Of(m_owner, {WM_COMMAND});
  ASSERT_EQ(commands.size(), 1u);
  // The high word is zero, which marks a command from a menu; one from an accelerator has 1 there.
  EXPECT_EQ(commands[0].wParam, static_cast<WPARAM>(101));
}

TEST_F(MenuLoopTest, OwnerDrawnItemsAreMeasuredBeforeDrawn) {
  // For an owner-drawn item the text parameter carries a caller's value instead of a string. It
  // must come back unchanged in itemData.
  AppendMenuW(m_menu, MF_OWNERDRAW, 105, reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(0x5A)));
  ULONG_PTR drawnData = 0;
  UINT drawnType = 0;
  On(m_owner, WM_MEASUREITEM, [](HWND, WPARAM, LPARAM l) {
    auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
    // The owner's answer fixes the item's size, which is why measuring has to come before drawing.
    // The height of 30 is checked again in the rectangle handed over for drawing.
    mis->itemWidth = 120;
    mis->itemHeight = 30;
    return TRUE;
  });
  On(m_owner, WM_DRAWITEM, [&](HWND, WPARAM, LPARAM l) {
    auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
    drawnData = dis->itemData;
    drawnType = dis->CtlType;
    EXPECT_EQ(dis->rcItem.bottom - dis->rcItem.top, 30);
    return TRUE;
  });
  Track({[] { Press(VK_ESCAPE); }});  // painted before the loop first waits
  auto names = Names(m_owner, {WM_MEASUREITEM, WM_DRAWITEM});
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "WM_MEASUREITEM");
  EXPECT_EQ(names[1], "WM_DRAWITEM");
  EXPECT_EQ(drawnData, 0x5Au);
  EXPECT_EQ(drawnType, ODT_MENU);
}

TEST_F(MenuLoopTest, PlacementByFlagsWorkAreaAndExclusion) {
  // The work area ends at 560 while the monitor goes on to 600, so the case at y = 550 can tell
  // which of the two limits the menu.
  plat::ui::SetMonitors({plat::ui::Monitor{{0, 0, 800, 600}, {0, 0, 800, 560}}});
  RECT size{};
  // A first run only measures the menu. Its size depends on the font, so the expected corners are
  // worked out from w and h rather than written as numbers.
  Track({[&] {
    size = wmtest::WindowRect(MenuWindows().back());
    Press(VK_ESCAPE);
  }});
  const LONG w = size.right - size.left, h = size.bottom - size.top;
  // The requested point (150, 150) lies inside this rectangle, so the menu has to move: down to
  // its bottom edge at 170 or right to its right edge at 260, as the flag prefers.
  const RECT exclude{140, 140, 260, 170};
  // The corner is where the menu must end up. For "flipped left" the menu would cross the right
  // edge at 800, so its right side is put at the requested x instead: 790 - w.
  struct Case {
    const char* what;
    UINT flags;
    POINT at;
    bool excluded;
    POINT topLeft;
  } cases[] = {
      {"at the point", 0, {150, 150}, false, {150, 150}},
      {"right aligned", TPM_RIGHTALIGN, {400, 150}, false, {400 - w, 150}},
      {"centred", TPM_CENTERALIGN | TPM_VCENTERALIGN, {400, 300}, false, {400 - w / 2, 300 - h / 2}},
      {"bottom aligned", TPM_BOTTOMALIGN, {300, 400}, false, {300, 400 - h}},
      {"past the right edge: flipped left", 0, {790, 100}, false, {790 - w, 100}},
      {"past the work area's bottom: flipped up", 0, {100, 550}, false, {100, 550 - h}},
      {"vertical: below the exclusion", TPM_VERTICAL, {150, 150}, true, {150, 170}},
      {"horizontal: right of the exclusion", TPM_HORIZONTAL, {150, 150}, true, {260, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPMPARAMS params{sizeof(TPMPARAMS), exclude};
    RECT placed{};
    Track({[&] {
            placed = wmtest::WindowRect(MenuWindows().back());
            Press(VK_ESCAPE);
          }},
          TPM_RETURNCMD | c.flags, c.excluded ? &params : nullptr, c.at);
    EXPECT_EQ(placed.left, c.topLeft.x);
    EXPECT_EQ(placed.top, c.topLeft.y);
    // A menu near an edge must be moved, not squeezed.
    EXPECT_EQ(placed.right - placed.left, w);
    if (c.excluded) {
      // The comparisons are strict, so a menu that starts exactly at the excluded edge does not
      // count as overlapping it.
      EXPECT_FALSE(placed.left < exclude.right && exclude.left < placed.right && placed.top < exclude.bottom &&
                   exclude.top < placed.bottom);
    }
  }
}

TEST_F(MenuLoopTest, QuitInsideEndsTheLoopAndIsReadAfter) {
  // The loop ends on the quit but must leave it for the caller, or the application's own message
  // loop would never learn of it.
  UINT id = Track({[] { PostQuitMessage(5); }});
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(m_overrun, 0);
  MSG msg{};
  bool quit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_QUIT) quit = true;
  EXPECT_TRUE(quit);
  // The value 5 comes from the step; the fixture's fallback quit would have carried 77.
  EXPECT_EQ(msg.wParam, 5u);
}

TEST_F(MenuLoopTest, ChosenByTestWithoutLoop) {
  // Sets the answer for the next tracking call, which then returns at once without a window or a
  // wait. Its arguments are kept for checking, so code that shows menus can be tested without a
  // script.
  plat::ui::test::ChooseNextMenuCommand(202);
  EXPECT_EQ(TrackPopupMenuEx(m_menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 12, 34, m_owner, nullptr), 202);
  auto last = plat::ui::test::LastTrackedMenu();
  EXPECT_EQ(last.menu, m_menu);
  EXPECT_EQ(last.flags, TPM_RETURNCMD | TPM_RIGHTBUTTON);
  EXPECT_EQ(last.point.x, 12);
  EXPECT_EQ(last.point.y, 34);
  EXPECT_TRUE(MenuWindows().empty());
}

class MenuObjectTest : public ::testing::Test {};

TEST_F(MenuObjectTest, BadHandlesFailEveryCall) {
  HMENU gone = CreatePopupMenu();
  ASSERT_TRUE(DestroyMenu(gone));
  HMENU bogus = reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(0x1234));
  // Three kinds of bad handle: one already destroyed, one that was never created and null.
  for (HMENU bad : {gone, bogus, static_cast<HMENU>(nullptr)}) {
    // Cleared first, so that the error checked below must have come from AppendMenuW.
    SetLastError(0);
    EXPECT_FALSE(IsMenu(bad));
    EXPECT_FALSE(AppendMenuW(bad, MF_STRING, 1, L"x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    EXPECT_FALSE(InsertMenuW(bad, 0, MF_BYPOSITION, 1, L"x"));
    EXPECT_FALSE(ModifyMenuW(bad, 0, MF_BYPOSITION, 1, L"x"));
    EXPECT_FALSE(RemoveMenu(bad, 0, MF_BYPOSITION));
    // Failure is -1 here because 0 is a valid previous state, namely enabled. The same holds for
    // the check state in the next call.
    EXPECT_EQ(EnableMenuItem(bad, 0, MF_BYPOSITION), static_cast<DWORD>(-1));
    EXPECT_EQ(CheckMenuItem(bad, 0, MF_BYPOSITION), static_cast<DWORD>(-1));
    EXPECT_EQ(GetMenuItemCount(bad), -1);
    EXPECT_EQ(GetSubMenu(bad, 0), nullptr);
    EXPECT_EQ(GetMenuItemID(bad, 0), static_cast<UINT>(-1));
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID;
    EXPECT_FALSE(GetMenuItemInfoW(bad, 0, TRUE, &info));
    EXPECT_FALSE(SetMenuItemInfoW(bad, 0, TRUE, &info));
    EXPECT_FALSE(DestroyMenu(bad));
    SetLastError(0);
    EXPECT_EQ(TrackPopupMenuEx(bad, TPM_RETURNCMD, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  }
}

TEST_F(MenuObjectTest, ItemsByPositionAndByCommandThroughSubmenus) {
  HMENU top = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 20, L"Inner");
  AppendMenuW(top, MF_STRING, 10, L"Outer");
  AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Sub");
  EXPECT_EQ(GetMenuItemCount(top), 2);
  EXPECT_EQ(GetSubMenu(top, 1), sub);
  EXPECT_EQ(GetMenuItemID(top, 0), 10u);
  // An item that opens a submenu has no command of its own and answers -1.
  EXPECT_EQ(GetMenuItemID(top, 1), static_cast<UINT>(-1));
  // By command from the top reaches the submenu's item.
  EXPECT_EQ(EnableMenuItem(top, 20, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  // The result is the state before the call, so this line also confirms that the previous one
  // grayed the item.
  EXPECT_EQ(EnableMenuItem(top, 20, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(CheckMenuItem(top, 20, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(EnableMenuItem(top, 99, MF_BYCOMMAND), static_cast<DWORD>(-1));
  // The new item goes in front of command 20 in whichever menu holds it. That is the submenu,
  // although the call names the top menu.
  ASSERT_TRUE(InsertMenuW(top, 20, MF_BYCOMMAND | MF_STRING, 21, L"Before inner"));
  EXPECT_EQ(GetMenuItemCount(sub), 2);
  EXPECT_EQ(GetMenuItemID(sub, 0), 21u);
  ASSERT_TRUE(ModifyMenuW(top, 21, MF_BYCOMMAND | MF_STRING, 22, L"Changed"));
  wchar_t text[32] = {};
  // The result is the length without the terminator.
  EXPECT_EQ(GetMenuStringW(sub, 0, text, 32, MF_BYPOSITION), 7);
  EXPECT_STREQ(text, L"Changed");
  ASSERT_TRUE(RemoveMenu(top, 22, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(sub), 1);
  // A menu never holds itself.
  EXPECT_FALSE(AppendMenuW(sub, MF_POPUP, reinterpret_cast<UINT_PTR>(top), L"Loop"));
  // RemoveMenu leaves the submenu alive; DestroyMenu takes the ones still held.
  ASSERT_TRUE(RemoveMenu(top, 1, MF_BYPOSITION));
  // Detached, the submenu is no longer covered by the top menu's destruction. It is attached again
  // below to show the other case.
  EXPECT_TRUE(IsMenu(sub));
  AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Sub");
  DestroyMenu(top);
  EXPECT_FALSE(IsMenu(sub));
}

TEST_F(MenuObjectTest, ItemInfoFields) {
  HMENU m = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(m, MF_STRING, 7, L"Seven");
  MENUITEMINFOW set{};
  set.cbSize = sizeof set;
  set.fMask = MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_DATA | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_BITMAP;
  wchar_t newText[] = L"Renamed";
  set.dwTypeData = newText;
  set.fState = MFS_DEFAULT | MFS_CHECKED;
  set.wID = 8;
  set.dwItemData = 0xABC;
  set.hSubMenu = sub;
  // Made-up handle values are enough, since the menu is never drawn and they only have to be
  // stored and returned.
  set.hbmpChecked = reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(0x11));
  set.hbmpItem = reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(0x22));
  // Found by its command 7, which the same call changes to 8. Afterwards the item is read by
  // position.
  ASSERT_TRUE(SetMenuItemInfoW(m, 7, FALSE, &set));
  MENUITEMINFOW get{};
  get.cbSize = sizeof get;
  get.fMask = set.fMask | MIIM_FTYPE;
  wchar_t buffer[4] = {};
  get.dwTypeData = buffer;
  // On input this is the buffer size including the terminator, on output the number of characters
  // copied: 4 goes in, "Ren" fits and 3 comes back.
  get.cch = 4;
  ASSERT_TRUE(GetMenuItemInfoW(m, 0, TRUE, &get));
  EXPECT_STREQ(buffer, L"Ren");  // cut to the buffer
  EXPECT_EQ(get.cch, 3u);
  EXPECT_EQ(get.fState, MFS_DEFAULT | MFS_CHECKED);
  EXPECT_EQ(get.wID, 8u);
  EXPECT_EQ(get.dwItemData, 0xABCu);
  EXPECT_EQ(get.hSubMenu, sub);
  EXPECT_EQ(get.hbmpChecked, set.hbmpChecked);
  EXPECT_EQ(get.hbmpItem, set.hbmpItem);
  get.dwTypeData = nullptr;
  get.fMask = MIIM_STRING;
  ASSERT_TRUE(GetMenuItemInfoW(m, 0, TRUE, &get));
  // The full length of "Renamed", from which a caller can size its buffer: 7 characters plus one
  // for the terminator.
  EXPECT_EQ(get.cch, 7u);  // a null buffer answers the length
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  get.fMask = MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(m, 1, TRUE, &get));
  EXPECT_EQ(get.fType, MFT_SEPARATOR);
  DestroyMenu(m);
}

TEST_F(MenuObjectTest, CreateDestroyCyclesLeaveTheLiveCount) {
  // Compared with the counts at the start and not with zero, as other objects may be alive
  // already.
  const std::size_t menus = plat::ui::MenuLiveCount();
  const std::size_t accels = plat::ui::AcceleratorLiveCount();
  for (int i = 0; i < 10000; ++i) {
    HMENU m = CreatePopupMenu();
    HMENU s = CreatePopupMenu();
    AppendMenuW(s, MF_STRING, 1, L"a");
    AppendMenuW(m, MF_POPUP, reinterpret_cast<UINT_PTR>(s), L"s");
    // The submenu is not destroyed separately; a cascade that missed it would leave one menu more
    // after each round.
    DestroyMenu(m);
    ACCEL a{FVIRTKEY, 'A', 1};
    DestroyAcceleratorTable(CreateAcceleratorTableW(&a, 1));
  }
  EXPECT_EQ(plat::ui::MenuLiveCount(), menus);
  EXPECT_EQ(plat::ui::AcceleratorLiveCount(), accels);
}

class AcceleratorTest : public WmTest {};

TEST_F(AcceleratorTest, VirtualKeysMatchTheirModifiersExactly) {
  HWND w = Top({10, 10, 100, 100});
  SetActiveWindow(w);
  SetFocus(w);
  // The same key appears with different modifiers, so a match that ignored an additional Shift
  // would send 40 where 41 is expected.
  ACCEL entries[] = {{FVIRTKEY | FCONTROL, 'N', 40}, {FVIRTKEY | FCONTROL | FSHIFT, 'N', 41}, {FVIRTKEY, VK_F1, 42},
                     {FVIRTKEY | FALT, 'X', 43}};
  HACCEL table = CreateAcceleratorTableW(entries, 4);
  ASSERT_NE(table, nullptr);
  std::vector<WPARAM> commands;
  On(w, WM_COMMAND, [&](HWND, WPARAM wp, LPARAM) {
    commands.push_back(wp);
    return 0;
  });
  On(w, WM_KEYDOWN, [&](HWND h, WPARAM wp, LPARAM lp) {
    // The window procedure no longer has the original MSG, so one is rebuilt from its arguments
    // for the translation.
    MSG m{h, WM_KEYDOWN, wp, lp, 0, {}};
    TranslateAcceleratorW(h, table, &m);
    return 0;
  });
  // Alt+X arrives as a system key, so the FALT entry would never be tried from the WM_KEYDOWN
  // handler alone.
  On(w, WM_SYSKEYDOWN, [&](HWND h, WPARAM wp, LPARAM lp) {
    MSG m{h, WM_SYSKEYDOWN, wp, lp, 0, {}};
    TranslateAcceleratorW(h, table, &m);
    return 0;
  });
  plat::ui::test::Key('N', {VK_CONTROL});
  plat::ui::test::Key('N', {VK_CONTROL, VK_SHIFT});
  // N without Ctrl matches no entry, so the five keystrokes give four commands.
  plat::ui::test::Key('N');
  plat::ui::test::Key(VK_F1);
  plat::ui::test::Key('X', {VK_MENU});
  // The 1 in the high word marks the command as coming from an accelerator.
  EXPECT_EQ(commands,
            (std::vector<WPARAM>{MAKEWPARAM(40, 1), MAKEWPARAM(41, 1), MAKEWPARAM(42, 1), MAKEWPARAM(43, 1)}));
  // Only presses are translated; otherwise each shortcut would fire twice.
  MSG up{w, WM_KEYUP, 'N', 0, 0, {}};
  EXPECT_EQ(TranslateAcceleratorW(w, table, &up), 0);
  EXPECT_TRUE(DestroyAcceleratorTable(table));
  // The handle is dead after the first call, so a second destroy fails, and so does the
  // translation below.
  EXPECT_FALSE(DestroyAcceleratorTable(table));
  MSG down{w, WM_KEYDOWN, VK_F1, 0, 0, {}};
  EXPECT_EQ(TranslateAcceleratorW(w, table, &down), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ACCEL_HANDLE);
}

TEST(KeyNameTest, EnglishNames) {
  struct Case {
    UINT scan;
    bool extended;
    bool anySide;
    const wchar_t* name;
  } cases[] = {
      {0x1D, false, false, L"Ctrl"},      {0x1D, true, false, L"Right Ctrl"}, {0x1D, true, true, L"Ctrl"},
      {0x38, true, true, L"Alt"},         {0x36, false, true, L"Shift"},      {0x2A, true, true, L"Shift"},
      {0x3B, false, false, L"F1"},        {0x3B, true, false, L"F1"},         {0x58, false, false, L"F12"},
      {0x49, true, false, L"Page Up"},    {0x51, true, false, L"Page Down"},  {0x4E, false, false, L"Num +"},
      {0x4E, true, false, L"Num +"},      {0x53, true, false, L"Delete"},     {0x53, false, false, L"Num Del"},
      {0x31, true, false, L"N"},          {0x02, false, false, L"1"},         {0x01, true, false, L"Esc"},
      {0x1C, true, false, L"Num Enter"},  {0x1C, false, false, L"Enter"},     {0x39, false, false, L"Space"},
  };
  for (const Case& c : cases) {
    // Builds the lParam of a key message: the scan code from bit 16, the extended flag in bit 24
    // and in bit 25 the wish not to tell left from right. The third case, 0x1D with both flags, is
    // 0x031D0000 and gives "Ctrl", while 0x011D0000 gives "Right Ctrl".
    LONG param = static_cast<LONG>(c.scan << 16) | (c.extended ? 1L << 24 : 0) | (c.anySide ? 1L << 25 : 0);
    wchar_t name[64] = {};
    int n = GetKeyNameTextW(param, name, 64);
    EXPECT_STREQ(name, c.name) << std::hex << c.scan;
    EXPECT_EQ(n, static_cast<int>(std::wcslen(c.name)));
  }
  wchar_t small[4] = {};
  // A buffer of 4 takes three characters of "Page Up" and the terminator, and the result counts
  // what was copied, not the full length.
  EXPECT_EQ(GetKeyNameTextW(0x49L << 16 | 1L << 24, small, 4), 3);
  EXPECT_STREQ(small, L"Pag");
  // A scan code without a name gives 0.
  EXPECT_EQ(GetKeyNameTextW(0x7FL << 16, small, 4), 0);
}

}  // namespace
