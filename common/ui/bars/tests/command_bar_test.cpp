// The command bar: buttons from the menu bar, images by command id, menus
// dropped down by injected clicks and keys through the real menu loop (driven
// from the bar's idle message), the owner-draw records and their undoing,
// keyboard access, popup menus for other windows and the hook table.
#include "common/ui/bars/command_bar.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/language.h"
#include "common/ui/bars/command_bar_control.h"
#include "common/ui/bars/menu.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/tests/bars_fixture.h"
#include "common/ui/core/draw_utils.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "res/BarsTestPictures.h"
#include "tests/ui/window_thread.h"

namespace {

using barstest::BarsTest;
namespace t = plat::ui::test;
using Impl = CVrnCommandBar::CVrnCommandBarImpl;

// Picture ids found in the resources that SetUpTestSuite adds. The pixel probes further down
// expect the first to be drawn in RGB(200, 30, 30) and the second in RGB(20, 60, 200).
constexpr int kRedSquare = 64501;
constexpr int kBlueSquare = 64502;

// Injects the key going down and up and pumps nothing itself, which is what a step needs. Outside
// a menu the tests use t::Key instead.
void Press(UINT vk) {
  plat::ui::input::KeyEvent(vk, true);
  plat::ui::input::KeyEvent(vk, false);
}

// The steps a test runs, one each time a menu of the bar waits for input; past them Escape, then a quit.
// Steps inject raw input only: a pump inside the idle message would take the menu loop's messages.
struct Script {
  std::vector<std::function<void()>> steps;
  // Also tells a test afterwards how many steps ran, that is, how often the menu waited for input
  // while steps were left.
  std::size_t next = 0;
  // Counts the waits after the last step. It stays 0 when the menu closed by what the steps did.
  int overrun = 0;
  // The bar's own window procedure. ScriptProc passes each message on to it, and TearDown puts it
  // back.
  WNDPROC previous = nullptr;
  std::map<std::wstring, RECT> drawn;  // by the record's text ("" a separator): the item's last rectangle
};
// A window procedure gets no pointer to the test, so the running script is reached through this
// global. While it is null ScriptProc falls back to DefWindowProcW.
Script* g_script = nullptr;

// Stands in front of the bar's window procedure. The menu loop sends WM_ENTERIDLE to the menu's
// owner when its queue is empty, so each step runs with the menu open and its input is handled
// once the step returns.
LRESULT ScriptProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Script* s = g_script;
  if (message == WM_ENTERIDLE && s) {
    if (s->next < s->steps.size()) {
      // The step is copied and the index moved on before the call, so the step stays alive and is
      // not run twice, whatever it does to the script.
      auto step = s->steps[s->next++];
      step();
    } else if (++s->overrun < 10) {
      // The first nine extra waits each get an Escape, enough to leave nested menus.
      Press(VK_ESCAPE);
    } else {
      // On the tenth extra wait Escape has evidently not helped. The quit message ends the menu
      // loop, so a broken menu fails its test and does not hang the run.
      PostQuitMessage(77);
    }
  }
  // The bar handles the message first, and the record is read after that. A step above may already
  // have run for this same message.
  LRESULT result = CallWindowProcW(s ? s->previous : DefWindowProcW, hwnd, message, wParam, lParam);
  if (message == WM_DRAWITEM && s && lParam) {
    const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    // An item drawn again replaces its rectangle. Separators all have the empty text, so a menu
    // with several would keep only the one drawn last.
    if (const auto* r = reinterpret_cast<const CommandBarItemRecord*>(dis->itemData)) s->drawn[r->text] = dis->rcItem;
  }
  return result;
}

// Makes the deletion of a menu bar visible through a counter that lives in the test, which is how
// ownership is checked.
class CountedMenuBar : public CVrnMenuBar {
 public:
  explicit CountedMenuBar(int* deleted) : CVrnMenuBar(0), m_deleted(deleted) {}
  ~CountedMenuBar() override { ++*m_deleted; }

 private:
  int* m_deleted;
};

