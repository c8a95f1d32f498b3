// The tree view over real windows: what its parent is told and when (expansion, deletion, selection,
// callbacks), hit testing, custom drawing seen in pixels, printing, the label edit, the keyboard and mouse,
// sorting with a comparison that is no order, and stale handles.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/edit.h"
#include "platform/base/clock.h"
#include "platform/comctl/treeview.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/caret.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"
#include "tests/ui/golden.h"
#include "tests/ui/solid_image_list.h"

namespace {

namespace t = plat::ui::test;

// What the parent saw: each notification's code, its items and action, and for the label edit its text.
struct Seen {
  UINT code;
  HTREEITEM oldItem = nullptr;
  HTREEITEM newItem = nullptr;
  UINT action = 0;
  // Tells a null text from an empty one, because a cancelled label edit reports null.
  bool nullText = false;
  std::wstring text;
  // Set for NM_CUSTOMDRAW only; the other notifications leave it at 0.
  DWORD stage = 0;
};

struct Parent {
  std::vector<Seen> seen;
  // Fixed replies by notification code; a code that is not listed is answered with 0, which lets
  // the tree go on.
  std::map<UINT, LRESULT> answers;
  std::function<LRESULT(NMHDR*)> hook;  // runs first; its answer stands when it returns non-negative
  std::map<LPARAM, std::wstring> callbackTexts;  // by lParam, for LPSTR_TEXTCALLBACKW items
  int contextMenus = 0;
};
// The window procedure is a plain function and knows no test object, so its records and replies
// live here. SetUp replaces them for each test.
Parent g_parent;

// Records a notification first, then lets the hook answer, then the table of fixed answers. As the
// record comes before the hook, notifications that the hook itself provokes stand after their
// cause in seen.
LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CONTEXTMENU) {
    ++g_parent.contextMenus;
    return 0;
  }
  if (message != WM_NOTIFY) return DefWindowProcW(hwnd, message, wParam, lParam);
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  Seen s;
  s.code = header->code;
  switch (header->code) {
    // These notifications share the NMTREEVIEWW layout. Others, such as TVN_ITEMCHANGEDW, are
    // recorded by their code alone.
    case TVN_SELCHANGINGW:
    case TVN_SELCHANGEDW:
    case TVN_ITEMEXPANDINGW:
    case TVN_ITEMEXPANDEDW:
    case TVN_DELETEITEMW:
    case TVN_BEGINDRAGW: {
      auto* nm = reinterpret_cast<NMTREEVIEWW*>(lParam);
      s.oldItem = nm->itemOld.hItem;
      s.newItem = nm->itemNew.hItem;
      s.action = nm->action;
      break;
    }
    case TVN_GETDISPINFOW: {
      auto* di = reinterpret_cast<NMTVDISPINFOW*>(lParam);
      s.newItem = di->item.hItem;
      if (di->item.mask & TVIF_TEXT) {
        // Looking up an unknown lParam adds an empty text, so a callback item without an entry
        // reads as empty.
        const std::wstring& text = g_parent.callbackTexts[di->item.lParam];
        wcsncpy(di->item.pszText, text.c_str(), static_cast<std::size_t>(di->item.cchTextMax));
      }
      break;
    }
    case TVN_BEGINLABELEDITW:
    case TVN_ENDLABELEDITW: {
      auto* di = reinterpret_cast<NMTVDISPINFOW*>(lParam);
      s.newItem = di->item.hItem;
      s.nullText = di->item.pszText == nullptr;
      if (di->item.pszText) s.text = di->item.pszText;
      break;
    }
    case NM_CUSTOMDRAW:
      s.stage = reinterpret_cast<NMCUSTOMDRAW*>(lParam)->dwDrawStage;
      break;
    default:
      break;
  }
  // Paint notifications are recorded only while a hook is set; otherwise a repaint at a chance
  // moment would disturb the exact sequences tests compare.
  if (header->code != NM_CUSTOMDRAW || g_parent.hook) g_parent.seen.push_back(s);
  if (g_parent.hook) {
    const LRESULT r = g_parent.hook(header);
    // A negative value means the hook leaves the answer to the table, so a hook can watch without
    // deciding.
    if (r >= 0) return r;
  }
  // A find, unlike the index operator, leaves the table unchanged for codes nobody set.
  auto it = g_parent.answers.find(header->code);
  return it == g_parent.answers.end() ? 0 : it->second;
}

class TreeViewTest : public ::testing::Test {
 protected:
  // Runs once for the suite, as the control classes and the parent's class need a single
  // registration.
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_TREEVIEW_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"TreeTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    // The records are cleared before the window is made, so nothing from an earlier test remains.
    g_parent = Parent{};
    parent_ = CreateWindowExW(0, L"TreeTestParent", L"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 240, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // Hooks capture locals of the test body, which are gone by now, while destroying the tree
    // still sends notifications. The hook must therefore go before the window.
    g_parent.hook = nullptr;
    DestroyWindow(parent_);
    t::Pump();
    // The image lists go last, after the windows that draw with them.
    for (HIMAGELIST l : lists_) ImageList_Destroy(l);
  }
  // Makes a tree of 240 by 200 pixels at the parent's origin; the menu argument carries the id of
  // a child window.
  HWND Tree(DWORD style = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT) {
    HWND h = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 240, 200, parent_,
                             reinterpret_cast<HMENU>(static_cast<std::intptr_t>(9)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    // Pending messages are worked off here, so that what creation left in the queue does not mix
    // with the test's own steps.
    t::Pump();
    return h;
  }
  // Inserts one item and returns its handle, or null when the tree refuses. The number of children
  // counts just when extraMask holds TVIF_CHILDREN, and the text may be the callback marker.
  static HTREEITEM Add(HWND tree, HTREEITEM parent, const wchar_t* text, LPARAM param = 0, UINT extraMask = 0,
                       int children = 0, HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCTW in{};
    in.hParent = parent;
    in.hInsertAfter = after;
    in.item.mask = TVIF_TEXT | TVIF_PARAM | extraMask;
    in.item.pszText = const_cast<wchar_t*>(text);
    in.item.lParam = param;
    in.item.cChildren = children;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
  }
  // Reads a label through a buffer of the given size. The answer "<false>" marks a refused
  // request, which an empty string would hide.
  static std::wstring Text(HWND tree, HTREEITEM item, int size = 256) {
    // At least one character is allocated and filled with '#', so an unwritten buffer cannot pass
    // for an empty label.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(std::max(size, 1)), L'#');
    TVITEMW it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buffer.data();
    it.cchTextMax = size;
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return L"<false>";
    return buffer.data();
  }
  static HTREEITEM Next(HWND tree, WPARAM code, HTREEITEM item = nullptr) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }
  static LRESULT Expand(HWND tree, HTREEITEM item, UINT code) {
    return SendMessageW(tree, TVM_EXPAND, code, reinterpret_cast<LPARAM>(item));
  }
  // Gives the rectangle of the label or of the whole row, in client coordinates. An item without a
  // rectangle yields -1 on all sides, which stale handles are recognised by.
  static RECT ItemRect(HWND tree, HTREEITEM item, bool label) {
    RECT r{};
    // The message expects the item's handle in the first bytes of the rectangle it will fill;
    // copying the bytes avoids reading a RECT through a pointer of another type.
    std::memcpy(&r, &item, sizeof item);
    if (!SendMessageW(tree, TVM_GETITEMRECT, label ? TRUE : FALSE, reinterpret_cast<LPARAM>(&r))) return RECT{-1, -1, -1, -1};
    return r;
  }
  // The point is a copy, so converting it in place leaves the caller's point alone.
  static POINT Screen(HWND hwnd, POINT client) {
    ClientToScreen(hwnd, &client);
    return client;
  }
  // Lists the recorded codes in order of arrival. With no filter it gives them all; with one, the
  // sequence can be compared without the notifications a test does not care about.
  std::vector<UINT> Codes(std::initializer_list<UINT> only = {}) const {
    std::vector<UINT> codes;
    for (const Seen& s : g_parent.seen)
      if (only.size() == 0 || std::find(only.begin(), only.end(), s.code) != only.end()) codes.push_back(s.code);
    return codes;
  }
  // Keeps the list for TearDown, since a tree does not own the normal image list it is given.
  HIMAGELIST Images(COLORREF colour) {
    lists_.push_back(q7test::SolidImageList(16, 16, colour));
    return lists_.back();
  }
  HWND parent_ = nullptr;
  std::vector<HIMAGELIST> lists_;
};

