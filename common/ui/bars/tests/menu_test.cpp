// Framework menus over native menus: order, separators, texts that follow
// their actions, merging, the command-id pool and commands from a tracked popup.
#include "common/ui/bars/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "platform/ui/ui_test.h"

namespace {

// The native menu's entries: "-" for a separator, else the text.
std::vector<std::wstring> Native(HMENU menu) {
  std::vector<std::wstring> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STRING;
    // Cleared on each pass, so an entry that yields no string reads as empty and not as the text
    // before it. cch counts the terminator too, so a text of more than 63 characters would come
    // back cut.
    wchar_t text[64] = {};
    info.dwTypeData = text;
    info.cch = 64;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    out.push_back((info.fType & MFT_SEPARATOR) ? L"-" : text);
  }
  return out;
}

// Looks the entry up by command id (FALSE), where Native goes by position (TRUE), so separators do
// not shift it. An id the menu does not hold gives 0, from the cleared structure.
UINT StateOf(HMENU menu, UINT id) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE;
  GetMenuItemInfoW(menu, id, FALSE, &info);
  return info.fState;
}

// Counts an event's firings and checks the popup or item its arguments name.
struct EventCounter {
  // The values each firing must carry; a null left here means the event has to carry null too.
  CVrnPopupMenu* popup = nullptr;
  CVrnMenuItem* item = nullptr;
  int count = 0;
  void On(CMenuEventArgs* args) {
    ++count;
    EXPECT_EQ(args->popup, popup);
    EXPECT_EQ(args->item, item);
  }
  void Listen(CMenuEvent& event) {
    // The handler calls back through this object's address, so a counter has to be alive whenever
    // its event fires.
    event.Add(new vrn::CEventHandlerImplT<EventCounter, CMenuEventArgs>(this, &EventCounter::On));
  }
};

// Action and item share one id, so a test can reach either from the number: ActionList_Find for
// the action, FindChildItem for the item. The item is on the heap; once RemoveChild has taken it
// out of a popup, the tests delete it themselves.
CVrnMenuItem* Item(CActionList& list, int id, const wchar_t* text, int order = 100) {
  CVrnAction* a = NewAction(&list, id, -1, false);
  a->SetText(text);
  auto* item = new CVrnMenuItem(a, id);
  item->order = order;
  return item;
}

TEST(CommandIdPool, ReusesReleasedIdsAndIgnoresBadReleases) {
  const int a = AllocateCommandId();
  const int b = AllocateCommandId();
  EXPECT_GE(a, 25000);
  EXPECT_EQ(b, a + 1);
  ReleaseCommandId(b);
  EXPECT_EQ(AllocateCommandId(), b);
  ReleaseCommandId(a);  // while b is held
  // The freed lower id is handed out again although b, above it, is still held.
  EXPECT_EQ(AllocateCommandId(), a);
  ReleaseCommandId(a);
  ReleaseCommandId(a);      // a double release
  ReleaseCommandId(b + 50);  // never handed out
  ReleaseCommandId(100);
  // With a at 25000 and b at 25001, the next two ids must be 25000 and 25002. Had the second
  // release of a been recorded, 25000 would come out twice; had b + 50 or 100 been taken in, one
  // of them could turn up here.
  EXPECT_EQ(AllocateCommandId(), a);
  EXPECT_EQ(AllocateCommandId(), b + 1) << "one id went to one holder only";
  ReleaseCommandId(b + 1);
  ReleaseCommandId(b);
  ReleaseCommandId(a);
  // An item without action or id takes a pooled id and gives it back.
  int pooled = 0;
  {
    CVrnMenuItem item(nullptr, 0);
    pooled = item.GetId();
    EXPECT_GE(pooled, 25000);
  }
  // Getting the same number back shows that the item's destructor released it.
  EXPECT_EQ(AllocateCommandId(), pooled);
  ReleaseCommandId(pooled);
}