// Holds a bar on the fixture's frame together with the actions its menu items point to. A test
// builds the bar with MakeBar, hands Steps what to do while a menu is open, then starts the menu
// by a click or a key and looks at what the steps recorded.
class CommandBarTest : public BarsTest {
 protected:
  static void SetUpTestSuite() {
    BarsTest::SetUpTestSuite();
    // A function's static is initialised once per process, so the pictures are not added again
    // when the suite is set up a second time.
    static const bool added = (AddProgramResources(q7res::BarsTestPictures()), true);
    static_cast<void>(added);
  }
  void SetUp() override {
    BarsTest::SetUp();
    // The keyboard tests expect the focus to return to the frame, and a button becomes hot only
    // while the application is active, so both are set before each test.
    SetActiveWindow(m_frame.m_hWnd);
    SetFocus(m_frame.m_hWnd);
  }
  void TearDown() override {
    // The bar must have its own procedure back before g_script is cleared. Otherwise the messages
    // of its destruction would end in DefWindowProcW and never reach the bar.
    if (m_bar && m_bar->m_hWnd) SetWindowLongPtrW(m_bar->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_script.previous));
    g_script = nullptr;
    // The context is given a plain pointer to the bar, so it is cleared before the bar goes.
    GetAppContext()->SetCommandBar(nullptr);
    m_bar.reset();
    // The actions go after the bar, because the menu items the bar still owns were built on
    // pointers to them.
    m_actions.clear();
    BarsTest::TearDown();
  }
  CVrnAction* Action(int id, const std::wstring& text, int image = -1) {
    // Each action has its own allocation, so pointers handed to menu items stay valid when the
    // vector grows. An image of -1 means none.
    m_actions.push_back(std::make_unique<CVrnAction>(id, -1, image, false));
    CVrnAction* a = m_actions.back().get();
    a->SetText(text);
    a->SetEnabled(true);
    return a;
  }
  CVrnMenuItem* Item(int id, const std::wstring& text, int image = -1) {
    // The item only refers to its action, which stays with m_actions.
    return new CVrnMenuItem(Action(id, text, image), id);
  }
  CVrnPopupMenu* Popup(const std::wstring& text, int order) {
    auto* p = new CVrnPopupMenu(0);
    p->SetText(text);
    p->order = order;
    return p;
  }
  // File (Open, Save, a separator, a long Recent, Exit), Edit (disabled), View (Status, Bars with a submenu,
  // Sidebar).
  CVrnMenuBar* StandardMenu() {
    auto* bar = new CVrnMenuBar(0);
    CVrnPopupMenu* file = Popup(L"&File", 1);
    file->AddChild(Item(101, L"&Open\tCtrl+O", kRedSquare), true);
    file->AddChild(Item(102, L"&Save", kBlueSquare), true);
    // The separator takes a position of its own in the native menu: Open 0, Save 1, separator 2,
    // Recent 3, Exit 4. The tests index by these positions.
    CVrnMenuItem* recent = Item(103, m_longText);
    recent->separatorBefore = true;
    file->AddChild(recent, true);
    file->AddChild(Item(104, L"E&xit"), true);
    bar->AddChild(file, true);
    CVrnPopupMenu* edit = Popup(L"&Edit", 2);
    edit->AddChild(Item(201, L"&Undo"), true);
    bar->AddChild(edit, true);
    CVrnPopupMenu* view = Popup(L"&View", 3);
    view->AddChild(Item(302, L"&Status"), true);
    CVrnPopupMenu* bars = Popup(L"&Bars", 100);
    bars->AddChild(Item(311, L"&Main"), true);
    view->AddChild(bars, true);
    // Shares the mnemonic S with Status on purpose. The keyboard test needs a letter that is not
    // unique, while the X of Exit is unique within File.
    view->AddChild(Item(303, L"&Sidebar", kRedSquare), true);
    bar->AddChild(view, true);
    return bar;
  }
  // Creates the bar, gives it the menu and only then puts ScriptProc in front, so the bar is
  // created and filled through its own procedure. Without a menu the bar stays empty.
  CVrnCommandBar* MakeBar(CVrnMenuBar* menu, int width = 300) {
    m_bar = std::make_unique<CVrnCommandBar>();
    EXPECT_NE(m_bar->Create(m_frame.m_hWnd), nullptr);
    ::MoveWindow(m_bar->m_hWnd, 0, 0, width, 24, TRUE);
    if (menu) m_bar->SetMenuBar(menu);
    // Edit's popup disabled: its button too.
    if (menu) {
      EnableMenuItem(menu->GetHandle(), 1, MF_BYPOSITION | MF_GRAYED);
      // The same handle is set again so that the buttons are built anew from the grayed state.
      m_bar->GetControl()->SetMenu(menu->GetHandle());
    }
    m_script.previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_bar->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ScriptProc)));
    // Set only once the previous procedure is known, since ScriptProc calls that through the
    // script.
    g_script = &m_script;
    return m_bar.get();
  }
  // Starts a new script for the next menu. The rectangles in drawn are kept, so those of an
  // earlier menu are still found there.
  void Steps(std::vector<std::function<void()>> steps) {
    m_script.steps = std::move(steps);
    m_script.next = 0;
    m_script.overrun = 0;
  }
  Impl* Control() { return m_bar->GetControl(); }
  // The button's rectangle in screen coordinates, as injected mouse input needs them. The mapping
  // treats the RECT as two points, its corners.
  RECT ButtonRect(int index) {
    RECT r{};
    Control()->GetItemRect(index, &r);
    ::MapWindowPoints(m_bar->m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  POINT ButtonCenter(int index) {
    RECT r = ButtonRect(index);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  HMENU SubOf(int index) { return GetSubMenu(m_bar->GetMenuBar()->GetHandle(), index); }
  // Looks for traces of the bar's drawing in the menu and, through recursion, in its submenus.
  // Item data without the owner-draw flag counts too, as it would be a record left behind.
  static bool AnyOwnerDraw(HMENU menu) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_SUBMENU;
      GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
      if ((info.fType & MFT_OWNERDRAW) || info.dwItemData) return true;
      if (info.hSubMenu && AnyOwnerDraw(info.hSubMenu)) return true;
    }
    return false;
  }
  static std::wstring Text(HMENU menu, int position) {
    // Room for m_longText, whose 8 characters of "&Recent " and 142 of x make 150.
    wchar_t text[400] = {};
    GetMenuStringW(menu, static_cast<UINT>(position), text, 400, MF_BYPOSITION);
    return text;
  }

  const std::wstring m_longText = L"&Recent " + std::wstring(142, L'x');
  // Declared before the bar, so that even without TearDown the bar would be destroyed first and
  // the actions after it.
  std::vector<std::unique_ptr<CVrnAction>> m_actions;
  std::unique_ptr<CVrnCommandBar> m_bar;
  Script m_script;
};