TEST_F(TreeViewTest, ExpansionIsAskedToldAndVetoed) {
  HWND tree = Tree();
  HTREEITEM a = Add(tree, TVI_ROOT, L"a");
  Add(tree, a, L"a1");
  // Inserting may notify as well, so the record is emptied to leave just what the expansion tells.
  g_parent.seen.clear();
  EXPECT_TRUE(Expand(tree, a, TVE_EXPAND));
  // The question comes first, then the state change, then the report. An ASSERT is needed because
  // the lines below index into the record.
  ASSERT_EQ(Codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGW, TVN_ITEMCHANGEDW, TVN_ITEMEXPANDEDW}));
  EXPECT_EQ(g_parent.seen[0].newItem, a);
  EXPECT_EQ(g_parent.seen[0].action, TVE_EXPAND);
  // The mask limits the answer to the expanded bit, so comparing with that bit is exact.
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), TVIS_EXPANDED);
  // Expanding an open item changes nothing and asks nobody.
  g_parent.seen.clear();
  EXPECT_FALSE(Expand(tree, a, TVE_EXPAND));
  EXPECT_TRUE(g_parent.seen.empty());
  // A TRUE answer keeps the item open and tells no EXPANDED.
  g_parent.answers[TVN_ITEMEXPANDINGW] = TRUE;
  EXPECT_FALSE(Expand(tree, a, TVE_TOGGLE));
  EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGW}));
  // The parent is told the resolved action: toggling an open item arrives as a collapse.
  EXPECT_EQ(g_parent.seen[0].action, TVE_COLLAPSE);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), TVIS_EXPANDED);
  // An item without children or an announced one has nothing to open.
  g_parent.answers.clear();
  HTREEITEM leaf = Add(tree, TVI_ROOT, L"leaf");
  g_parent.seen.clear();
  EXPECT_FALSE(Expand(tree, leaf, TVE_EXPAND));
  EXPECT_TRUE(g_parent.seen.empty());
}

TEST_F(TreeViewTest, CollapseResetDeletesTheChildrenAndTheNextExpansionAsksAgain) {
  HWND tree = Tree();
  // An item announcing one child that its parent fills on expansion, as lazy trees do.
  HTREEITEM folder = Add(tree, TVI_ROOT, L"folder", 0, TVIF_CHILDREN, 1);
  int fills = 0;
  // Plays a parent that fills branches on demand: it inserts two children while the expansion is
  // still being asked, so they exist by the time the branch opens.
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    auto* nm = reinterpret_cast<NMTREEVIEWW*>(h);
    if (h->code == TVN_ITEMEXPANDINGW && nm->action == TVE_EXPAND) {
      ++fills;
      // The number of the fill is part of the data: the first gives 101 and 201, the second 102
      // and 202. The text read later thus tells which fill an item comes from.
      Add(tree, nm->itemNew.hItem, LPSTR_TEXTCALLBACKW, 100 + fills);
      Add(tree, nm->itemNew.hItem, LPSTR_TEXTCALLBACKW, 200 + fills);
    }
    // Leaving the answer to the empty table gives 0, which permits the expansion.
    return -1;
  };
  g_parent.callbackTexts = {{101, L"one"}, {201, L"two"}, {102, L"uno"}, {202, L"dos"}};
  // cChildren 1 shows a button before any child exists: the press on it expands.
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const RECT row = ItemRect(tree, folder, false);
  const int indent = static_cast<int>(SendMessageW(tree, TVM_GETINDENT, 0, 0));
  // A root item's button stands in the first column, so half an indent across and half the row
  // down hits its middle.
  t::Click(Screen(tree, POINT{indent / 2, (row.top + row.bottom) / 2}));
  EXPECT_EQ(fills, 1);
  HTREEITEM first = Next(tree, TVGN_CHILD, folder);
  EXPECT_EQ(Text(tree, first), L"one");
  // Painting asks the callback items for their texts.
  g_parent.seen.clear();
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  // Both children are visible and store no text of their own, so a paint has to ask at least
  // twice.
  EXPECT_GE(Codes({TVN_GETDISPINFOW}).size(), 2u);
  g_parent.seen.clear();
  EXPECT_TRUE(Expand(tree, folder, TVE_COLLAPSE | TVE_COLLAPSERESET));
  EXPECT_EQ(Codes({TVN_DELETEITEMW}).size(), 2u);
  EXPECT_EQ(Next(tree, TVGN_CHILD, folder), nullptr);
  // The handle of a deleted child must be refused, not answered with old text.
  EXPECT_EQ(Text(tree, first), L"<false>");
  // The first record is the question before the collapse, and it carries the reset flag along with
  // the action.
  EXPECT_EQ(g_parent.seen.front().action, TVE_COLLAPSE | TVE_COLLAPSERESET);
  EXPECT_TRUE(Expand(tree, folder, TVE_EXPAND));  // the button stayed
  EXPECT_EQ(fills, 2);
  // Reading "uno" proves that the children come from the second fill and not from the first.
  EXPECT_EQ(Text(tree, Next(tree, TVGN_CHILD, folder)), L"uno");
}

TEST_F(TreeViewTest, DeletingReportsChildrenBeforeTheirParentAndMovesTheSelection) {
  HWND tree = Tree();
  HTREEITEM a = Add(tree, TVI_ROOT, L"a");
  HTREEITEM a1 = Add(tree, a, L"a1");
  HTREEITEM a1x = Add(tree, a1, L"a1x");
  HTREEITEM a2 = Add(tree, a, L"a2");
  HTREEITEM b = Add(tree, TVI_ROOT, L"b");
  // The selection is placed deepest in the branch that will go, so deleting has to move it out of
  // the whole branch.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1x));
  g_parent.seen.clear();
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a)));
  std::vector<HTREEITEM> deleted;
  for (const Seen& s : g_parent.seen)
    if (s.code == TVN_DELETEITEMW) deleted.push_back(s.oldItem);
  // Children go before their parent at each level: a1x before a1, then the sibling a2, and a
  // itself last. A parent that frees its data here can still rely on the ancestors.
  EXPECT_EQ(deleted, (std::vector<HTREEITEM>{a1x, a1, a2, a}));
  // The selection went to the next sibling of the branch, before the branch went.
  EXPECT_EQ(Codes({TVN_SELCHANGEDW, TVN_DELETEITEMW}).front(), TVN_SELCHANGEDW);
  EXPECT_EQ(Next(tree, TVGN_CARET), b);
  // Four of the five items went with the branch, so b alone is left.
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 1);
  // Deleting everything leaves no selection and no item.
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
  EXPECT_EQ(Next(tree, TVGN_CARET), nullptr);
  EXPECT_EQ(Next(tree, TVGN_ROOT), nullptr);
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
}

