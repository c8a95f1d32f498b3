// The framework's tree in a panel that reflects its notifications: the style properties before and after
// creation, the events and what their handlers' answers do, the context menu, label editing, drag and drop
// as origin and target, the own image list, the item operations and the buffered painting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/tests/window_classes.h"
#include "common/ui/core/window_messages.h"
#include "common/ui/views/register_controls.h"
#include "common/ui/views/tree.h"
#include "platform/comctl/edit.h"
#include "platform/ui/caret.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// Handlers that record and answer as told.
struct Recorder {
  // Names in order of arrival. Tests compare the whole vector where the order matters and use
  // Count where the total is enough.
  std::vector<std::string> fired;
  // Filled by Record and Key but not by the expanding, drag and drop handlers, so an index here
  // matches one in fired only while those stay out of the test.
  std::vector<WPARAM> items;
  LPARAM lastLParam = 0;
  // Copied into the arguments by Record. The same 1 refuses a SelectionChanging or a
  // BeginLabelEdit and accepts an EndLabelEdit.
  LRESULT result = 0;
  bool handled = false;  // for the CNotifyArgs events
  std::wstring lastText;
  bool lastTextNull = false;
  std::wstring tip;
  CVrnDragDrop* makeDrag = nullptr;  // BeginDrag hands this out once
  bool accept = false;
  // Over and Dropped both append here, so back() belongs to whichever came last, and a null entry
  // means the event named no item.
  std::vector<HTREEITEM> targets;

  void Record(const char* name, CWin32Args* a) {
    fired.push_back(name);
    items.push_back(a->wParam);
    lastLParam = a->lParam;
    // The answer travels back through the arguments, so result has to be set before the action
    // that raises the event.
    a->result = result;
  }
  void Context(CWin32Args* a) { Record("context", a); }
  void Check(CWin32Args* a) { Record("check", a); }
  void Changing(CWin32Args* a) { Record("changing", a); }
  void Changed(CWin32Args* a) { Record("changed", a); }
  void Begin(CWin32Args* a) { Record("begin", a); }
  // A cancelled edit arrives with a zero lParam. Then lastText keeps the text of the edit before
  // it, which is why lastTextNull is recorded separately. The text is copied here so that it can
  // be compared after the edit control is gone.
  void End(CWin32Args* a) {
    Record("end", a);
    lastTextNull = a->lParam == 0;
    if (a->lParam) lastText = reinterpret_cast<const wchar_t*>(a->lParam);
  }
  void Key(CWin32KeyArgs* a) {
    fired.push_back("key");
    items.push_back(a->keyCode);
  }
  void Expanding(CVrnTree::CNotifyArgs* a) {
    fired.push_back("expanding");
    // Leaving handled true keeps the item as it is; false lets the tree go on and expand it.
    a->handled = handled;
  }
  void Tip(CVrnTree::CInfoTipArgs* a) { a->text = tip; }
  void Drag(CVrnTree::CBeginDragArgs* a) {
    fired.push_back("begindrag");
    a->drag = makeDrag;
    // Clearing the pointer keeps one record from being handed out twice. A later BeginDrag gets
    // null, which starts no drag.
    makeDrag = nullptr;
  }
  void Over(CVrnTree::CDropArgs* a) {
    fired.push_back("over");
    targets.push_back(a->target);
    a->accept = accept;
  }
  void Dropped(CVrnTree::CDropArgs* a) {
    fired.push_back("drop");
    targets.push_back(a->target);
  }
  int Count(const std::string& name) const { return static_cast<int>(std::count(fired.begin(), fired.end(), name)); }
};

// Args is deduced from the member pointer, so one helper serves the different argument types. The
// handler is passed straight to an event's Add and the tests do not delete it; it keeps the
// recorder's address.
template <class Args>
vrn::CEventHandlerImplT<Recorder, Args>* On(Recorder& r, void (Recorder::*member)(Args*)) {
  return new vrn::CEventHandlerImplT<Recorder, Args>(&r, member);
}

class TreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { uitest::RegisterTestClass(L"TreeTestTop"); }
  // Joins tree and panel without making their windows, so a test can set properties first and call
  // Create when it is ready.
  void SetUp() override {
    m_top = uitest::MakeTopWindow(L"TreeTestTop");
    m_tree = new CVrnTree();
    m_panel.AddChild(m_tree);
  }
  // Creating the panel creates the tree's window with it. The tree gets 240 by 200 pixels inside
  // the panel, and the pump lets the messages of sizing and showing run before a test measures
  // rows.
  void Create() {
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    m_panel.SetWindowRect(RECT{0, 0, 260, 220});
    m_tree->SetWindowRect(RECT{10, 10, 250, 210});
    ::ShowWindow(m_tree->GetHwnd(), SW_SHOW);
    t::Pump();
  }
  // The panel's window goes before the top window that is its parent, and the last pump handles
  // what the two destructions left in the queue.
  void TearDown() override {
    m_panel.DestroyWindow();
    DestroyWindow(m_top);
    t::Pump();
  }
  HWND Tree() { return m_tree->GetHwnd(); }
  POINT Screen(POINT client) {
    ClientToScreen(Tree(), &client);
    return client;
  }
  // A point 3 pixels inside the left edge of the label and halfway down it: a label from (40, 16)
  // to (90, 32) gives (43, 24). The parent of the item must be expanded, because a hidden child
  // has no rectangle to aim at.
  POINT LabelPoint(HTREEITEM item) {
    RECT r{};
    m_tree->GetItemRect(item, r, true);
    return POINT{r.left + 3, (r.top + r.bottom) / 2};
  }
  // Three items: a with child a1, and b.
  void Fill() {
    // The last argument is the item's data, by which FindItemByData finds it later. Alpha stays
    // collapsed until a test expands it, so at first two rows show.
    m_a = m_tree->InsertItem(L"alpha", TVI_ROOT, TVI_LAST, 1);
    m_a1 = m_tree->InsertItem(L"alpha one", m_a, TVI_LAST, 11);
    m_b = m_tree->InsertItem(L"bravo", TVI_ROOT, TVI_LAST, 2);
  }
  // The reflected notification as the control would send it to the panel.
  LRESULT SendNotify(NMHDR& header, UINT code) {
    header.hwndFrom = Tree();
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(Tree()));
    header.code = code;
    // The header is the first member of the larger notification structures, so its address is also
    // the address of the whole structure the tree reads. The sender's window and id are filled in
    // from the tree so that the panel can tell which child to reflect to.
    return SendMessageW(m_panel.GetHwnd(), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  }
  HWND m_top = nullptr;
  CVrnPanel m_panel;
  CVrnTree* m_tree = nullptr;  // the panel's
  HTREEITEM m_a = nullptr, m_a1 = nullptr, m_b = nullptr;
  Recorder m_seen;
};

// The first half works on the stored style, before there is a window; the second reads the style
// bits of the live window after each setter.
TEST_F(TreeTest, PropertiesChangeTheStoredStyleAndOnceCreatedTheLiveOne) {
  std::vector<VrnPropertyEntry> list;
  m_tree->GetPropertyList(list);
  const std::vector<int> ids{44, 45, 61, 77, 80, 102, 33, 55};
  ASSERT_GE(list.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Compares the tail of the list, so the base classes may put any number of entries in front.
    // With 20 entries the eight ids are expected at indices 12 to 19.
    EXPECT_EQ(list[list.size() - ids.size() + i].id, ids[i]);
    EXPECT_EQ(list[list.size() - ids.size() + i].type, 'b');
  }
  struct Default {
    int id;
    int value;
  } defaults[] = {{44, 1}, {45, 1}, {61, 1}, {77, 1}, {80, 0}, {102, 1}, {33, 0}, {55, 0}, {30, 150}, {31, 200}};
  for (const Default& d : defaults) {
    // Starts at -1, which none of the defaults is, so a call that reports success without writing
    // a value fails the comparison.
    std::int32_t v = -1;
    EXPECT_TRUE(m_tree->GetIntProperty(d.id, v));
    EXPECT_EQ(v, d.value) << d.id;
  }
  EXPECT_TRUE(m_tree->HasClientEdge());
  EXPECT_TRUE(m_tree->IsTabStop());
  EXPECT_TRUE(m_tree->IsDoubleBuffered());
  EXPECT_TRUE(m_tree->SetIntProperty(33, 7));  // any non-zero value is true
  EXPECT_TRUE(m_tree->GetEditLabels());
  // Set before creation and checked after it: the missing TVS_HASBUTTONS bit below shows that the
  // stored style was used to make the window.
  EXPECT_TRUE(m_tree->SetIntProperty(44, 0));
  Create();
  wchar_t cls[32] = {};
  GetClassNameW(Tree(), cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnTreeView");
  // Reads the style anew on each call, so the checks after a setter see what that setter did to
  // the window.
  auto live = [&] { return static_cast<DWORD>(GetWindowLongW(Tree(), GWL_STYLE)); };
  EXPECT_NE(live() & TVS_EDITLABELS, 0u);
  EXPECT_EQ(live() & TVS_HASBUTTONS, 0u);
  m_tree->SetInfoTip(true);
  m_tree->SetHasLines(false);
  EXPECT_NE(live() & TVS_INFOTIP, 0u);
  EXPECT_EQ(live() & TVS_HASLINES, 0u);
  EXPECT_TRUE(m_tree->GetInfoTip());
  // The factory makes it by its class name.
  IVrnCtrlFactory& factory = GetCtrlFactory();
  vrn::ui::views::RegisterControls(factory);
  IVrnWindow* made = factory.Create("CVrnTree");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CVrnTree*>(made), nullptr);
  // This tree was given to no parent, so the test releases it itself.
  made->Delete();
}