TEST_F(CommandBarTest, ButtonsFollowTheMenuBarAndImagesTheirCommandIds) {
  CVrnCommandBar* bar = MakeBar(StandardMenu());
  Impl* c = Control();
  ASSERT_EQ(c->GetButtonCount(), 3);
  EXPECT_EQ(GetClassNameW(bar->m_hWnd, std::vector<wchar_t>(32).data(), 32) > 0, true);
  EXPECT_EQ(GetDlgCtrlID(bar->m_hWnd), 0xEB00);
  const wchar_t* texts[] = {L"&File", L"&Edit", L"&View"};
  for (int i = 0; i < 3; ++i) {
    wchar_t text[32] = {};
    // Both messages take a command id and not a position, so this also checks that the buttons'
    // ids are their indexes 0 to 2.
    c->SendMessage(TB_GETBUTTONTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::wstring(text), texts[i]);
    const auto state = c->SendMessage(TB_GETSTATE, static_cast<WPARAM>(i));
    // Only Edit, at index 1, was grayed in MakeBar.
    EXPECT_EQ((state & TBSTATE_ENABLED) != 0, i != 1) << i;
  }
  bar->ResetMeasure();
  SIZE measured{};
  bar->GetMeasuredSize(&measured);
  EXPECT_GE(measured.cx, GetSystemMetrics(SM_CYMENU));
  EXPECT_GE(measured.cy, GetSystemMetrics(SM_CYMENU));
  RECT first{};
  c->GetItemRect(0, &first);
  EXPECT_GE(measured.cx, 3 * (first.right - first.left));

  // Images by command id: Open, Save and Sidebar have one each, the others none.
  EXPECT_EQ(c->GetCommandIds(), (std::vector<std::uint16_t>{101, 102, 303}));
  // The image list and the id list run in parallel, one image for each id, so both are checked
  // after a change.
  EXPECT_EQ(ImageList_GetImageCount(c->GetImageList()), 3);
  // A replaced image goes to the end; an action that loses its image loses its entry.
  bar->UpdateActionImage(m_actions[0].get());
  EXPECT_EQ(c->GetCommandIds(), (std::vector<std::uint16_t>{102, 303, 101}));
  m_actions[1]->SetImageId(-1);
  bar->UpdateActionImage(m_actions[1].get());
  EXPECT_EQ(c->GetCommandIds(), (std::vector<std::uint16_t>{303, 101}));
  EXPECT_EQ(ImageList_GetImageCount(c->GetImageList()), 2);
  // An id that has no image is reported as not removed.
  EXPECT_FALSE(c->RemoveImage(555));
  EXPECT_FALSE(c->SetImageSize(20, 20)) << "a list with images keeps its size";
  // A bitmap of another size is refused.
  HBITMAP big = CreateBitmap(20, 20, 1, 32, nullptr);
  EXPECT_FALSE(c->AddImage(big, 900));
  // The refused bitmap still belongs to the caller.
  DeleteObject(big);
  // A value that is no menu handle is refused, and the buttons of the menu set before stay.
  EXPECT_FALSE(c->SetMenu(reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(0x4242))));
  EXPECT_EQ(c->GetButtonCount(), 3);

  // Held updates: SetDrawFlags(1) releases the hold without a rebuild.
  bar->BeginUpdate();
  EXPECT_EQ(bar->GetDrawFlags(), kCommandBarUpdatesHeld);
  // The flags are replaced as a whole and not added to, which is why the held bit disappears here.
  bar->SetDrawFlags(kCommandBarClassicHighlight);
  EXPECT_EQ(bar->GetDrawFlags(), kCommandBarClassicHighlight);
  EXPECT_EQ(c->GetButtonCount(), 3);

  // Null keeps the menu bar; a new one replaces and deletes the old.
  CVrnMenuBar* kept = bar->GetMenuBar();
  bar->SetMenuBar(nullptr);
  EXPECT_EQ(bar->GetMenuBar(), kept);
  // Both counted bars share this counter. The first replaces the standard menu, which is not
  // counted; the second deletes the first, giving 1; destroying the command bar deletes the
  // second, giving 2.
  int deleted = 0;
  bar->SetMenuBar(new CountedMenuBar(&deleted));
  EXPECT_EQ(c->GetButtonCount(), 0) << "an empty menu bar gives no buttons";
  bar->ResetMeasure();
  bar->GetMeasuredSize(&measured);
  // With no buttons the width falls to the minimum that was only a lower bound above.
  EXPECT_EQ(measured.cx, GetSystemMetrics(SM_CYMENU));
  bar->SetMenuBar(new CountedMenuBar(&deleted));
  EXPECT_EQ(deleted, 1) << "the bar owns the menu bar it was given";
  // ScriptProc is still in front and its script still set, so the bar gets its destruction
  // messages. TearDown then finds no bar and skips the restoring.
  m_bar.reset();
  EXPECT_EQ(deleted, 2);
}