TEST_F(TreeViewTest, StaleAndForeignHandlesAnswerFalseOrNull) {
  HWND tree = Tree();
  HTREEITEM a = Add(tree, TVI_ROOT, L"a");
  HTREEITEM gone = Add(tree, a, L"gone");
  SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(gone));
  HTREEITEM reused = Add(tree, a, L"new");  // may take the slot, never the handle
  // The new item may reuse memory, but an equal handle would make the old one valid again and
  // defeat the checks below.
  ASSERT_NE(reused, gone);
  const HTREEITEM bogus = reinterpret_cast<HTREEITEM>(static_cast<std::uintptr_t>(0x12345678));
  // Three kinds of bad handle: one that was valid once, one that never was, and TVI_FIRST, which
  // is a place for insertion and no item.
  for (HTREEITEM h : {gone, bogus, TVI_FIRST}) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(h));
    TVITEMW it{};
    it.mask = TVIF_PARAM | TVIF_STATE;
    it.hItem = h;
    EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_FALSE(SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_FALSE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(h)));
    EXPECT_FALSE(Expand(tree, h, TVE_EXPAND));
    EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(h)));
    EXPECT_FALSE(SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(h)));
    // The helper turns the refusal into -1, a left edge a visible label does not have here.
    EXPECT_EQ(ItemRect(tree, h, true).left, -1);
    for (WPARAM code : {TVGN_NEXT, TVGN_CHILD, TVGN_PARENT, TVGN_NEXTVISIBLE, TVGN_PREVIOUS})
      EXPECT_EQ(Next(tree, code, h), nullptr);
    EXPECT_EQ(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(h)), 0);
    EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(h), 0xFFFF), 0);
    TVINSERTSTRUCTW in{};
    // The bad handle stands as the parent of a new item; accepting it would hang a child on
    // nothing.
    in.hParent = h;
    in.hInsertAfter = TVI_LAST;
    EXPECT_EQ(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)), 0);
    // The comparison is a harmless constant, so a refusal can only come from the handle.
    TVSORTCB sort{h, [](LPARAM, LPARAM, LPARAM) { return 0; }, 0};
    EXPECT_FALSE(SendMessageW(tree, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort)));
  }
  // After all the refused calls the living item must still have its text and its place.
  EXPECT_EQ(Text(tree, reused), L"new");
  EXPECT_EQ(Next(tree, TVGN_PARENT, reused), a);
}

TEST_F(TreeViewTest, TextsComeWholeAndCutToTheBuffer) {
  HWND tree = Tree();
  // The length is beyond the few hundred characters a fixed buffer usually has, so a tree that cut
  // labels on storing them would be noticed.
  const std::wstring longText(600, L'x');
  HTREEITEM item = Add(tree, TVI_ROOT, longText.c_str());
  EXPECT_EQ(Text(tree, item, 1000), longText);
  // A buffer of 4 takes three characters and the terminator.
  EXPECT_EQ(Text(tree, item, 4), L"xxx");
  EXPECT_EQ(Text(tree, item, 1), L"");  // only the terminator fits
  // A zero-sized buffer is not written.
  wchar_t probe = L'#';
  TVITEMW it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  // The buffer is a single character with a declared size of 0; the request succeeds, yet the
  // character must stay as it was.
  it.pszText = &probe;
  it.cchTextMax = 0;
  EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(probe, L'#');
}

TEST_F(TreeViewTest, HitTestNamesEveryPartOfARow) {
  HWND tree = Tree();
  // The images are 16 pixels wide, which gives each row an icon part between its indent and its
  // label.
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(Images(RGB(200, 0, 0))));
  HTREEITEM a = Add(tree, TVI_ROOT, L"parent");
  HTREEITEM child = Add(tree, a, L"child");
  Expand(tree, a, TVE_EXPAND);
  const int indent = static_cast<int>(SendMessageW(tree, TVM_GETINDENT, 0, 0));
  const RECT label = ItemRect(tree, child, true);
  // The child's row is measured after the expansion; while the branch was closed it had no place
  // on screen.
  const RECT row = ItemRect(tree, child, false);
  const int y = (row.top + row.bottom) / 2;
  const int h = row.bottom - row.top;
  // The points are client coordinates. The parent is the first row, so h / 2 is its middle, while
  // y is the middle of the child's row; 8 pixels left of the label falls inside the icon.
  struct Case {
    POINT at;
    UINT flags;
    HTREEITEM item;
  } cases[] = {
      {{indent / 2, h / 2}, TVHT_ONITEMBUTTON, a},            // the parent's +/- box
      {{indent / 2, y}, TVHT_ONITEMINDENT, child},            // the child's first column: a line, no button
      {{indent + indent / 2, y}, TVHT_ONITEMINDENT, child},   // its own column: no button without children
      {{label.left - 8, y}, TVHT_ONITEMICON, child},
      {{label.left + 3, y}, TVHT_ONITEMLABEL, child},
      {{label.right + 5, y}, TVHT_ONITEMRIGHT, child},
      {{20, row.bottom + 3 * h}, TVHT_NOWHERE, nullptr},      // below the last item
      {{20, -4}, TVHT_ABOVE, nullptr},
      {{-3, y}, TVHT_TOLEFT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    TVHITTESTINFO info{c.at, 0, nullptr};
    const auto found = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(info.flags, c.flags);
    // The item comes back twice, as the result and in the structure, and both must name the same
    // one.
    EXPECT_EQ(found, c.item);
    EXPECT_EQ(info.hItem, c.item);
  }
}

TEST_F(TreeViewTest, CustomDrawColoursStatesAndMovesItems) {
  // Neither lines nor buttons are drawn, so the pixels counted below come from labels and their
  // background.
  HWND tree = Tree(TVS_SHOWSELALWAYS);
  // Wide letters with many strokes give enough ink to count even when the edges are smoothed.
  HTREEITEM a = Add(tree, TVI_ROOT, L"WWWWWW");
  HTREEITEM b = Add(tree, TVI_ROOT, L"WWWWWW");
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a));
  const RECT la = ItemRect(tree, a, true), lb = ItemRect(tree, b, true);
  // RDW_UPDATENOW paints before the call returns, so pixels can be read straight after it.
  auto paint = [&] { RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); };
  // Pixels of a colour's ink: anti-aliased text comes near the colour, on the white background.
  auto inked = [&](const RECT& r, COLORREF colour) {
    int n = 0;
    for (int x = r.left; x < r.right; ++x)
      for (int y = r.top; y < r.bottom; ++y) {
        const COLORREF p = t::Pixel(tree, POINT{x, y});
        // The distance is the sum over the three channels. For the green (0, 160, 0) the white
        // background is 255 + 95 + 255 = 605 away, far over the limit of 200, so it does not
        // count.
        const int d = std::abs(GetRValue(p) - GetRValue(colour)) + std::abs(GetGValue(p) - GetGValue(colour)) +
                      std::abs(GetBValue(p) - GetBValue(colour));
        n += d < 200;
      }
    return n;
  };
  paint();
  // One pixel in from the label's corner is background and not text, so it shows the row's fill.
  const COLORREF selBack = t::Pixel(tree, POINT{la.left + 1, la.top + 1});
  EXPECT_NE(selBack, GetSysColor(COLOR_WINDOW));  // highlighted without the focus (TVS_SHOWSELALWAYS)
  // Without item drawing asked for, only PREPAINT comes.
  g_parent.hook = [](NMHDR*) -> LRESULT { return -1; };
  g_parent.seen.clear();
  paint();
  // The default answer to the first stage asks for no item stages, so one paint gives one
  // notification.
  EXPECT_EQ(Codes({NM_CUSTOMDRAW}).size(), 1u);
  // Clearing CDIS_SELECTED draws the selected row plain; a new clrText colours the other label.
  int postPaints = 0;
  // Answers by stage: the paint as a whole asks for item notifications, then each item is altered
  // before it is drawn, and b alone asks to be told afterwards.
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    if (h->code != NM_CUSTOMDRAW) return -1;
    auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(h);
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPOSTPAINT) ++postPaints;
    if (cd->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return 0;
    if (reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec) == a) cd->nmcd.uItemState &= ~CDIS_SELECTED;
    else cd->clrText = RGB(0, 160, 0);
    return reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec) == b ? CDRF_NOTIFYPOSTPAINT : CDRF_DODEFAULT;
  };
  paint();
  // The corner that was highlighted now has the window colour, although the item is still
  // selected.
  EXPECT_EQ(t::Pixel(tree, POINT{la.left + 1, la.top + 1}), GetSysColor(COLOR_WINDOW));
  EXPECT_GT(inked(lb, RGB(0, 160, 0)), 10);
  EXPECT_EQ(postPaints, 1);  // ITEMPOSTPAINT only for the item that asked
  // A viewport origin set at PREPAINT moves every item.
  const int shift = 40;
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    if (h->code != NM_CUSTOMDRAW) return -1;
    auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(h);
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) SetViewportOrgEx(cd->nmcd.hdc, shift, 0, nullptr);
    return 0;
  };
  paint();
  // The old place of the label has to be empty; a highlight drawn at both places would otherwise
  // go unnoticed.
  EXPECT_EQ(t::Pixel(tree, POINT{la.left + 1, la.top + 1}), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(t::Pixel(tree, POINT{la.left + shift + 1, la.top + 1}), selBack);
  const RECT lbShifted{lb.left + shift, lb.top, lb.right + shift, lb.bottom};
  EXPECT_GT(inked(lbShifted, GetSysColor(COLOR_WINDOWTEXT)), 10);
}