TEST_F(TreeTest, RightClickSelectsOnlyWhenNothingIsSelected) {
  Create();
  Fill();
  // Nothing is selected after Fill, so this click selects bravo. The next one, on alpha, finds a
  // selection and must leave it alone.
  t::Click(Screen(LabelPoint(m_b)), plat::ui::input::Button::Right);
  EXPECT_EQ(m_tree->GetSelectedItem(), m_b);
  t::Click(Screen(LabelPoint(m_a)), plat::ui::input::Button::Right);
  EXPECT_EQ(m_tree->GetSelectedItem(), m_b);
}

TEST_F(TreeTest, ContextMenuGoesToHandlersOnlyAndTheKeyReportsTheSelectedLabel) {
  Create();
  Fill();
  t::MessageSpy spy;
  // Without handlers the parent never hears of it, from the mouse or from the key.
  t::Click(Screen(LabelPoint(m_a)), plat::ui::input::Button::Right);
  // Injected keys go to the window with the focus, so the tree needs it before VK_APPS is sent.
  SetFocus(Tree());
  t::Key(VK_APPS);
  EXPECT_TRUE(spy.Of(m_panel.GetHwnd(), {WM_CONTEXTMENU}).empty());
  m_tree->ContextMenu.Add(On(m_seen, &Recorder::Context));
  // The key with no selection: the client's (0, 0) on the screen.
  m_tree->SelectItem(nullptr);
  t::Key(VK_APPS);
  ASSERT_EQ(m_seen.Count("context"), 1);
  POINT origin = Screen(POINT{0, 0});
  EXPECT_EQ(m_seen.items.back(), 0u);
  EXPECT_EQ(m_seen.lastLParam, MAKELPARAM(origin.x, origin.y));
  // With a selection scrolled away: it comes back into view and the centre of its label is reported.
  for (int i = 0; i < 60; ++i) m_tree->InsertItem(L"filler " + std::to_wstring(i));
  // With 60 fillers in front, the last item lies far below the 200 pixels the tree is high.
  HTREEITEM last = m_tree->InsertItem(L"last one");
  m_tree->SelectItem(last);
  // Selecting an item scrolls it into view, so the tree is sent back to the top to put the
  // selected item out of sight again.
  SendMessageW(Tree(), WM_VSCROLL, SB_TOP, 0);
  RECT r{};
  EXPECT_TRUE(m_tree->GetItemRect(last, r, true));
  EXPECT_LT(r.top, 0 + 1000);
  t::Key(VK_APPS);
  ASSERT_EQ(m_seen.Count("context"), 2);
  EXPECT_EQ(m_seen.items.back(), reinterpret_cast<WPARAM>(last));
  // Measured again because the key scrolled the tree; the rectangle taken before it no longer
  // tells where the label is.
  m_tree->GetItemRect(last, r, true);
  RECT client{};
  GetClientRect(Tree(), &client);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.bottom, client.bottom);
  // The centre is worked out in client coordinates and then moved to the screen: a label from (40,
  // 176) to (90, 192) gives (65, 184) before the move.
  const POINT centre = Screen(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  EXPECT_EQ(m_seen.lastLParam, MAKELPARAM(centre.x, centre.y));
  // With handlers the message goes on to the parent afterwards; a mouse click reports the item it hit.
  spy.Clear();
  // Bravo is near the top and was scrolled out of view by the key, so it has to come back before
  // its label can be clicked.
  SendMessageW(Tree(), WM_VSCROLL, SB_TOP, 0);
  t::Click(Screen(LabelPoint(m_b)), plat::ui::input::Button::Right);
  ASSERT_EQ(m_seen.Count("context"), 3);
  EXPECT_EQ(m_seen.items.back(), reinterpret_cast<WPARAM>(m_b));
  // The selection was on the last item until this click. With a handler attached the right click
  // is expected to move it to the item hit, unlike the click without handlers in the test before.
  EXPECT_EQ(m_tree->GetSelectedItem(), m_b);
  EXPECT_EQ(spy.Of(m_panel.GetHwnd(), {WM_CONTEXTMENU}).size(), 1u);
}