TEST_F(CommandBarTest, AClickDropsFileDownUnderItsButtonDrawnByTheBarThenRestored) {
  MakeBar(StandardMenu());
  HMENU file = SubOf(0);
  // Taken before the click, so the popup's corner can be compared after the menu has closed.
  RECT button = ButtonRect(0);
  RECT popup{};
  bool records = false;
  std::size_t windows = 0;
  std::vector<std::wstring> recordTexts;
  // The records exist only while the menu is open, so this step is the one place to look at them.
  // It notes the window and the records, then closes the menu.
  Steps({[&] {
    windows = Control()->GetMenuWindows().size();
    if (windows) GetWindowRect(Control()->GetMenuWindows().back(), &popup);
    records = true;
    for (int i = 0; i < GetMenuItemCount(file); ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_DATA;
      GetMenuItemInfoW(file, static_cast<UINT>(i), TRUE, &info);
      auto* r = reinterpret_cast<CommandBarItemRecord*>(info.dwItemData);
      // One item without the flag, the record or the right magic turns the result false for good.
      records = records && (info.fType & MFT_OWNERDRAW) && r && r->magic == kCommandBarItemMagic;
      // The text is copied because the record is gone when the expectations below run.
      if (r) recordTexts.push_back(r->text);
    }
    Press(VK_ESCAPE);
  }});
  t::Click(ButtonCenter(0));
  // The click returns after the menu loop has ended, so the step's results are complete here.
  EXPECT_EQ(m_script.next, 1u) << "the menu opened once";
  EXPECT_EQ(windows, 1u);
  EXPECT_EQ(popup.left, button.left);
  EXPECT_EQ(popup.top, button.bottom);
  EXPECT_TRUE(records);
  // Four items and the separator, which has a record too. That puts Recent at index 3.
  ASSERT_EQ(recordTexts.size(), 5u);
  EXPECT_EQ(recordTexts[0], L"&Open\tCtrl+O");
  EXPECT_EQ(recordTexts[3], m_longText);
  // Closing must undo both the owner-draw flag and the item data, in submenus as well.
  EXPECT_FALSE(AnyOwnerDraw(m_bar->GetMenuBar()->GetHandle()));
  EXPECT_EQ(Text(file, 3), m_longText) << "a long item keeps its whole text";
  EXPECT_FALSE(m_bar->IsMenuActive());
  EXPECT_TRUE(Control()->GetMenuWindows().empty());
}

TEST_F(CommandBarTest, ArrowsAndTheMouseMoveBetweenMenus) {
  MakeBar(StandardMenu());
  std::vector<HMENU> opened;
  std::vector<int> firstSelected;
  // Each opening's menu as the bar's popup button tells, and what the system selected in it.
  auto note = [&] {
    opened.push_back(SubOf(Control()->GetPopupButton()));
  };
  // Right from File skips the disabled Edit for View; from View it wraps to File.
  Steps({[&] { note(); Press(VK_RIGHT); }, [&] { note(); Press(VK_RIGHT); }, [&] { note(); Press(VK_ESCAPE); },
         [&] { Press(VK_ESCAPE); }});
  t::Click(ButtonCenter(0));
  t::Pump();
  ASSERT_GE(opened.size(), 3u);
  EXPECT_EQ(opened[0], SubOf(0));
  EXPECT_EQ(opened[1], SubOf(2));
  EXPECT_EQ(opened[2], SubOf(0));

  // On View's submenu item Right opens the submenu; Left closes only it.
  opened.clear();
  std::vector<std::size_t> levels;
  // The steps in turn: Right goes from File to View; one window is open and Down goes to Bars;
  // Right opens the submenu; two windows are open and Left closes one; one window is left and it
  // is still View's. Hence the levels 1, 2, 1.
  Steps({[&] { Press(VK_RIGHT); },
         [&] {
           note();
           levels.push_back(Control()->GetMenuWindows().size());
           Press(VK_DOWN);  // Bars, the submenu
         },
         [&] { Press(VK_RIGHT); },
         [&] {
           levels.push_back(Control()->GetMenuWindows().size());
           Press(VK_LEFT);
         },
         [&] {
           levels.push_back(Control()->GetMenuWindows().size());
           note();
           Press(VK_ESCAPE);
         },
         [&] { Press(VK_ESCAPE); }});
  t::Click(ButtonCenter(0));
  t::Pump();
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels, (std::vector<std::size_t>{1, 2, 1}));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], SubOf(2));
  EXPECT_EQ(opened[1], SubOf(2)) << "Left closed the submenu, not View";

  // The mouse: within File nothing happens, over View the menus switch.
  opened.clear();
  // The first move stays inside File's own button, so the second step must still find File. The
  // move to View's button, with no click, must switch the menus by the third step.
  Steps({[&] {
           note();
           RECT b = ButtonRect(0);
           plat::ui::input::MouseMove(POINT{b.left + 3, b.top + 3});
         },
         [&] {
           note();
           plat::ui::input::MouseMove(ButtonCenter(2));
         },
         [&] {
           note();
           Press(VK_ESCAPE);
         },
         [&] { Press(VK_ESCAPE); }});
  t::Click(ButtonCenter(0));
  t::Pump();
  ASSERT_GE(opened.size(), 3u);
  EXPECT_EQ(opened[0], SubOf(0));
  EXPECT_EQ(opened[1], SubOf(0));
  EXPECT_EQ(opened[2], SubOf(2));
}