// The tree's pixels as its top-level holds them, against WM_PRINT into a memory DC.
::testing::AssertionResult PrintEqualsWindow(HWND tree) {
  RECT c{};
  GetClientRect(tree, &c);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // The bitmap is made to match the screen, because a new memory DC holds a monochrome one and a
  // match for that would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, c.right, c.bottom);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  SendMessageW(tree, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_CHILDREN);
  // Counts the differing pixels; the position is noted just for the first of them, which is
  // usually enough to find the cause.
  int differing = 0;
  std::string first;
  for (int y = 0; y < c.bottom; ++y)
    for (int x = 0; x < c.right; ++x)
      if (GetPixel(mem, x, y) != t::Pixel(tree, POINT{x, y}) && differing++ == 0)
        first = std::to_string(x) + "," + std::to_string(y);
  // A bitmap cannot be deleted while it is selected, so the old one goes back first.
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ, the first at " << first;
}

TEST_F(TreeViewTest, PrintPaintsWhatTheWindowShowsAlsoWithTheLabelEdit) {
  HWND tree = Tree(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS);
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(Images(RGB(0, 90, 200))));
  HTREEITEM a = Add(tree, TVI_ROOT, L"Channels");
  Add(tree, a, L"Speed");
  HTREEITEM c = Add(tree, a, L"Throttle");
  // An item that announces children it does not have shows a button on a closed row, beside the
  // open branch above.
  Add(tree, TVI_ROOT, L"Outputs", 0, TVIF_CHILDREN, 1);
  Expand(tree, a, TVE_EXPAND);
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(c));
  // RDW_ALLCHILDREN makes the same call serve later, when the label edit is a child window of the
  // tree.
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  EXPECT_TRUE(PrintEqualsWindow(tree));
  // The edit covers part of the tree, so from here on the print has to include a child window as
  // well.
  HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(c)));
  ASSERT_NE(edit, nullptr);
  HideCaret(edit);  // the caret blinks over the window, in no paint
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  EXPECT_TRUE(PrintEqualsWindow(tree));
  EXPECT_TRUE(q7test::WindowMatchesGolden(tree, std::string(Q7_TEST_SOURCE_DIR) + "/platform/comctl/tests/golden",
                                          "treeview_edit.png", q7test::GoldenTolerance{8, 40}));
}

TEST_F(TreeViewTest, LabelEditAcceptsCancelsAndMayBeRefused) {
  HWND tree = Tree(TVS_EDITLABELS);
  HTREEITEM item = Add(tree, TVI_ROOT, L"old");
  // One way of ending an edit: what the parent answers, how the edit is left, and the label and
  // reported text expected afterwards.
  struct Run {
    const char* name;
    // The parent's answer to the end of the edit; non-zero accepts the typed text.
    LRESULT keep;
    UINT key;  // VK_RETURN, VK_ESCAPE, or 0: the focus leaves
    std::wstring label;
    bool nullText;
  } runs[] = {
      {"Enter without keeping", 0, VK_RETURN, L"old", false},
      {"Enter kept", 1, VK_RETURN, L"typed", false},
      {"Escape", 1, VK_ESCAPE, L"old", true},
      {"focus loss kept", 1, 0, L"typed", false},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    // A kept run leaves "typed" as the label, so each run starts by putting "old" back.
    TVITEMW reset{TVIF_TEXT, item, 0, 0, const_cast<wchar_t*>(L"old"), 0, 0, 0, 0, 0};
    SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&reset));
    g_parent.answers[TVN_ENDLABELEDITW] = r.keep;
    g_parent.seen.clear();
    HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0)), edit);
    EXPECT_EQ(GetFocus(), edit);
    // Selecting everything first makes the typed text replace the old label instead of extending
    // it.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    t::Type(L"typed");
    // Keys during the edit go to the edit, never move the tree's selection.
    t::Key(VK_HOME);
    if (r.key) t::Key(r.key);
    else SetFocus(parent_);
    t::Pump();
    EXPECT_FALSE(IsWindow(edit));
    // Once the edit has ended the tree must no longer name it, or a caller would get the handle of
    // a dead window.
    EXPECT_EQ(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0), 0);
    EXPECT_EQ(Text(tree, item), r.label);
    const std::vector<UINT> edits = Codes({TVN_BEGINLABELEDITW, TVN_ENDLABELEDITW});
    // Exactly one begin and one end may be told, even though closing the edit also takes the focus
    // from it.
    EXPECT_EQ(edits, (std::vector<UINT>{TVN_BEGINLABELEDITW, TVN_ENDLABELEDITW}));
    for (const Seen& s : g_parent.seen)
      if (s.code == TVN_ENDLABELEDITW) {
        // Escape reports a null text, so the answer 1 in that run has nothing to accept and the
        // label stays.
        EXPECT_EQ(s.nullText, r.nullText);
        if (!r.nullText) {
          EXPECT_EQ(s.text, L"typed");
        }
      }
  }
  // A refused edit opens nothing and tells no end.
  g_parent.answers[TVN_BEGINLABELEDITW] = TRUE;
  g_parent.seen.clear();
  EXPECT_EQ(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)), 0);
  EXPECT_EQ(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0), 0);
  // The begin alone is recorded, so a parent need not expect an end for an edit it refused.
  EXPECT_EQ(Codes({TVN_BEGINLABELEDITW, TVN_ENDLABELEDITW}), (std::vector<UINT>{TVN_BEGINLABELEDITW}));
  // Ending the edit from inside the begin notification is a refusal too.
  g_parent.answers.clear();
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    // The edit is ended while the tree is still waiting for the answer to the begin, so on return
    // it must notice that nothing is left to open.
    if (h->code == TVN_BEGINLABELEDITW) SendMessageW(tree, TVM_ENDEDITLABELNOW, TRUE, 0);
    return -1;
  };
  EXPECT_EQ(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)), 0);
  EXPECT_EQ(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0), 0);
  // Deleting the item being edited cancels the edit first.
  g_parent.hook = nullptr;
  HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)));
  ASSERT_NE(edit, nullptr);
  g_parent.seen.clear();
  SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_FALSE(IsWindow(edit));
  // The edit has to end while its item still exists; the other way round the parent would be told
  // about an item already reported as deleted.
  EXPECT_EQ(Codes({TVN_ENDLABELEDITW, TVN_DELETEITEMW}), (std::vector<UINT>{TVN_ENDLABELEDITW, TVN_DELETEITEMW}));
}