TEST(FrameworkMenus, OrderSeparatorsAndTexts) {
  CActionList list;
  CVrnPopupMenu popup(0);
  // Only the part before the line break becomes the menu text. The accelerator set below is
  // appended after a tab, so the entry reads Open, tab, Ctrl+O.
  CVrnMenuItem* open = Item(list, 101, L"Open\nOpen a file", 10);
  ActionList_Find(&list, 101)->SetAccelKey('o');
  ActionList_Find(&list, 101)->SetAccelModifiers(0x08);
  popup.AddChild(open, true);
  popup.AddChild(Item(list, 102, L"Save", 20), true);
  popup.AddChild(Item(list, 103, L"Save as", 20), true);  // same order: after Save
  popup.AddChild(Item(list, 104, L"Close", 30), true);
  popup.Create();
  HMENU h = popup.GetHandle();
  EXPECT_EQ(Native(h), (std::vector<std::wstring>{L"Open\tCtrl+O", L"Save", L"Save as", L"Close"}));

  // Each row sets four flags and gives the entries expected. Flags at the outer edges make no
  // separator, and Save's "after" with Save as's "before" ask for the same gap and get one line,
  // not two. The rows run on one menu, so a rebuild must also replace what the previous one
  // inserted.
  struct Case {
    bool firstBefore, saveAfter, saveAsBefore, lastAfter;
    std::vector<std::wstring> native;
  } cases[] = {
      {true, false, false, true, {L"Open\tCtrl+O", L"Save", L"Save as", L"Close"}},
      {false, true, true, false, {L"Open\tCtrl+O", L"Save", L"-", L"Save as", L"Close"}},
      {false, true, false, false, {L"Open\tCtrl+O", L"Save", L"-", L"Save as", L"Close"}},
  };
  for (const Case& c : cases) {
    // Children are counted without separators, so index 2 stays Save as even when its native
    // position is 3.
    popup.GetChild(0)->separatorBefore = c.firstBefore;
    popup.GetChild(1)->separatorAfter = c.saveAfter;
    popup.GetChild(2)->separatorBefore = c.saveAsBefore;
    popup.GetChild(3)->separatorAfter = c.lastAfter;
    popup.RebuildSeparators();
    EXPECT_EQ(Native(h), c.native);
  }

  // A text change rewrites only the text, an enabled change only the state.
  CVrnAction* save = ActionList_Find(&list, 102);
  // Checked first so that the state is not plain zero: a text update that rewrote the state would
  // drop the mark and fail the comparison below.
  save->SetChecked(true);
  const UINT before = StateOf(h, 102);
  save->SetText(L"Save all");
  EXPECT_EQ(Native(h)[1], L"Save all");
  EXPECT_EQ(StateOf(h, 102), before);
  save->SetEnabled(false);
  // The bits are added to what was there: a state of 8 (checked) would become 11.
  EXPECT_EQ(StateOf(h, 102), before | MF_GRAYED | MF_DISABLED);
  EXPECT_EQ(Native(h)[1], L"Save all");

  // '@' marks the default item; its other state stays.
  popup.FindChildItem(102)->SetText(L"@Save all");
  EXPECT_EQ(Native(h)[1], L"Save all");
  EXPECT_TRUE(StateOf(h, 102) & MFS_DEFAULT);
  EXPECT_TRUE(StateOf(h, 102) & MF_GRAYED);

  // A child the native menu does not hold is at -1 and updates nothing.
  CVrnMenuItem stray(nullptr, 999);
  EXPECT_EQ(popup.IndexOf(&stray), -1);
  CVrnPopupMenu strayPopup(0);
  const std::vector<std::wstring> was = Native(h);
  popup.UpdateItem(&strayPopup, kMenuUpdateText | kMenuUpdateEnabled);
  EXPECT_EQ(Native(h), was);

  ASSERT_TRUE(popup.RemoveChild(open, true));
  EXPECT_EQ(Native(h)[0], L"Save all");
  // A second removal reports false instead of failing. The delete follows it, since the popup no
  // longer holds the item.
  EXPECT_FALSE(popup.RemoveChild(open, true));
  delete open;

  // An item whose action went first forgets it, counts as disabled, and still leaves the native menu.
  CVrnMenuItem* close = popup.FindChildItem(104);
  ActionList_Remove(&list, 104);
  EXPECT_EQ(close->GetAction(), nullptr);
  EXPECT_FALSE(close->IsEnabled());
  // Counted after the action is gone, so the drop by one is the work of RemoveChild alone.
  const int count = GetMenuItemCount(h);
  ASSERT_TRUE(popup.RemoveChild(close, true));
  EXPECT_EQ(GetMenuItemCount(h), count - 1);
  delete close;
}

TEST(FrameworkMenus, MergingTwiceAddsNothingAndUnmergingDeletesEmptiedPopups) {
  CActionList list;
  CVrnPopupMenu target(0);
  target.AddChild(Item(list, 1, L"Own"), true);
  target.Create();

  CVrnPopupMenu source(0);
  auto* file = new CVrnPopupMenu(0);
  file->SetText(L"File");
  file->AddChild(Item(list, 2, L"Export"), true);
  source.AddChild(file, true);
  source.AddChild(Item(list, 3, L"Extra"), true);

  target.Merge(&source);
  // The repeated merge must find File, Export and Extra already present, in the submenu as well as
  // at the top level.
  target.Merge(&source);
  EXPECT_EQ(Native(target.GetHandle()), (std::vector<std::wstring>{L"Own", L"File", L"Extra"}));
  CVrnPopupMenu* merged = target.FindSubMenu(L"File");
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(Native(merged->GetHandle()), (std::vector<std::wstring>{L"Export"}));
  // One more than the order 100 that Item gives Own, which puts the merged popup after it.
  EXPECT_EQ(merged->order, 101);

  // One call undoes both merges. File goes as well, because Export was all it held.
  target.Unmerge(&source);
  EXPECT_EQ(Native(target.GetHandle()), (std::vector<std::wstring>{L"Own"}));
  EXPECT_EQ(target.FindSubMenu(L"File"), nullptr);
  EXPECT_EQ(target.GetChildCount(), 1);
}