TEST_F(CommandBarTest, ClickingTheOpenMenusButtonClosesItForGood) {
  MakeBar(StandardMenu());
  // Raw input, since the menu loop itself has to see the press. The release matters as much as the
  // press: neither may drop the menu down again.
  Steps({[&] {
    plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, ButtonCenter(0));
    plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, ButtonCenter(0));
  }});
  t::Click(ButtonCenter(0));
  t::Pump();
  EXPECT_EQ(m_script.next, 1u);
  // A menu opened a second time would wait for input with no steps left and so raise the overrun.
  EXPECT_EQ(m_script.overrun, 0) << "no second opening";
  EXPECT_FALSE(m_bar->IsMenuActive());
}

TEST_F(CommandBarTest, AltF10AndMnemonicsReachTheBar) {
  MakeBar(StandardMenu());
  HWND frame = m_frame.m_hWnd;
  HWND bar = m_bar->m_hWnd;
  BOOL off = FALSE;
  // This setting passes its value in the pointer argument itself and not through an address. Off
  // means that underlines stay hidden until the keyboard is used.
  SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(off)), 0);
  t::Pump();
  ASSERT_TRUE(Control()->KeyboardCuesUsed());
  EXPECT_FALSE(Control()->KeyboardCuesShown());

  // Alt alone: the bar takes the focus with underlines; Alt again gives it back.
  t::Key(VK_MENU);
  EXPECT_EQ(GetFocus(), bar);
  EXPECT_TRUE(Control()->KeyboardCuesShown());
  t::Key(VK_MENU);
  EXPECT_EQ(GetFocus(), frame);
  EXPECT_FALSE(Control()->KeyboardCuesShown());
  // Escape gives it back too.
  t::Key(VK_F10);
  EXPECT_EQ(GetFocus(), bar);
  t::Key(VK_ESCAPE);
  EXPECT_EQ(GetFocus(), frame);
  // Shift+F10 does not focus the bar.
  t::Key(VK_F10, {VK_SHIFT});
  EXPECT_EQ(GetFocus(), frame);
  // Alt+Space goes on to the frame's system menu: the bar neither takes it nor the focus.
  {
    t::MessageSpy spy;
    t::Key(VK_SPACE, {VK_MENU});
    // The system uses the low four bits of a WM_SYSCOMMAND's wParam for itself, hence the mask.
    // For SC_KEYMENU the lParam holds the character, here the space.
    bool systemMenu = false;
    for (const auto& m : spy.Of(frame, {WM_SYSCOMMAND}))
      systemMenu = systemMenu || ((m.wParam & 0xFFF0) == SC_KEYMENU && m.lParam == L' ');
    EXPECT_TRUE(systemMenu);
    EXPECT_EQ(GetFocus(), frame);
  }

  // Alt+F opens File.
  std::vector<HMENU> opened;
  Steps({[&] {
    opened.push_back(SubOf(Control()->GetPopupButton()));
    Press(VK_ESCAPE);
  }, [] { Press(VK_ESCAPE); }});
  t::Key('F', {VK_MENU});
  t::Pump();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], SubOf(0));
  // Puts the focus back by hand, so the next part starts from the frame whatever closing the menu
  // left behind.
  SetFocus(frame);

  // A mnemonic two items of View share (Status, Sidebar) selects the first only: Enter then runs it.
  t::MessageSpy spy;
  // A value the count would not reach, so a second step that never ran fails the test.
  std::size_t commandsAfterS = 99;
  // S must only select. The count is taken at the next wait, before Enter, and has to be 0; Enter
  // then sends the one command, 302 of Status.
  Steps({[] { Press('S'); }, [&] {
           commandsAfterS = spy.Of(frame, {WM_COMMAND}).size();
           Press(VK_RETURN);
         }});
  t::Key('V', {VK_MENU});
  t::Pump();
  EXPECT_EQ(commandsAfterS, 0u);
  auto commands = spy.Of(frame, {WM_COMMAND});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(LOWORD(commands[0].wParam), 302);
  // Drops the command from Status, so only what X sends is looked at below.
  spy.Clear();
  SetFocus(frame);
  Steps({[] { Press('X'); }});
  t::Key('F', {VK_MENU});
  t::Pump();
  commands = spy.Of(frame, {WM_COMMAND});
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(LOWORD(commands.back().wParam), 104) << "the unique X runs Exit";
  // The setting outlives this test, so it is switched back on for the tests that follow.
  SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(TRUE)), 0);
}