TEST_F(TreeViewTest, SelectionIsAskedByMouseKeysAndCodeAndMayBeVetoed) {
  HWND tree = Tree();
  HTREEITEM a = Add(tree, TVI_ROOT, L"a");
  HTREEITEM a1 = Add(tree, a, L"a1");
  HTREEITEM b = Add(tree, TVI_ROOT, L"bravo branch");
  SetFocus(tree);
  // By code: selecting a hidden item opens its branch.
  EXPECT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), TVIS_EXPANDED);
  // The record also holds other notifications, so just the selection changes are checked for their
  // cause.
  for (const Seen& s : g_parent.seen) {
    if (s.code == TVN_SELCHANGEDW) {
      EXPECT_EQ(s.action, TVC_UNKNOWN);
    }
  }
  // By keys.
  g_parent.seen.clear();
  // The next visible row after a1 is b, since a1 is the last child of its branch.
  t::Key(VK_DOWN);
  EXPECT_EQ(Next(tree, TVGN_CARET), b);
  ASSERT_EQ(Codes({TVN_SELCHANGINGW, TVN_SELCHANGEDW}).size(), 2u);
  EXPECT_EQ(g_parent.seen.back().action, TVC_BYKEYBOARD);
  t::Key(VK_UP);
  // VK_UP has put the caret back on a1. Left on an item without open children climbs to the
  // parent, and a second Left closes that parent.
  t::Key(VK_LEFT);  // a1 has no children: to its parent
  EXPECT_EQ(Next(tree, TVGN_CARET), a);
  t::Key(VK_LEFT);  // closes a
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), 0);
  // Right works in two steps as well: the first opens a, the second goes down to its first child.
  t::Key(VK_RIGHT);
  t::Key(VK_RIGHT);
  EXPECT_EQ(Next(tree, TVGN_CARET), a1);
  t::Key(VK_END);
  EXPECT_EQ(Next(tree, TVGN_CARET), b);
  t::Key(VK_HOME);
  EXPECT_EQ(Next(tree, TVGN_CARET), a);
  t::Key(VK_SUBTRACT);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), 0);
  t::Key(VK_ADD);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), TVIS_EXPANDED);
  // By mouse, and a veto keeps the selection and tells no change.
  const RECT lb = ItemRect(tree, b, true);
  g_parent.answers[TVN_SELCHANGINGW] = TRUE;
  g_parent.seen.clear();
  t::Click(Screen(tree, POINT{lb.left + 3, (lb.top + lb.bottom) / 2}));
  EXPECT_EQ(Next(tree, TVGN_CARET), a);
  // The question alone is recorded; telling a change after a veto would leave a parent with the
  // wrong item.
  EXPECT_EQ(Codes({TVN_SELCHANGINGW, TVN_SELCHANGEDW}), (std::vector<UINT>{TVN_SELCHANGINGW}));
  EXPECT_EQ(g_parent.seen.front().action, TVC_BYMOUSE);
  g_parent.answers.clear();
  t::Click(Screen(tree, POINT{lb.left + 40, (lb.top + lb.bottom) / 2}));  // far enough not to be a double click
  EXPECT_EQ(Next(tree, TVGN_CARET), b);
  // The click that was refused as a selection is still told as a click, so there are two.
  EXPECT_EQ(Codes({NM_CLICK}).size(), 2u);
  // A right click leaves the selection; NM_RCLICK non-zero stops the context menu.
  const RECT la = ItemRect(tree, a, true);
  t::Click(Screen(tree, POINT{la.left + 3, (la.top + la.bottom) / 2}), plat::ui::input::Button::Right);
  EXPECT_EQ(Next(tree, TVGN_CARET), b);
  EXPECT_EQ(g_parent.contextMenus, 1);
  // With a non-zero answer the count of menus stays at the 1 reached by the first right click.
  g_parent.answers[NM_RCLICK] = 1;
  t::Click(Screen(tree, POINT{la.left + 3, (la.top + la.bottom) / 2}), plat::ui::input::Button::Right);
  EXPECT_EQ(g_parent.contextMenus, 1);
  // The drop highlight is apart from the selection.
  EXPECT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(a1)));
  EXPECT_EQ(Next(tree, TVGN_DROPHILITE), a1);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a1), TVIS_DROPHILITED), TVIS_DROPHILITED);
  // The caret is still on b after a1 was marked as the drop target.
  EXPECT_EQ(Next(tree, TVGN_CARET), b);
}

TEST_F(TreeViewTest, DoubleClickTogglesUnlessTheParentTookIt) {
  HWND tree = Tree();
  HTREEITEM a = Add(tree, TVI_ROOT, L"a");
  Add(tree, a, L"a1");
  const RECT la = ItemRect(tree, a, true);
  const POINT at = Screen(tree, POINT{la.left + 3, (la.top + la.bottom) / 2});
  // The first double click opens the branch and the second closes it, both on the label and not on
  // the button.
  t::DoubleClick(at);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), TVIS_EXPANDED);
  EXPECT_EQ(Codes({NM_DBLCLK}).size(), 1u);
  t::DoubleClick(at);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), 0);
  g_parent.answers[NM_DBLCLK] = 1;
  t::DoubleClick(at);
  // The branch was closed before and stays so, because the non-zero answer keeps the tree from
  // toggling.
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), 0);
}

TEST_F(TreeViewTest, DraggingAnItemAsksTheParentOnce) {
  HWND tree = Tree();
  Add(tree, TVI_ROOT, L"first");
  HTREEITEM b = Add(tree, TVI_ROOT, L"second");
  const RECT lb = ItemRect(tree, b, true);
  const POINT from{lb.left + 4, (lb.top + lb.bottom) / 2};
  // The drag starts on the label and covers 30 pixels in both directions, well past the small
  // movement that still counts as a click.
  t::Drag(Screen(tree, from), Screen(tree, POINT{from.x + 30, from.y + 30}));
  // The pointer moves on after the drag has begun, yet the parent is asked a single time.
  ASSERT_EQ(Codes({TVN_BEGINDRAGW}).size(), 1u);
  for (const Seen& s : g_parent.seen) {
    if (s.code == TVN_BEGINDRAGW) {
      EXPECT_EQ(s.newItem, b);
    }
  }
}