TEST_F(TreeTest, CheckChangedFiresForStateImagesOnly) {
  Create();
  Fill();
  m_tree->CheckChanged.Add(On(m_seen, &Recorder::Check));
  // Selecting, expanding and making bold all change item state as well, but not the state image
  // bits, so the count has to stay at 0.
  m_tree->SelectItem(m_b);
  m_tree->Expand(m_a);
  m_tree->SetItemState(m_a, TVIS_BOLD, TVIS_BOLD);
  EXPECT_EQ(m_seen.Count("check"), 0);
  // The macro shifts the index to bit 12, so index 2 becomes 0x2000 within TVIS_STATEIMAGEMASK.
  // This is how a tree with check boxes stores its ticks.
  m_tree->SetItemState(m_a, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
  EXPECT_EQ(m_seen.Count("check"), 1);
  EXPECT_EQ(m_seen.items.back(), reinterpret_cast<WPARAM>(m_a));
  const auto* change = reinterpret_cast<const NMTVITEMCHANGE*>(m_seen.lastLParam);
  // The pointer is only tested for null. The structure belonged to the notification, which is over
  // by now, so it must not be read here.
  ASSERT_NE(change, nullptr);
  m_tree->SetItemState(m_a, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);  // no change
  EXPECT_EQ(m_seen.Count("check"), 1);
}

TEST_F(TreeTest, SelectionChangingVetoKeepsTheSelectionAndTellsNoChange) {
  Create();
  Fill();
  m_tree->SelectionChanging.Add(On(m_seen, &Recorder::Changing));
  m_tree->SelectionChanged.Add(On(m_seen, &Recorder::Changed));
  EXPECT_TRUE(m_tree->SelectItem(m_a));
  EXPECT_EQ(m_seen.fired, (std::vector<std::string>{"changing", "changed"}));
  EXPECT_EQ(m_seen.items[1], reinterpret_cast<WPARAM>(m_a));
  // Assigning a fresh Recorder clears the records in place. The handlers hold the address of
  // m_seen and stay attached.
  m_seen = Recorder{};
  m_seen.result = 1;
  t::Click(Screen(LabelPoint(m_b)));
  EXPECT_EQ(m_tree->GetSelectedItem(), m_a);
  EXPECT_EQ(m_seen.fired, (std::vector<std::string>{"changing"}));
  // The item about to be selected comes as wParam and the one selected so far as lParam.
  EXPECT_EQ(m_seen.items[0], reinterpret_cast<WPARAM>(m_b));
  EXPECT_EQ(m_seen.lastLParam, reinterpret_cast<LPARAM>(m_a));
  // A silenced SelectionChanged tells nothing while items are rebuilt.
  m_seen = Recorder{};
  // Alpha is still selected, so deleting the items takes a selection away. The event is switched
  // off around the deletion and on again after it.
  m_tree->SelectionChanged.Enable(false);
  m_tree->DeleteAllItems();
  m_tree->SelectionChanged.Enable(true);
  EXPECT_EQ(m_seen.Count("changed"), 0);
}

TEST_F(TreeTest, ExpandingHandlersMayKeepTheItemAndKeysReachTheKeyEventAfterTheControl) {
  Create();
  Fill();
  m_tree->ItemExpanding.Add(On(m_seen, &Recorder::Expanding));
  m_seen.handled = true;
  // The refusal shows twice: Expand returns false and the item's state has no TVIS_EXPANDED.
  EXPECT_FALSE(m_tree->Expand(m_a));
  EXPECT_EQ(m_tree->GetItemState(m_a, TVIS_EXPANDED), 0u);
  m_seen.handled = false;
  EXPECT_TRUE(m_tree->Expand(m_a));
  EXPECT_EQ(m_seen.Count("expanding"), 2);
  // The key event sees the selection the control already moved.
  m_tree->SelectItem(m_a);
  HTREEITEM seenAtKey = nullptr;
  struct KeyWatch {
    CVrnTree* tree;
    HTREEITEM* seen;
    void Key(CWin32KeyArgs*) { *seen = tree->GetSelectedItem(); }
  } watch{m_tree, &seenAtKey};
  // Records the selection at the moment of the event. Alpha was expanded above, so Down leads to
  // its child; an event raised before the control's own handling would still see alpha.
  m_tree->OnKeyDown.Add(new vrn::CEventHandlerImplT<KeyWatch, CWin32KeyArgs>(&watch, &KeyWatch::Key));
  SetFocus(Tree());
  t::Key(VK_DOWN);
  EXPECT_EQ(seenAtKey, m_a1);
  // The handler points at a local of this test, so it has to be removed before the local ends and
  // TearDown destroys the window.
  m_tree->OnKeyDown.Clear();
}

TEST_F(TreeTest, LabelEditIsVetoedAcceptedOrDiscardedAndKeepsKeysFromTheTree) {
  m_tree->SetEditLabels(true);
  Create();
  Fill();
  m_tree->OnKeyDown.Add(On(m_seen, &Recorder::Key));
  // One whole edit of bravo's label: open it, replace the text, send a Down that must stay in the
  // edit, and end with the given key. It returns false when no edit opened, so the caller's
  // ASSERT_TRUE stops the test there.
  auto edit = [&](UINT key) {
    HWND e = m_tree->EditLabel(m_b);
    if (!e) return false;
    EXPECT_TRUE(m_tree->IsEditingLabel());
    // Selects the whole text, so that typing replaces the old label instead of adding to it.
    SendMessageW(e, EM_SETSEL, 0, -1);
    t::Type(L"renamed");
    t::Key(VK_DOWN);  // stays in the edit
    t::Key(key);
    t::Pump();
    EXPECT_FALSE(m_tree->IsEditingLabel());
    EXPECT_FALSE(IsWindow(e));
    return true;
  };
  auto label = [&] {
    std::wstring text;
    m_tree->GetItemText(m_b, text);
    return text;
  };
  // Without an EndLabelEdit handler every edit is discarded.
  ASSERT_TRUE(edit(VK_RETURN));
  EXPECT_EQ(label(), L"bravo");
  m_tree->EndLabelEdit.Add(On(m_seen, &Recorder::End));
  // For EndLabelEdit a 1 means that the new text is accepted, so the same edit that was discarded
  // above now renames the item.
  m_seen.result = 1;
  ASSERT_TRUE(edit(VK_RETURN));
  EXPECT_EQ(label(), L"renamed");
  EXPECT_FALSE(m_seen.lastTextNull);
  EXPECT_EQ(m_seen.lastText, L"renamed");
  ASSERT_TRUE(edit(VK_ESCAPE));
  EXPECT_TRUE(m_seen.lastTextNull);
  EXPECT_EQ(label(), L"renamed");
  EXPECT_EQ(m_seen.Count("key"), 0);  // no key of the edits reached the tree's key event
  // The hook answers the dialog's question for the edit: every key.
  HWND e = m_tree->EditLabel(m_b);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(SendMessageW(e, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
  // While editing, a key sent to the tree does nothing.
  EXPECT_EQ(SendMessageW(Tree(), WM_KEYDOWN, VK_UP, 0), 1);
  EXPECT_EQ(m_seen.Count("key"), 0);
  // TRUE cancels the edit, so the label stays as it is and the next EditLabel starts with no edit
  // open.
  SendMessageW(Tree(), TVM_ENDEDITLABELNOW, TRUE, 0);
  // A refused begin opens no edit.
  m_tree->BeginLabelEdit.Add(On(m_seen, &Recorder::Begin));
  // Here the same 1 means refusal: a begin handler that answers non-zero stops the edit before its
  // control exists.
  m_seen.result = 1;
  EXPECT_EQ(m_tree->EditLabel(m_b), nullptr);
  EXPECT_EQ(m_tree->GetEditControl(), nullptr);
  EXPECT_FALSE(m_tree->IsEditingLabel());
}

TEST_F(TreeTest, ASecondBeginDragDuringADragIsIgnored) {
  Create();
  Fill();
  m_tree->BeginDrag.Add(On(m_seen, &Recorder::Drag));
  m_seen.makeDrag = new CVrnDragDrop(nullptr);
  // The notification is made by hand, with the item and the start point filled in, so the drag
  // begins without any mouse movement.
  NMTREEVIEWW nm{};
  nm.itemNew.hItem = m_b;
  nm.ptDrag = LabelPoint(m_b);
  SendNotify(nm.hdr, TVN_BEGINDRAGW);
  ASSERT_EQ(m_seen.Count("begindrag"), 1);
  ASSERT_NE(m_tree->GetDragDrop(), nullptr);
  EXPECT_TRUE(m_tree->GetDragDrop()->IsDragging());
  EXPECT_EQ(GetCapture(), Tree());
  CVrnDragDrop* first = m_tree->GetDragDrop();
  SendNotify(nm.hdr, TVN_BEGINDRAGW);
  // The recorder has no second record to give, but the unchanged count proves more: the handlers
  // are not even asked while a drag runs.
  EXPECT_EQ(m_seen.Count("begindrag"), 1);
  EXPECT_EQ(m_tree->GetDragDrop(), first);
  m_tree->CancelDrag();
  // The tree took the mouse capture when the drag began, so it is let go before the next attempt.
  ReleaseCapture();
  // Without a record from the handlers nothing starts.
  SendNotify(nm.hdr, TVN_BEGINDRAGW);
  // The handler did run this time, but its pointer was cleared when the first record was handed
  // out, so it answered null.
  EXPECT_EQ(m_seen.Count("begindrag"), 2);
  EXPECT_EQ(m_tree->GetDragDrop(), nullptr);
}

TEST_F(TreeTest, DropTargetHighlightsAcceptedItemsAndDropsOnItemsOrBelowThem) {
  Create();
  Fill();
  m_tree->DragOver.Add(On(m_seen, &Recorder::Over));
  m_tree->Drop.Add(On(m_seen, &Recorder::Dropped));
  CVrnDragDrop drag(nullptr);
  // Plays the drag's origin. The record carries the position in screen coordinates, wParam the
  // process it belongs to and lParam its address, which has a meaning only inside that process.
  auto send = [&](UINT message, POINT client) {
    drag.Prepare(Screen(client));
    return SendMessageW(Tree(), message, static_cast<WPARAM>(getpid()), reinterpret_cast<LPARAM>(&drag));
  };
  RECT row{};
  m_tree->GetItemRect(m_a, row, false);
  const int indent = static_cast<int>(SendMessageW(Tree(), TVM_GETINDENT, 0, 0));
  // Half an indent from the left is the middle of the first column, where alpha's button is: an
  // indent of 20 gives x = 10.
  const POINT button{indent / 2, (row.top + row.bottom) / 2};
  // The child has a row only once alpha is expanded. Alpha's own row stays where it was, so the
  // button point measured before remains good.
  m_tree->Expand(m_a);
  RECT childRow{};
  m_tree->GetItemRect(m_a1, childRow, false);
  // The same x as the button but on the child's row, one level deeper, where that column is just
  // indent.
  const POINT indentPoint{indent / 2, (childRow.top + childRow.bottom) / 2};
  m_seen.accept = true;
  EXPECT_EQ(send(WM_VRN_DRAG_ENTER, LabelPoint(m_b)), 1);
  EXPECT_EQ(m_seen.targets.back(), m_b);
  EXPECT_EQ(m_tree->GetDropHilightItem(), m_b);
  EXPECT_EQ(m_tree->GetItemState(m_b, TVIS_DROPHILITED), TVIS_DROPHILITED);
  // Over a button or an indent the target is null and nothing is highlighted.
  for (POINT p : {button, indentPoint}) {
    send(WM_VRN_DRAG_OVER, p);
    EXPECT_EQ(m_seen.targets.back(), nullptr);
    // The handler still accepts here, so the missing highlight comes from the place and not from a
    // refusal.
    EXPECT_EQ(m_tree->GetDropHilightItem(), nullptr);
  }
  EXPECT_EQ(m_tree->GetItemState(m_b, TVIS_DROPHILITED), 0u);
  // A target not accepted is not highlighted.
  m_seen.accept = false;
  send(WM_VRN_DRAG_OVER, LabelPoint(m_a1));
  EXPECT_EQ(m_seen.targets.back(), m_a1);
  EXPECT_EQ(m_tree->GetDropHilightItem(), nullptr);
  m_seen.accept = true;
  send(WM_VRN_DRAG_OVER, LabelPoint(m_a1));
  EXPECT_EQ(m_tree->GetDropHilightItem(), m_a1);
  send(WM_VRN_DRAG_LEAVE, LabelPoint(m_a1));
  EXPECT_EQ(m_tree->GetDropHilightItem(), nullptr);
  // Drops: on a button nothing, below the items a null target, on an item that item.
  m_seen.targets.clear();
  send(WM_VRN_DROP, button);
  EXPECT_EQ(m_seen.Count("drop"), 0);
  send(WM_VRN_DROP, POINT{30, 180});
  ASSERT_EQ(m_seen.Count("drop"), 1);
  EXPECT_EQ(m_seen.targets.back(), nullptr);
  // Puts a highlight on alpha first, so that the last check of this group shows the drop taking it
  // away.
  send(WM_VRN_DRAG_OVER, LabelPoint(m_a));
  send(WM_VRN_DROP, LabelPoint(m_a));
  EXPECT_EQ(m_seen.Count("drop"), 2);
  EXPECT_EQ(m_seen.targets.back(), m_a);
  EXPECT_EQ(m_tree->GetDropHilightItem(), nullptr);
  // Another process's drag object is not ours to read.
  drag.Prepare(Screen(LabelPoint(m_a)));
  // Any process id but our own will do. The 0 tells that the drop was not taken, though the
  // pointer would have been valid here.
  EXPECT_EQ(SendMessageW(Tree(), WM_VRN_DROP, static_cast<WPARAM>(getpid() + 1), reinterpret_cast<LPARAM>(&drag)), 0);
}

TEST_F(TreeTest, DragImageIsTheRowInTheBevelColour) {
  Create();
  Fill();
  HIMAGELIST image = m_tree->CreateDragImage(m_b);
  ASSERT_NE(image, nullptr);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(image, &cx, &cy);
  RECT row{};
  // False asks for the whole row instead of the label, and the image has to have exactly that
  // size.
  m_tree->GetItemRect(m_b, row, false);
  EXPECT_EQ(cx, row.right - row.left);
  EXPECT_EQ(cy, row.bottom - row.top);
  EXPECT_EQ(ImageList_GetImageCount(image), 1);
  // The image list belongs to the caller, who destroys it.
  ImageList_Destroy(image);
  EXPECT_EQ(m_tree->CreateDragImage(nullptr), nullptr);
}

TEST_F(TreeTest, ItemOperationsFindExpandSortAndReadWholeTexts) {
  Create();
  Fill();
  // Makes a chain four levels deep: alpha, alpha one, deep, deeper. The item with data 111 can
  // thus be found only by going down.
  HTREEITEM deep = m_tree->InsertItem(L"deep", m_a1, TVI_LAST, 111);
  m_tree->InsertItem(L"deeper", deep, TVI_LAST, 1111);
  EXPECT_EQ(m_tree->FindItemByData(111), deep);
  // With false the search does not go down into children, so an item on the third level is not
  // found.
  EXPECT_EQ(m_tree->FindItemByData(111, nullptr, false), nullptr);
  EXPECT_EQ(m_tree->FindItemByData(2), m_b);
  EXPECT_EQ(m_tree->FindItemByData(12345), nullptr);
  m_tree->ExpandAll(m_a);
  for (HTREEITEM i : {m_a, m_a1, deep}) EXPECT_EQ(m_tree->GetItemState(i, TVIS_EXPANDED), TVIS_EXPANDED);
  // Texts longer than the old shared buffer come whole.
  const std::wstring longText(700, L'q');
  m_tree->SetItemText(m_b, longText);
  std::wstring got;
  EXPECT_TRUE(m_tree->GetItemText(m_b, got));
  EXPECT_EQ(got, longText);
  // The string still holds the 700 characters read before, so this also shows that the text is
  // replaced and not appended to.
  EXPECT_TRUE(m_tree->GetItemText(m_a, got));
  EXPECT_EQ(got, L"alpha");
  m_tree->RemoveItem(m_b);
  // The handle kept in m_b is stale after the removal; reading through it fails or gives 0.
  EXPECT_FALSE(m_tree->GetItemText(m_b, got));
  EXPECT_EQ(m_tree->GetItemData(m_b), 0);
  // Sorting by data, descending.
  for (int i = 0; i < 5; ++i) m_tree->InsertItem(L"n", m_a, TVI_LAST, 100 + i);
  // The larger value compares as smaller, so the order is descending. The children hold 11 and 100
  // to 104, which puts 104 first.
  EXPECT_TRUE(m_tree->SortChildren(m_a, [](LPARAM x, LPARAM y, LPARAM) { return x > y ? -1 : x < y ? 1 : 0; }, 0));
  EXPECT_EQ(m_tree->GetItemData(m_tree->GetChildItem(m_a)), 104);
  m_tree->SetItemOverlay(m_a, 2);
  // The macro shifts the overlay index to bit 8, so index 2 reads back as 0x200.
  EXPECT_EQ(m_tree->GetItemState(m_a, TVIS_OVERLAYMASK), INDEXTOOVERLAYMASK(2));
}

TEST_F(TreeTest, OwnImageListIsMadeOnFirstUseAndHandedToTheWindow) {
  EXPECT_EQ(m_tree->GetOwnImageList(), nullptr);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(m_tree->AddBitmap(bitmap), 0);  // before the window: kept until creation
  EXPECT_EQ(m_tree->AddBitmap(static_cast<HBITMAP>(nullptr)), -1);
  EXPECT_EQ(m_tree->AddBitmap(0xFFF0u), -1);  // no such resource
  EXPECT_FALSE(m_tree->AddOverlayBitmap(0xFFF0u, 1));
  Create();
  EXPECT_EQ(SendMessageW(Tree(), TVM_GETIMAGELIST, TVSIL_NORMAL, 0), reinterpret_cast<LRESULT>(m_tree->GetOwnImageList()));
  EXPECT_TRUE(m_tree->AddOverlayBitmap(bitmap, 1));
  // One image from before the creation plus the overlay just added. The failed calls above left
  // nothing in the list.
  EXPECT_EQ(ImageList_GetImageCount(m_tree->GetOwnImageList()), 2);
  // The test owns the bitmap: it was added twice and is released once, here.
  DeleteObject(bitmap);
}

TEST_F(TreeTest, ClicksInfoTipsAndItemPaintReachTheirEvents) {
  Create();
  Fill();
  struct Watch {
    int clicks = 0, doubles = 0, paints = 0;
    WPARAM clicked = 0;
    void Click(CWin32Args* a) {
      ++clicks;
      clicked = a->wParam;
    }
    void Double(CWin32Args* a) {
      ++doubles;
      a->result = 1;  // keeps the control from toggling
    }
    void Paint(CWin32Args* a) {
      ++paints;
      auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(a->lParam);
      // The lParam is the control's own structure, so a colour written here goes back to the
      // control for the item being painted.
      cd->clrText = RGB(0, 150, 0);
    }
  } w;
  m_tree->Click.Add(new vrn::CEventHandlerImplT<Watch, CWin32Args>(&w, &Watch::Click));
  m_tree->DoubleClick.Add(new vrn::CEventHandlerImplT<Watch, CWin32Args>(&w, &Watch::Double));
  m_tree->ItemPaint.Add(new vrn::CEventHandlerImplT<Watch, CWin32Args>(&w, &Watch::Paint));
  t::Click(Screen(LabelPoint(m_b)));
  EXPECT_EQ(w.clicks, 1);
  EXPECT_EQ(w.clicked, reinterpret_cast<WPARAM>(m_b));
  t::DoubleClick(Screen(LabelPoint(m_a)));
  EXPECT_EQ(w.doubles, 1);
  // Alpha has a child, so a double-click that no handler answered would have expanded it.
  EXPECT_EQ(m_tree->GetItemState(m_a, TVIS_EXPANDED), 0u);
  RedrawWindow(Tree(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  // Two rows show while alpha is collapsed, and the forced redraw paints both before it returns.
  EXPECT_GE(w.paints, 2);
  // The info tip text comes from the handlers, cut to the buffer.
  m_tree->InfoTip.Add(On(m_seen, &Recorder::Tip));
  m_seen.tip = L"the tip text";
  // Filled with a visible character, so that a missing terminator would show. Five places hold
  // four characters and the terminator, which leaves "the " of the tip.
  std::vector<wchar_t> buffer(5, L'#');
  NMTVGETINFOTIPW tip{};
  tip.pszText = buffer.data();
  tip.cchTextMax = 5;
  tip.hItem = m_a;
  SendNotify(tip.hdr, TVN_GETINFOTIPW);
  EXPECT_EQ(std::wstring(buffer.data()), L"the ");
}

// The tree's pixels on the screen against WM_PRINT into a memory DC, with a label edit open.
TEST_F(TreeTest, BufferedPaintingEqualsPrintingAlsoWhileEditing) {
  m_tree->SetEditLabels(true);
  Create();
  Fill();
  m_tree->Expand(m_a);
  m_tree->SelectItem(m_a1);
  HWND e = m_tree->EditLabel(m_b);
  ASSERT_NE(e, nullptr);
  // A blinking caret would be on the screen at one moment and not at the next, and so make pixels
  // differ by chance.
  HideCaret(e);
  RedrawWindow(Tree(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT c{};
  GetClientRect(Tree(), &c);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // Made from the screen DC, because a new memory DC holds a monochrome bitmap and one compatible
  // with it would have no colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, c.right, c.bottom);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  SendMessageW(Tree(), WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_CHILDREN);
  // Differences are summed and checked once, so a wrong picture gives one failure instead of one
  // for each of up to 48000 pixels.
  int differing = 0;
  for (int y = 0; y < c.bottom; ++y)
    for (int x = 0; x < c.right; ++x) differing += GetPixel(mem, x, y) != t::Pixel(Tree(), POINT{x, y});
  // The bitmap has to be out of the DC before it can be deleted.
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  EXPECT_EQ(differing, 0);
  // The 1 says that the background is taken care of, since the buffer is painted as a whole.
  // Without double buffering the tree leaves the answer at 0.
  EXPECT_EQ(SendMessageW(Tree(), WM_ERASEBKGND, 0, 0), 1);
  m_tree->SetDoubleBuffered(false);
  EXPECT_EQ(SendMessageW(Tree(), WM_ERASEBKGND, 0, 0), 0);
}

}  // namespace

namespace {

// A real drag with the mouse from one tree onto an item of another: the origin's BeginDrag hands out the
// drag record, the target highlights what it accepts and is told of the drop, and the record goes after it.
TEST_F(TreeTest, AnItemDraggedWithTheMouseDropsOnAnotherTree) {
  auto* other = new CVrnTree();
  m_panel.AddChild(other);
  Create();
  // Create made this tree 240 pixels wide. It is narrowed so that both fit side by side, with a
  // gap from 120 to 130.
  m_tree->SetWindowRect(RECT{10, 10, 120, 210});
  other->SetWindowRect(RECT{130, 10, 250, 210});
  ::ShowWindow(other->GetHwnd(), SW_SHOW);
  t::Pump();
  Fill();
  HTREEITEM target = other->InsertItem(L"target folder");
  m_tree->BeginDrag.Add(On(m_seen, &Recorder::Drag));
  m_seen.makeDrag = new CVrnDragDrop(nullptr);
  // The target records into its own Recorder, so its events cannot be mixed up with those of the
  // origin.
  Recorder at;
  at.accept = true;
  other->DragOver.Add(On(at, &Recorder::Over));
  other->Drop.Add(On(at, &Recorder::Dropped));
  RECT r{};
  other->GetItemRect(target, r, true);
  POINT to{r.left + 4, (r.top + r.bottom) / 2};
  // The Screen helper converts from the origin's window, so the point in the other tree is
  // converted by hand.
  ClientToScreen(other->GetHwnd(), &to);
  t::Drag(Screen(LabelPoint(m_b)), to, 6);
  t::Pump();
  EXPECT_EQ(m_seen.Count("begindrag"), 1);
  // How many moves arrive over the target is left open; the drop must come exactly once.
  ASSERT_GE(at.Count("over"), 1);
  EXPECT_EQ(at.targets.back(), target);
  ASSERT_EQ(at.Count("drop"), 1);
  EXPECT_EQ(at.targets.back(), target);
  EXPECT_EQ(other->GetDropHilightItem(), nullptr);  // the highlight went with the drop
  EXPECT_EQ(m_tree->GetDragDrop(), nullptr);        // and the record with the drag
  EXPECT_NE(GetCapture(), m_tree->GetHwnd());
}

}  // namespace