TEST_F(CommandBarTest, PopupMenusThroughTheBarReturnTheCommandWithTheActionsImages) {
  MakeBar(StandardMenu());
  // TrackPopup below is not handed a bar; the application context is where this one is made known.
  GetAppContext()->SetCommandBar(m_bar.get());
  CVrnPopupMenu context(0);
  context.AddChild(Item(501, L"&Red", kRedSquare), true);
  context.AddChild(Item(502, L"&Plain"), true);
  // Neither an index nor the -1 of an item without an image, so it shows that no record was found.
  int imageOfRed = -2;
  // Reads the first item's record while the menu is open. Down then selects Red and Return picks
  // it, which makes the call return 501.
  Steps({[&] {
           MENUITEMINFOW info{};
           info.cbSize = sizeof info;
           info.fMask = MIIM_DATA;
           GetMenuItemInfoW(context.GetHandle(), 0, TRUE, &info);
           if (auto* r = reinterpret_cast<CommandBarItemRecord*>(info.dwItemData)) imageOfRed = r->image;
           Press(VK_DOWN);
         },
         [] { Press(VK_RETURN); }});
  EXPECT_EQ(context.TrackPopup(m_frame.m_hWnd, POINT{150, 150}, false, false), 501);
  EXPECT_EQ(imageOfRed, Control()->ImageIndexOf(501));
  EXPECT_GE(imageOfRed, 0);
  EXPECT_FALSE(AnyOwnerDraw(context.GetHandle()));

  CBRPOPUPMENU request{sizeof(CBRPOPUPMENU), context.GetHandle(), TPM_RETURNCMD, 150, 150, nullptr};
  // The first Down reaches Red and the second Plain, so Return gives 502.
  Steps({[] { Press(VK_DOWN); }, [] { Press(VK_DOWN); }, [] { Press(VK_RETURN); }});
  // Sent to the frame and not to the bar: the bar has to answer for the window it was created on.
  EXPECT_EQ(SendMessageW(m_frame.m_hWnd, CBRM_TRACKPOPUPMENU, 0, reinterpret_cast<LPARAM>(&request)), 502);
  // A size that does not match the structure is refused with 0, as is the null request after it.
  request.cbSize = 4;
  EXPECT_EQ(SendMessageW(m_frame.m_hWnd, CBRM_TRACKPOPUPMENU, 0, reinterpret_cast<LPARAM>(&request)), 0);
  EXPECT_EQ(SendMessageW(m_bar->m_hWnd, CBRM_TRACKPOPUPMENU, 0, 0), 0);
  EXPECT_EQ(SendMessageW(m_frame.m_hWnd, CBRM_GETCMDBAR, 0, 0), reinterpret_cast<LRESULT>(m_bar->m_hWnd));
  EXPECT_EQ(SendMessageW(m_frame.m_hWnd, CBRM_GETMENU, 0, 0),
            reinterpret_cast<LRESULT>(m_bar->GetMenuBar()->GetHandle()));
}