TEST_F(TreeViewTest, SortingWithAComparisonThatIsNoOrderKeepsEveryChild) {
  HWND tree = Tree();
  HTREEITEM parent = Add(tree, TVI_ROOT, L"p");
  constexpr int kChildren = 37;
  // As 7 and 37 have no common factor, the data takes each value from 0 to 36 once, in mixed
  // order: 0, 7, 14, 21, 28, 35, 5 and so on.
  for (int i = 0; i < kChildren; ++i) Add(tree, parent, L"c", (i * 7) % kChildren);
  // Walks the children from the first along the next links and collects their data, which
  // identifies them since their labels are equal.
  auto params = [&] {
    std::vector<LPARAM> v;
    for (HTREEITEM c = Next(tree, TVGN_CHILD, parent); c; c = Next(tree, TVGN_NEXT, c)) {
      TVITEMW it{};
      it.mask = TVIF_PARAM;
      it.hItem = c;
      SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
      v.push_back(it.lParam);
    }
    return v;
  };
  // The first comparison is a proper order; the others contradict themselves. In "random" with the
  // seed 5, comparing 1 with 2 gives 70 % 3 - 1 = 0, but 2 with 1 gives 84 % 3 - 1 = -1. An
  // algorithm that trusts its comparison could run out of bounds on such answers.
  struct Order {
    const char* name;
    PFNTVCOMPARE compare;
  } orders[] = {
      {"by data", [](LPARAM a, LPARAM b, LPARAM) { return a < b ? -1 : a > b ? 1 : 0; }},
      {"always less", [](LPARAM, LPARAM, LPARAM) { return -1; }},
      {"random", [](LPARAM a, LPARAM b, LPARAM seed) { return static_cast<int>((a * 31 + b * 17 + seed) % 3) - 1; }},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    // The 5 is handed to the comparison as its third argument.
    TVSORTCB sort{parent, o.compare, 5};
    EXPECT_TRUE(SendMessageW(tree, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort)));
    std::vector<LPARAM> got = params();
    // The count is asserted before the values are indexed; a lost child or a link that ends early
    // shows here.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kChildren));
    if (std::string(o.name) == "by data") {
      for (int i = 0; i < kChildren; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
    }
    // For the contradicting comparisons no particular order can be expected, so the values are
    // sorted and must be 0 to 36 again, with none lost or doubled.
    std::sort(got.begin(), got.end());
    for (int i = 0; i < kChildren; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
    // The links both ways agree.
    HTREEITEM last = nullptr;
    // Going forward to the last child and back from there must pass the same number; a sort that
    // mended one direction only would fail.
    for (HTREEITEM c = Next(tree, TVGN_CHILD, parent); c; c = Next(tree, TVGN_NEXT, c)) last = c;
    int back = 0;
    for (HTREEITEM c = last; c; c = Next(tree, TVGN_PREVIOUS, c)) ++back;
    EXPECT_EQ(back, kChildren);
  }
}

TEST_F(TreeViewTest, ScrollingKeepsTheSelectionInViewAndFollowsTheBars) {
  HWND tree = Tree(TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | WS_VSCROLL | WS_HSCROLL);
  HTREEITEM last = nullptr;
  // The temporary text lives until the whole statement is done, and the insertion message has
  // returned by then.
  for (int i = 0; i < 100; ++i) last = Add(tree, TVI_ROOT, (L"row " + std::to_wstring(i)).c_str());
  HTREEITEM first = Next(tree, TVGN_ROOT);
  EXPECT_EQ(Next(tree, TVGN_FIRSTVISIBLE), first);
  EXPECT_TRUE(SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(last)));
  const int page = static_cast<int>(SendMessageW(tree, TVM_GETVISIBLECOUNT, 0, 0));
  HTREEITEM top = Next(tree, TVGN_FIRSTVISIBLE);
  int below = 0;
  // Counts from the top row to the end of the tree; it equals the page just when the last row is
  // fully at the bottom.
  for (HTREEITEM i = top; i; i = Next(tree, TVGN_NEXTVISIBLE, i)) ++below;
  EXPECT_EQ(below, page);  // the last row sits at the bottom of the page
  // The bar counts in rows: with a page of 12, for example, the top row would be number 88.
  EXPECT_EQ(GetScrollPos(tree, SB_VERT), 100 - page);
  SendMessageW(tree, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(Next(tree, TVGN_FIRSTVISIBLE), first);
  SendMessageW(tree, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Next(tree, TVGN_FIRSTVISIBLE), Next(tree, TVGN_NEXT, first));
  SetFocus(tree);
  t::Wheel(Screen(tree, POINT{50, 50}), -1);
  // The line down before left the position at 1, and one notch of the wheel adds three rows.
  EXPECT_EQ(GetScrollPos(tree, SB_VERT), 4);
  SendMessageW(tree, WM_HSCROLL, SB_LEFT, 0);
  EXPECT_EQ(GetScrollPos(tree, SB_HORZ), 0);
  // Page Down from the top row moves the caret a page less one and keeps it in view.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
  SetFocus(tree);
  // The second press has to scroll, because the first one already brings the caret to the end of
  // the page.
  t::Key(VK_NEXT);
  t::Key(VK_NEXT);
  const RECT caret = ItemRect(tree, Next(tree, TVGN_CARET), false);
  RECT client{};
  GetClientRect(tree, &client);
  EXPECT_GE(caret.top, 0);
  EXPECT_LE(caret.bottom, client.bottom);
}

// The caret is made visible before its rows are painted; when painting finds a row wider than the tree, the
// horizontal bar that comes takes a row from the page, and the caret at the bottom stays in view.
TEST_F(TreeViewTest, AHorizontalBarThatComesKeepsTheCaretInView) {
  HWND tree = Tree(TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | WS_VSCROLL | WS_HSCROLL);
  HTREEITEM target = nullptr;
  for (int i = 0; i < 40; ++i) {
    const std::wstring text = L"row " + std::to_wstring(i) + L" whose label is far wider than the tree it stands in";
    HTREEITEM item = Add(tree, TVI_ROOT, text.c_str());
    // The target is in the middle of 40 rows, so it has to be scrolled to and rows remain below
    // it.
    if (i == 20) target = item;
  }
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(target));
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(target));
  // The paint measures the long labels, and that is what brings the horizontal bar.
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  t::Pump();
  RECT client{};
  // The client area is read after the paint, when the bar has already taken its part of the
  // height.
  GetClientRect(tree, &client);
  const RECT caret = ItemRect(tree, target, false);
  EXPECT_GE(caret.top, 0);
  EXPECT_LE(caret.bottom, client.bottom) << "client " << client.bottom << ", the caret's row " << caret.top;
}

TEST_F(TreeViewTest, CheckBoxesAndStateChangesAreTold) {
  HWND tree = Tree(TVS_CHECKBOXES | TVS_LINESATROOT);
  TVINSERTSTRUCTW in{};
  in.hParent = TVI_ROOT;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT | TVIF_STATE;
  in.item.pszText = const_cast<wchar_t*>(L"check me");
  // State image 1 is the empty box and 2 the checked one; index 0 would mean no box at all.
  in.item.state = INDEXTOSTATEIMAGEMASK(1);
  in.item.stateMask = TVIS_STATEIMAGEMASK;
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
  // Nobody gave the tree a state image list, so the check box style must have made one.
  ASSERT_NE(SendMessageW(tree, TVM_GETIMAGELIST, TVSIL_STATE, 0), 0);
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  SetFocus(tree);
  g_parent.seen.clear();
  t::Key(VK_SPACE);
  // The mask cuts out the image index, so the selected bit of the same item does not disturb the
  // comparison.
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_STATEIMAGEMASK),
            static_cast<LRESULT>(INDEXTOSTATEIMAGEMASK(2)));
  EXPECT_EQ(Codes({TVN_ITEMCHANGEDW}).size(), 1u);
  // A click on the box toggles it back.
  const RECT label = ItemRect(tree, item, true);
  // The box stands directly left of the label because the tree has no normal images, so 8 pixels
  // to the left hits it.
  t::Click(Screen(tree, POINT{label.left - 8, (label.top + label.bottom) / 2}));
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_STATEIMAGEMASK),
            static_cast<LRESULT>(INDEXTOSTATEIMAGEMASK(1)));
}

TEST_F(TreeViewTest, SettingsAnswerTheirOldValues) {
  HWND tree = Tree();
  // The old value -1 means that no colour was set and the system's is used.
  EXPECT_EQ(SendMessageW(tree, TVM_SETBKCOLOR, 0, RGB(1, 2, 3)), -1);
  // Setting -1 returns to the system colour, and the answer is the colour set one line above.
  EXPECT_EQ(SendMessageW(tree, TVM_SETBKCOLOR, 0, -1), RGB(1, 2, 3));
  EXPECT_EQ(SendMessageW(tree, TVM_SETTEXTCOLOR, 0, RGB(4, 5, 6)), -1);
  EXPECT_EQ(SendMessageW(tree, TVM_GETTEXTCOLOR, 0, 0), RGB(4, 5, 6));
  const LRESULT time = SendMessageW(tree, TVM_SETSCROLLTIME, 100, 0);
  EXPECT_GT(time, 0);
  EXPECT_EQ(SendMessageW(tree, TVM_GETSCROLLTIME, 0, 0), 100);
  EXPECT_EQ(SendMessageW(tree, TVM_SETEXTENDEDSTYLE, 0xFFFF, 0xFFFF), 0);
  // All bits were offered, but the tree keeps just the one it supports.
  EXPECT_EQ(SendMessageW(tree, TVM_GETEXTENDEDSTYLE, 0, 0), static_cast<LRESULT>(TVS_EX_MULTISELECT));
  HIMAGELIST list = Images(RGB(9, 9, 9));
  EXPECT_EQ(SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list)), 0);
  EXPECT_EQ(SendMessageW(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0), reinterpret_cast<LRESULT>(list));
  // The background colour fills the rows.
  SendMessageW(tree, TVM_SETBKCOLOR, 0, RGB(250, 240, 200));
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(t::Pixel(tree, POINT{200, 150}), RGB(250, 240, 200));
}

}  // namespace