class TrackedCommands : public ::testing::Test {
 protected:
  void SetUp() override { GetAppContext()->SetCommandBar(&m_bar); }
  // The context holds a plain pointer to m_bar, which dies with the fixture, so it is cleared
  // before that.
  void TearDown() override { GetAppContext()->SetCommandBar(nullptr); }
  CVrnCommandBar m_bar;
};

TEST_F(TrackedCommands, ThePopupRunsTheActionWithTheScreenPointAndWmCommandWithout) {
  CActionList list;
  CVrnPopupMenu popup(0);
  CVrnMenuItem* item = Item(list, 301, L"Go");
  popup.AddChild(item, true);
  int kind = 0;
  POINT seen{};
  ActionList_Find(&list, 301)->SetHandler([&](CVrnAction* a) {
    kind = a->GetExecuteContext().kind;
    // Only kind 2 has a point behind param, so it is not read for the other kind. The point is
    // copied out for the checks after the call.
    if (kind == 2) seen = *reinterpret_cast<POINT*>(a->GetExecuteContext().param);
  });
  EventCounter opened{&popup}, closed{&popup};
  opened.Listen(popup.OnOpening);
  closed.Listen(popup.OnClosed);

  // Sets the choice in advance, so the next tracked popup returns 301 without any input.
  plat::ui::test::ChooseNextMenuCommand(301);
  EXPECT_EQ(popup.TrackPopup(nullptr, POINT{40, 50}, false, false), 301);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(seen.x, 40);
  EXPECT_EQ(seen.y, 50);
  EXPECT_EQ(opened.count, 1);
  EXPECT_EQ(closed.count, 1);
  auto tracked = plat::ui::test::LastTrackedMenu();
  EXPECT_EQ(tracked.menu, popup.GetHandle());
  EXPECT_EQ(tracked.flags, TPM_RETURNCMD | TPM_RIGHTBUTTON);
  // TrackPopup got no window as its first argument, and the command bar's owner window was used.
  EXPECT_EQ(tracked.owner, m_bar.GetOwnerWindow());

  // The same command as a window's WM_COMMAND reaches the handler without a parameter.
  LRESULT result = 0;
  EXPECT_TRUE(popup.OnCommand(301, &result, nullptr));
  EXPECT_EQ(kind, 1);

  // A click handler wins over a disabled action.
  ActionList_Find(&list, 301)->SetEnabled(false);
  // A disabled action leaves the command unhandled, which makes the true result below the click
  // handler's doing.
  EXPECT_FALSE(popup.OnCommand(301, &result, nullptr));
  EventCounter clicks{nullptr, item};
  clicks.Listen(item->OnClick);
  EXPECT_TRUE(popup.OnCommand(301, &result, nullptr));
  EXPECT_EQ(clicks.count, 1);

  // Nothing chosen: no command runs.
  plat::ui::test::ChooseNextMenuCommand(0);
  EXPECT_EQ(popup.TrackPopup(nullptr, POINT{1, 1}, false, false), 0);
  EXPECT_EQ(clicks.count, 1);
  // An unknown menu handle also comes back as 0, as if nothing had been chosen.
  EXPECT_EQ(m_bar.TrackPopupMenu(reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(0x77)), TPM_RETURNCMD, 0, 0,
                                 nullptr),
            0);
}

TEST(FrameworkMenus, InitMenuPopupFindsTheOpeningSubmenu) {
  CActionList list;
  CVrnPopupMenu root(0);
  auto* sub = new CVrnPopupMenu(0);
  sub->SetText(L"Sub");
  sub->AddChild(Item(list, 5, L"Inside"), true);
  root.AddChild(sub, true);
  root.Create();
  EventCounter opened{sub};
  opened.Listen(sub->OnOpening);
  // The root is asked about a handle that is not its own: it searches its submenus and raises the
  // event on the one that matches. A handle found nowhere gives false.
  EXPECT_TRUE(root.OnInitMenuPopup(sub->GetHandle()));
  EXPECT_EQ(opened.count, 1);
  EXPECT_FALSE(root.OnInitMenuPopup(reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(0x99))));
  // FindItem on the root reaches into submenus, while FindChildItem is asked of the popup that
  // holds the item.
  EXPECT_EQ(root.FindItem(5), sub->FindChildItem(5));
}

}  // namespace