TEST_F(CommandBarTest, ProbesOfAnOpenMenuShowTheBarsDrawing) {
  MakeBar(StandardMenu());
  CVrnPopupMenu menu(0);
  menu.AddChild(Item(602, L"&Red\tCtrl+R", kRedSquare), true);
  CVrnMenuItem* checked = Item(603, L"&Checked", kBlueSquare);
  // With the title put in front below, the menu runs: title, Red, separator, Checked, Gone.
  checked->separatorBefore = true;
  checked->SetCheckable(true);
  checked->SetChecked(true);
  menu.AddChild(checked, true);
  CVrnMenuItem* gone = Item(604, L"&Gone", kRedSquare);
  gone->GetAction()->SetEnabled(false);
  menu.AddChild(gone, true);
  // This popup is not part of the bar's menu, so its images have to be given to the bar
  // separately.
  m_bar->UpdateImages(&menu);
  menu.Create();
  // A title item of a native menu (the framework's own items turn the mark into the default state).
  InsertMenuW(menu.GetHandle(), 0, MF_BYPOSITION | MF_STRING, 601, L"@Title");
  // The expected colours are worked out from the system colours, so the probes follow the colours
  // that are set.
  const COLORREF menuFill = GetSysColor(COLOR_MENU);
  const COLORREF hotFill = AdjustColor(GetSysColor(COLOR_HIGHLIGHT), 72, 0);
  const COLORREF red = RGB(200, 30, 30), blue = RGB(20, 60, 200);
  struct Probe {
    const char* what;
    std::wstring item;
    int x, y;  // from the item's left and top (negative: from its right and bottom)
    COLORREF expected;
  };
  constexpr int kMiddle = 1000;  // the item's middle row
  std::vector<std::string> failures;
  // Compares pixels of the innermost open popup with the list, using the rectangles ScriptProc
  // noted while the items were drawn. Mismatches are collected as text and reported after the menu
  // has closed; an item never drawn is reported with the names of those that were.
  auto check = [&](const std::vector<Probe>& list) {
    HWND popup = Control()->GetMenuWindows().empty() ? nullptr : Control()->GetMenuWindows().back();
    for (const Probe& p : list) {
      auto it = m_script.drawn.find(p.item);
      if (it == m_script.drawn.end()) {
        std::string keys;
        for (const auto& [k, v] : m_script.drawn) keys += std::string(k.begin(), k.end()) + "|";
        failures.push_back(std::string(p.what) + ": not drawn, only " + keys);
        continue;
      }
      const RECT& r = it->second;
      // A negative offset counts back from the far edge: x of -1 is the item's last column, as the
      // right edge itself lies outside.
      POINT at{p.x >= 0 ? r.left + p.x : r.right + p.x,
               p.y == kMiddle ? (r.top + r.bottom) / 2 : p.y >= 0 ? r.top + p.y : r.bottom + p.y};
      const COLORREF seen = t::Pixel(popup, at);
      if (seen != p.expected)
        failures.push_back(std::string(p.what) + ": " + std::to_string(seen) + " not " + std::to_string(p.expected));
    }
  };
  const int iw = Control()->GetImageSize().cx, bw = Control()->GetButtonSize().cx;
  Steps({[&] { Press(VK_DOWN); },  // the title: never highlighted
         [&] {
           // The title is current after the first Down but must look like plain menu. Images at
           // rest start at (3, 4) in the item, and the coloured square starts 4 pixels into the
           // image, hence the sums. The separator's line must be there at iw + 14 and not yet at
           // iw + 12.
           check({{"title unhighlighted", L"@Title", 2, 2, menuFill},
                  {"separator line", L"", iw + 14, kMiddle, AdjustColor(GetSysColor(COLOR_BTNFACE), -18, 0)},
                  {"separator starts there", L"", iw + 12, kMiddle, menuFill},
                  {"checked box frame", L"&Checked", 1, 1, GetSysColor(COLOR_HIGHLIGHT)},
                  {"checked box fill", L"&Checked", 2, 2, AdjustColor(GetSysColor(COLOR_HIGHLIGHT), 70, -57)},
                  {"checked image in place", L"&Checked", 3 + 4, 4 + 4, blue},
                  {"disabled: only the shadow", L"&Gone", 3 + 4, 4 + 4,
                   AdjustColor(GetSysColor(COLOR_BTNSHADOW), 28, 0)}});
           Press(VK_DOWN);
         },
         [&] {
           // The hot item's image is raised to (2, 3) and its shadow lies at (4, 5), two pixels
           // right and down. Column 4 + 11 = 15 is column 13 of the raised image, past its square,
           // so only the shadow shows there. Pixel 3 of the raised image lies just before the
           // square and must show the hot fill.
           check({{"hot fill", L"&Red\tCtrl+R", bw + 2, 2, hotFill},
                  {"hot frame", L"&Red\tCtrl+R", 0, 0, GetSysColor(COLOR_HIGHLIGHT)},
                  {"raised image", L"&Red\tCtrl+R", 2 + 4, 3 + 4, red},
                  {"its shadow below right", L"&Red\tCtrl+R", 4 + 11, 5 + 11,
                   AdjustColor(GetSysColor(COLOR_HIGHLIGHT), 50, -66)},
                  {"neither above left", L"&Red\tCtrl+R", 2 + 3, 3 + 3, hotFill}});
           // The shortcut ends 12 pixels left of the right edge: text pixels up to there, none after.
           const RECT r = m_script.drawn[L"&Red\tCtrl+R"];
           int rightmost = -1;
           for (int x = r.left; x < r.right; ++x)
             for (int y = r.top + 1; y < r.bottom - 1; ++y)
               if (t::Pixel(Control()->GetMenuWindows().back(), POINT{x, y}) == GetSysColor(COLOR_MENUTEXT)) rightmost = x;
           // With a right edge of 200 the last text column may be 184 to 187: nothing from 188 on,
           // and a few pixels of slack for the blank side of a glyph.
           if (rightmost < r.right - 16 || rightmost >= r.right - 12)
             failures.push_back("shortcut's right edge at " + std::to_string(r.right - rightmost) + " from the right");
           Press(VK_ESCAPE);
         }});
  // The steps end with Escape, so no command is chosen and the call gives 0.
  EXPECT_EQ(m_bar->TrackPopupMenu(menu.GetHandle(), TPM_RETURNCMD, 120, 150, nullptr), 0);
  // Shows that both checks were reached, as an empty failure list alone would not.
  EXPECT_EQ(m_script.next, 3u);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST_F(CommandBarTest, InANarrowBandTheArrowsAndAltSlashGoToTheChevron) {
  CVrnReBar rebar;
  ASSERT_NE(rebar.Create(m_frame.m_hWnd), nullptr);
  ::MoveWindow(rebar.m_hWnd, 0, 0, 300, 26, TRUE);
  IVrnReBarBand* band = rebar.GetBand("mainmenu");
  // MakeBar is not used because the bar has to be a child of the rebar. No script runs here, so
  // the bar keeps its own window procedure.
  m_bar = std::make_unique<CVrnCommandBar>();
  ASSERT_NE(m_bar->Create(rebar.m_hWnd), nullptr);
  m_bar->SetMenuBar(StandardMenu());
  EnableMenuItem(m_bar->GetMenuBar()->GetHandle(), 1, MF_BYPOSITION | MF_GRAYED);
  Control()->SetMenu(m_bar->GetMenuBar()->GetHandle());
  band->SetChild(m_bar.get());
  // Measured while the band is still wide enough; the narrower width is worked out from it.
  RECT view = ButtonRect(2);
  // Narrower than the buttons: View is cut off and the band shows its chevron.
  ::MoveWindow(rebar.m_hWnd, 0, 0, view.left - 100 + 20, 26, TRUE);
  rebar.ArrangeBands();
  RECT client{};
  ::GetClientRect(m_bar->m_hWnd, &client);
  RECT cut{};
  Control()->GetItemRect(2, &cut);
  // The expectations below hold only when View is really cut off.
  ASSERT_GT(cut.right, client.right) << "View is not cut off";
  // The result -2 stands for the chevron. Going right skips Edit as disabled and View as cut off;
  // going left from File wraps round to the same place.
  EXPECT_EQ(Control()->NextButton(0), -2) << "past the disabled Edit lies the chevron";
  EXPECT_EQ(Control()->PreviousButton(0), -2);

  t::MessageSpy spy;
  t::Key(VK_OEM_2, {VK_MENU});  // Alt and "/"
  auto pushes = spy.Of(rebar.m_hWnd, {RB_PUSHCHEVRON});
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].wParam, static_cast<WPARAM>(band->GetIndex()));
  // The band is made to let go of the bar before the bar is deleted. The bar also has to go before
  // the rebar, which is its parent window and is destroyed at the end of this test.
  band->SetChild(nullptr);
  m_bar.reset();
}