namespace {

// A row's lines stay inside it: the line of a deeper row's ancestor never crosses the ancestor's image.
TEST_F(TreeViewTest, LinesStayInTheirRows) {
  HWND tree = Tree();
  // A keyed picture: the key colour around an opaque inside.
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
  // Handing the list to lists_ leaves its destruction to TearDown, after the tree has gone.
  lists_.push_back(list);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (auto [r, c] : {std::pair{RECT{0, 0, 16, 16}, RGB(0, 255, 255)}, std::pair{RECT{0, 0, 16, 16}, RGB(250, 210, 90)}}) {
    HBRUSH brush = CreateSolidBrush(c);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  // The bitmap has to leave the DC before it is added, since an image list cannot take one that is
  // still selected.
  SelectObject(dc, old);
  DeleteDC(dc);
  ImageList_AddMasked(list, bitmap, RGB(0, 255, 255));
  // The image list holds its own copy of the pixels, so the bitmap can go at once.
  DeleteObject(bitmap);
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
  HTREEITEM a = Add(tree, TVI_ROOT, L"parent");
  HTREEITEM child = Add(tree, a, L"child");
  // The grandchild makes a row two levels deep, and the second child below makes the line of the
  // first level run on past it.
  Add(tree, child, L"grandchild");
  Add(tree, a, L"second child");
  Expand(tree, a, TVE_EXPAND);
  Expand(tree, child, TVE_EXPAND);
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const RECT label = ItemRect(tree, a, true);
  int off = 0;
  // The 16 columns from left - 17 to left - 2 are the image beside the parent's label. The top and
  // bottom pixel rows are left out.
  for (int x = label.left - 17; x < label.left - 1; ++x)
    for (int y = label.top + 1; y < label.bottom - 1; ++y) off += t::Pixel(tree, POINT{x, y}) != RGB(250, 210, 90);
  EXPECT_EQ(off, 0);
}

}  // namespace

namespace {

// The parent changing the tree from inside its notifications: every handle it then hands or gets back is
// checked, nothing freed is read (the sanitizer build shows it).
TEST_F(TreeViewTest, AParentThatDeletesFromItsNotificationsLeavesASoundTree) {
  HWND tree = Tree();
  HTREEITEM a = Add(tree, TVI_ROOT, L"a");
  HTREEITEM a1 = Add(tree, a, L"a1");
  HTREEITEM a2 = Add(tree, a, L"a2");
  HTREEITEM b = Add(tree, TVI_ROOT, L"b");
  HTREEITEM c = Add(tree, TVI_ROOT, LPSTR_TEXTCALLBACKW, 7);
  // The selected item, its parent and the drop item go; the drop highlight and selection with them.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1));
  SendMessageW(tree, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(a2));
  // While a1 goes, the parent deletes b too, and tries the dying branch again.
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    auto* nm = reinterpret_cast<NMTREEVIEWW*>(h);
    // Acts on the deletion of a1 alone, so the nested deletion of b passes through the hook
    // without starting another round.
    if (h->code == TVN_DELETEITEMW && nm->itemOld.hItem == a1) {
      // The branch is already being deleted, so a second request for it is refused, while b is
      // outside it and can go.
      EXPECT_FALSE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a)));
      EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b)));
      TVINSERTSTRUCTW in{};
      in.hParent = a;
      in.hInsertAfter = TVI_LAST;
      // A new child under a dying parent would be left without one, so the insertion gives no
      // handle.
      EXPECT_EQ(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)), 0);
    }
    return -1;
  };
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a)));
  EXPECT_EQ(Next(tree, TVGN_DROPHILITE), nullptr);
  // The branch a and the item b have gone, which leaves c.
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(Next(tree, TVGN_ROOT), c);
  // A callback item deleted while its text is asked for, in painting and in TVM_GETITEMW.
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    if (h->code == TVN_GETDISPINFOW) SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(c));
    return -1;
  };
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  // The item vanished while its own row was being drawn; the paint must finish without it.
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
  HTREEITEM d = Add(tree, TVI_ROOT, LPSTR_TEXTCALLBACKW, 8);
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    if (h->code == TVN_GETDISPINFOW) SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(d));
    return -1;
  };
  // The item goes between the request and the answer, so the tree has to look it up again and
  // refuse.
  EXPECT_EQ(Text(tree, d), L"<false>");
  // Everything deleted while an expansion is asked, and while a selection changes.
  HTREEITEM e = Add(tree, TVI_ROOT, L"e");
  Add(tree, e, L"e1");
  HTREEITEM f = Add(tree, TVI_ROOT, L"f");
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    // Both hooks wipe the whole tree while the question is still open, so on return the item asked
    // about no longer exists.
    if (h->code == TVN_ITEMEXPANDINGW || h->code == TVN_SELCHANGINGW)
      SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    return -1;
  };
  EXPECT_FALSE(Expand(tree, e, TVE_EXPAND));
  // The first wipe also took f, so a new one is needed for the selection.
  f = Add(tree, TVI_ROOT, L"f");
  EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(f)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
  // The vetoless selection must not end on the deleted item, so no caret is left.
  EXPECT_EQ(Next(tree, TVGN_CARET), nullptr);
}

}  // namespace

namespace {

// The pointer resting on a label shows the parent's info tip after the tip's initial delay; the item under
// the pointer is drawn hot; a selected row with TVS_FULLROWSELECT is highlighted across.
TEST_F(TreeViewTest, InfoTipHotTrackingAndFullRowSelection) {
  // The tree is made after the clock is replaced, so its delays run on time the test moves forward
  // by hand.
  auto clock = std::make_shared<plat::ManualClock>(100000);
  plat::SetClock(clock);
  HWND tree = Tree(TVS_INFOTIP | TVS_TRACKSELECT | TVS_FULLROWSELECT | TVS_SHOWSELALWAYS);
  HTREEITEM a = Add(tree, TVI_ROOT, L"WWWWWWWW");
  HTREEITEM b = Add(tree, TVI_ROOT, L"second");
  g_parent.hook = [&](NMHDR* h) -> LRESULT {
    // Everything but the request for the tip's text goes on to the table of answers.
    if (h->code != TVN_GETINFOTIPW) return -1;
    auto* tip = reinterpret_cast<NMTVGETINFOTIPW*>(h);
    EXPECT_EQ(tip->hItem, a);
    EXPECT_EQ(std::wstring(tip->pszText), L"WWWWWWWW");  // the label comes filled in
    wcsncpy(tip->pszText, L"Engine speed, 200 Hz", static_cast<std::size_t>(tip->cchTextMax));
    return 0;
  };
  const RECT la = ItemRect(tree, a, true);
  // The first move makes the label the tip's tool, the next one inside it starts the tip's wait.
  t::MoveMouse(Screen(tree, POINT{la.left + 4, (la.top + la.bottom) / 2}));
  t::MoveMouse(Screen(tree, POINT{la.left + 5, (la.top + la.bottom) / 2}));
  HWND tip = reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  // The wait is asked of the tip, so the clock moves by exactly the delay it uses.
  clock->Advance(static_cast<std::uint64_t>(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0)));
  t::Pump();
  t::Pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  wchar_t shown[64] = {};
  // The tip window's own text is what it shows, so this proves that the parent's answer replaced
  // the label.
  SendMessageW(tip, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(shown));
  EXPECT_EQ(std::wstring(shown), L"Engine speed, 200 Hz");
  // The hot label is drawn in the hot-tracking colour.
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  int hot = 0;
  for (int x = la.left; x < la.right; ++x)
    for (int y = la.top; y < la.bottom; ++y) hot += t::Pixel(tree, POINT{x, y}) == GetSysColor(COLOR_HOTLIGHT);
  EXPECT_GT(hot, 5);
  // A selected row is highlighted up to the right edge.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(b));
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const RECT row = ItemRect(tree, b, false);
  // Three pixels in from the right edge is far past the short label, so a fill there comes from
  // the whole row.
  const COLORREF far = t::Pixel(tree, POINT{row.right - 3, (row.top + row.bottom) / 2});
  EXPECT_NE(far, GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(far, t::Pixel(tree, POINT{ItemRect(tree, b, true).left + 1, row.top + 1}));
  // The hook refers to locals of this test and goes before the tree, whose destruction sends more
  // notifications.
  g_parent.hook = nullptr;
  DestroyWindow(tree);
  // The manual clock is taken out again after the tree has gone; left in place it would hold up
  // the delays of later tests.
  plat::SetClock(nullptr);
}

}  // namespace