TEST_F(CommandBarTest, AButtonThatMapsToNoMnemonicBeepsAndAnInactiveAppGetsNoHotButton) {
  MakeBar(StandardMenu());
  // The counter runs on across tests, so only the difference is compared.
  const std::size_t beeps = plat::ui::input::BeepCount();
  t::Key(VK_F10);
  ASSERT_EQ(GetFocus(), m_bar->m_hWnd);
  t::Key('Q');  // WM_CHAR of a letter no button has
  EXPECT_EQ(plat::ui::input::BeepCount(), beeps + 1);
  t::Key(VK_OEM_2);  // "/" is quiet
  EXPECT_EQ(plat::ui::input::BeepCount(), beeps + 1);
  t::Key(VK_ESCAPE);

  // Another application's window active: the mouse makes no button hot.
  SetActiveWindow(nullptr);
  t::MoveMouse(ButtonCenter(0));
  EXPECT_EQ(Control()->GetHotItem(), -1);
  SetActiveWindow(m_frame.m_hWnd);
  t::MoveMouse(ButtonCenter(2));
  EXPECT_EQ(Control()->GetHotItem(), 2);
}

TEST_F(CommandBarTest, OpeningAndClosingMenusGivesBackEveryObject) {
  MakeBar(StandardMenu());
  using plat::gdi::Kind;
  const Kind kinds[] = {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Region, Kind::Icon};
  // Live counts of each GDI kind, then image lists, then menus. Comparing whole vectors catches a
  // leak in any one of them.
  auto counts = [&] {
    std::vector<std::size_t> out;
    for (Kind k : kinds) out.push_back(plat::gdi::LiveCount(k));
    out.push_back(plat::gdi::ImageListLiveCount());
    out.push_back(plat::ui::MenuLiveCount());
    return out;
  };
  // One round first: what stays for good (cached fonts, the shared check mark) is made then.
  auto round = [&] {
    // Each round goes from File to View by Right before closing, so the switch between menus is
    // covered as well as opening and closing.
    Steps({[] { Press(VK_DOWN); }, [] { Press(VK_RIGHT); }, [] { Press(VK_DOWN); }, [] { Press(VK_ESCAPE); },
           [] { Press(VK_ESCAPE); }});
    t::Click(ButtonCenter(0));
    t::Pump();
  };
  round();
  const std::vector<std::size_t> before = counts();
  // With a hundred rounds, even one object lost per round shows as a difference of 100.
  for (int i = 0; i < 100; ++i) round();
  EXPECT_EQ(counts(), before);
  EXPECT_FALSE(AnyOwnerDraw(m_bar->GetMenuBar()->GetHandle()));
}

TEST_F(CommandBarTest, TheHookTableEmptiesWhenEveryBarIsGone) {
  // The counts below are absolute, so bars of earlier tests must have left nothing in the table.
  ASSERT_EQ(commandbar::test::HookedThreadCount(), 0);
  {
    std::vector<std::unique_ptr<CVrnCommandBar>> bars;
    for (int i = 0; i < 3; ++i) {
      bars.push_back(std::make_unique<CVrnCommandBar>());
      ASSERT_NE(bars.back()->Create(m_frame.m_hWnd), nullptr);
    }
    // Bars on one thread share its entry: three bars make one hooked thread with three uses.
    EXPECT_EQ(commandbar::test::HookedThreadCount(), 1);
    EXPECT_EQ(commandbar::test::HookUseCount(), 3);
    {
      // A bar on a second thread must get an entry of its own, which makes two, and that entry
      // must go with the bar while the first thread's stays.
      q7test::WindowThread other;
      other.Run([] {
        CVrnCommandBar bar;
        HWND top = CreateWindowExW(0, L"BarsTestFrame", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                   nullptr);
        EXPECT_NE(bar.Create(top), nullptr);
        EXPECT_EQ(commandbar::test::HookedThreadCount(), 2);
        // A window can be destroyed only by the thread that created it, so both are destroyed
        // here, the bar before its parent.
        DestroyWindow(bar.m_hWnd);
        DestroyWindow(top);
      });
    }
    EXPECT_EQ(commandbar::test::HookedThreadCount(), 1);
  }
  // The three bars went with the vector at the end of the block, so the last use and the thread's
  // entry are gone.
  EXPECT_EQ(commandbar::test::HookedThreadCount(), 0);
  EXPECT_EQ(commandbar::test::HookUseCount(), 0);
}

}  // namespace