namespace {

// Joins the labels of the direct children with blanks, in the order of the next links, so a whole
// branch can be compared as one string.
std::wstring Order(HWND tree, HTREEITEM parent) {
  std::wstring all;
  for (HTREEITEM c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                                              reinterpret_cast<LPARAM>(parent)));
       c; c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)))) {
    wchar_t text[32] = {};
    TVITEMW it{TVIF_TEXT, c, 0, 0, text, 32, 0, 0, 0, 0};
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    all += std::wstring(all.empty() ? L"" : L" ") + text;
  }
  return all;
}

TEST_F(TreeViewTest, InsertionPlacesSortingTypedSearchAndSingleExpand) {
  HWND tree = Tree(TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SINGLEEXPAND);
  HTREEITEM p = Add(tree, TVI_ROOT, L"p");
  HTREEITEM m = Add(tree, p, L"m");
  Add(tree, p, L"z");
  // The places build up step by step: "m z", then "a m z" with TVI_FIRST, "a m n z" after m, and
  // the two sorted insertions put B after a and Q after n.
  Add(tree, p, L"a", 0, 0, 0, TVI_FIRST);
  Add(tree, p, L"n", 0, 0, 0, m);
  Add(tree, p, L"B", 0, 0, 0, TVI_SORT);
  Add(tree, p, L"Q", 0, 0, 0, TVI_SORT);
  // Sorting ignores case; by character codes B and Q would both stand before a.
  EXPECT_EQ(Order(tree, p), L"a B m n Q z");
  // The item is put at the end on purpose, so the sort below has something to move.
  Add(tree, p, L"c", 0, 0, 0, TVI_LAST);
  EXPECT_TRUE(SendMessageW(tree, TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(p)));
  EXPECT_EQ(Order(tree, p), L"a B c m n Q z");
  // Typed characters pick the next open row starting with them, without regard to case.
  HTREEITEM other = Add(tree, TVI_ROOT, L"other");
  Add(tree, other, L"o1");
  Expand(tree, p, TVE_EXPAND);
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(p));
  SetFocus(tree);
  // A small q must find the item Q. The branch was opened first, because rows in a closed one are
  // not searched.
  t::Type(L"q");
  EXPECT_EQ(Text(tree, Next(tree, TVGN_CARET)), L"Q");
  // With TVS_SINGLEEXPAND the user's selection opens its branch and closes the one it left.
  const RECT lo = ItemRect(tree, other, true);
  t::Click(Screen(tree, POINT{lo.left + 3, (lo.top + lo.bottom) / 2}));
  EXPECT_EQ(Next(tree, TVGN_CARET), other);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(other), TVIS_EXPANDED), TVIS_EXPANDED);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(p), TVIS_EXPANDED), 0);
}

// A click on the label of the item already selected opens its edit once the double-click time has passed;
// a double click in that time does not.
TEST_F(TreeViewTest, AClickOnTheSelectedLabelOpensTheEditAfterTheDoubleClickTime) {
  auto clock = std::make_shared<plat::ManualClock>(100000);
  plat::SetClock(clock);
  HWND tree = Tree(TVS_EDITLABELS);
  HTREEITEM a = Add(tree, TVI_ROOT, L"label");
  SetFocus(tree);
  // The item is selected by code beforehand, since a click that first selects a label opens no
  // edit.
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a));
  const RECT la = ItemRect(tree, a, true);
  const POINT at = Screen(tree, POINT{la.left + 3, (la.top + la.bottom) / 2});
  t::Click(at);
  // Right after the click it may still become a double click, so no edit is open yet.
  EXPECT_EQ(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0), 0);
  clock->Advance(GetDoubleClickTime() + 1);
  t::Pump();
  t::Pump();
  HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0));
  ASSERT_NE(edit, nullptr);
  SendMessageW(tree, TVM_ENDEDITLABELNOW, TRUE, 0);
  EXPECT_FALSE(IsWindow(edit));
  // The jump in time keeps the next press from being paired with the earlier click.
  clock->Advance(10000);
  t::DoubleClick(at);
  // Waiting past the limit again shows that the double click cancelled the pending edit and did
  // not just delay it.
  clock->Advance(GetDoubleClickTime() + 1);
  t::Pump();
  t::Pump();
  EXPECT_EQ(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0), 0);
  DestroyWindow(tree);
  plat::SetClock(nullptr);
}

}  // namespace

// The selected label in the colours of the focus: the highlight while the tree has it; without it (before
// it ever had it too) the button face with TVS_SHOWSELALWAYS and nothing at all without; the focus coming
// back brings the highlight back. Full-row selection fills the row so.
TEST_F(TreeViewTest, TheSelectionShowsInTheHighlightWithTheFocusAndInTheButtonFaceWithout) {
  // Three styles cover a selection kept without the focus, one that vanishes without it, and one
  // that fills the whole row.
  for (const DWORD style : {DWORD{TVS_SHOWSELALWAYS}, DWORD{0}, DWORD{TVS_SHOWSELALWAYS | TVS_FULLROWSELECT}}) {
    SCOPED_TRACE(style);
    const bool always = (style & TVS_SHOWSELALWAYS) != 0;
    HWND tree = Tree(style);
    HTREEITEM a = Add(tree, TVI_ROOT, L"Oil Temperature");
    Add(tree, TVI_ROOT, L"Throttle");
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a));
    const RECT label = ItemRect(tree, a, true);
    // Inside the label left of its text, and right of the label (the full row's fill only).
    const int mid = (label.top + label.bottom) / 2;
    const POINT inLabel{label.left + 1, mid}, pastLabel{label.right + 20, mid};
    // Paints before each reading, so the pixel reflects the focus at that moment and not an
    // earlier paint.
    auto at = [&](POINT p) {
      RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      return t::Pixel(tree, p);
    };
    const COLORREF unfocused = GetSysColor(always ? COLOR_BTNFACE : COLOR_WINDOW);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const bool fullRow = (style & TVS_FULLROWSELECT) != 0;
    // This comes before the first SetFocus, as a tree that never had the focus must look like one
    // that lost it.
    EXPECT_EQ(at(inLabel), unfocused) << "never focused";
    SetFocus(tree);
    t::Pump();
    EXPECT_EQ(at(inLabel), GetSysColor(COLOR_HIGHLIGHT)) << "focused";
    EXPECT_EQ(at(pastLabel), fullRow ? GetSysColor(COLOR_HIGHLIGHT) : window) << "focused";
    SetFocus(parent_);
    t::Pump();
    EXPECT_EQ(at(inLabel), unfocused) << "unfocused";
    // Past the label, the row follows the label's colour with full-row selection and stays the
    // window colour otherwise.
    EXPECT_EQ(at(pastLabel), fullRow ? unfocused : window) << "unfocused";
    SetFocus(tree);
    t::Pump();
    EXPECT_EQ(at(inLabel), GetSysColor(COLOR_HIGHLIGHT)) << "focused again";
    // The trees share one place in the parent, so the old one goes before the next round reads
    // pixels there.
    DestroyWindow(tree);
  }
}
