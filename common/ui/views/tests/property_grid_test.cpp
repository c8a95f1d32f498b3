// The property grid on a plain parent that records and answers the tree notifications: row geometry and
// painting (pixel probes), scrolling, the split and its drag, focus moves and their events, keys, the
// dialog codes in a real dialog, removal with vetoes, and the factory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/tests/window_classes.h"
#include "common/ui/core/window_messages.h"
#include "common/ui/views/property_grid.h"
#include "common/ui/views/register_controls.h"
#include "platform/comctl/button.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/edit.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;

// What the parent heard and how it answers, by notification code.
struct Parent {
  std::vector<int> codes;
  std::vector<CPropTreeItem*> items;
  std::map<int, LRESULT> answers;
  CPropTreeItem* vetoDelete = nullptr;  // -1102 answered 1 only for this item
  void Clear() {
    codes.clear();
    items.clear();
  }
};
Parent g_parent;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* n = reinterpret_cast<const NMPROPTREE*>(lParam);
    const int code = static_cast<int>(n->hdr.code);
    g_parent.codes.push_back(code);
    g_parent.items.push_back(n->item);
    if (code == -1102) return n->item && n->item == g_parent.vetoDelete ? 1 : 0;
    auto it = g_parent.answers.find(code);
    return it == g_parent.answers.end() ? 0 : it->second;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct Counter {
  int selections = 0;
  int contextMenus = 0;
  CPropTreeItem* lastContext = nullptr;
  bool leaveHandled = true;  // what the KeyDown handler leaves in handled
  std::vector<WPARAM> keys;
  void Selection(CWin32Args*) { ++selections; }
  void Context(CWin32Args* a) {
    ++contextMenus;
    lastContext = reinterpret_cast<CPropTreeItem*>(a->lParam);
  }
  void Key(CWin32Args* a) {
    keys.push_back(a->wParam);
    a->handled = leaveHandled;
  }
};

// An item that counts what the tree calls on it.
class CountingItem : public CPropTreeItem {
 public:
  explicit CountingItem(int* moves = nullptr, int* activations = nullptr) : m_moves(moves), m_activations(activations) {}
  void OnMove() override {
    if (m_moves) ++*m_moves;
  }
  void OnActivate() override {
    if (m_activations) ++*m_activations;
  }

 private:
  int* m_moves;
  int* m_activations;
};

CPropTreeItem* Item(const wchar_t* label, const wchar_t* description = L"") {
  auto* i = new CPropTreeItem();
  i->SetLabel(label);
  i->SetDescription(description);
  return i;
}

class PropertyGridTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { uitest::RegisterTestClass(L"PropGridTestTop", &ParentProc); }
  void SetUp() override {
    g_parent = Parent{};
    m_top = uitest::MakeTopWindow(L"PropGridTestTop");
    m_grid = std::make_unique<CVrnPropertyGrid>();
  }
  void TearDown() override {
    m_grid.reset();
    DestroyWindow(m_top);
    t::Pump();
  }
  void Create(bool notify = true, RECT at = RECT{0, 0, 300, 200}) {
    if (notify) m_grid->SetStyle(m_grid->GetStyle() | PTS_NOTIFY);
    ASSERT_NE(m_grid->Create(m_top), nullptr);
    m_grid->SetWindowRect(at);
    Paint();
  }
  void Paint() {
    t::Pump();
    UpdateWindow(List());
  }
  CPropTree& Tree() { return *m_grid->GetTree(); }
  HWND List() { return Tree().GetListWindow(); }
  // Two categories: A with a1 (children a1x, a1x with child a1xx) and a2, B with b1.
  void Fill() {
    m_A = m_grid->AddItem(Item(L"Alpha"));
    m_a1 = m_grid->AddItem(Item(L"alpha one", L"the first"), m_A);
    m_a1x = m_grid->AddItem(Item(L"alpha one x"), m_a1);
    m_a1xx = m_grid->AddItem(Item(L"alpha one xx"), m_a1x);
    m_a2 = m_grid->AddItem(Item(L"alpha two"), m_A);
    m_B = m_grid->AddItem(Item(L"Bravo"));
    m_b1 = m_grid->AddItem(Item(L"bravo one"), m_B);
    for (CPropTreeItem* i : {m_A, m_a1, m_a1x, m_B}) i->SetExpanded(true);
    Tree().Repaint();
    Paint();
  }
  // A point in the middle of the row's band at x.
  POINT RowPoint(const CPropTreeItem* row, int x) {
    return POINT{x, row->GetLocation().y - Tree().GetScrollY() + 11};
  }
  POINT Screen(POINT client) {
    ClientToScreen(List(), &client);
    return client;
  }
  void Click(const CPropTreeItem* row, int x) {
    t::Click(Screen(RowPoint(row, x)));
    Paint();
  }
  void Key(UINT vk) {
    SetFocus(List());
    t::Key(vk);
    Paint();
  }
  std::vector<CPropTreeItem*> VisibleRows() {
    std::vector<CPropTreeItem*> rows;
    for (CPropTreeItem* v = Tree().GetFirstVisibleRow(); v; v = v->GetNextVisible()) rows.push_back(v);
    return rows;
  }
  int Codes(int code) const { return static_cast<int>(std::count(g_parent.codes.begin(), g_parent.codes.end(), code)); }

  HWND m_top = nullptr;
  std::unique_ptr<CVrnPropertyGrid> m_grid;
  CPropTreeItem *m_A = nullptr, *m_a1 = nullptr, *m_a1x = nullptr, *m_a1xx = nullptr, *m_a2 = nullptr;
  CPropTreeItem *m_B = nullptr, *m_b1 = nullptr;
  Counter m_count;
};

TEST_F(PropertyGridTest, DefaultsFactoryAndWindowClasses) {
  std::int32_t w = 0, h = 0;
  EXPECT_TRUE(m_grid->GetIntProperty(30, w));
  EXPECT_TRUE(m_grid->GetIntProperty(31, h));
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 200);
  EXPECT_TRUE(m_grid->IsTabStop());
  EXPECT_TRUE(m_grid->GetTabAccelerator());
  EXPECT_FALSE(Tree().IsDescriptionPaneShown());
  EXPECT_EQ(Tree().GetSplitX(), 140);
  Create(false);
  EXPECT_EQ(m_grid->GetHwnd(), Tree().m_hWnd);
  wchar_t cls[32] = {};
  GetClassNameW(m_grid->GetHwnd(), cls, 32);
  EXPECT_EQ(std::wstring(cls), L"CVrnPropTree");
  GetClassNameW(List(), cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnPropTreeList");
  EXPECT_EQ(GetDlgCtrlID(List()), 100);
  EXPECT_EQ(Tree().GetInfoWindow(), nullptr);  // a default grid has no pane
  // A default grid sends no WM_NOTIFY, yet raises SelectionChanged.
  m_grid->SelectionChanged.Add(new vrn::CEventHandlerImplT<Counter, CWin32Args>(&m_count, &Counter::Selection));
  Fill();
  Tree().MoveFocusFirst();
  EXPECT_TRUE(g_parent.codes.empty());
  EXPECT_EQ(m_count.selections, 1);

  IVrnCtrlFactory& factory = GetCtrlFactory();
  vrn::ui::views::RegisterControls(factory);
  IVrnWindow* made = factory.Create("CVrnPropertyGrid");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CVrnPropertyGrid*>(made), nullptr);
  made->Delete();
}

TEST_F(PropertyGridTest, RowHeightFollowsTheFontFrom21PixelsUp) {
  Create();
  Fill();
  bool small = false, large = false;
  for (int size = 8; size <= 40; size += 2) {
    LOGFONTW lf{};
    lf.lfHeight = -size;
    wcscpy(lf.lfFaceName, L"Sans");
    HFONT font = CreateFontIndirectW(&lf);
    SendMessageW(m_grid->GetHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HDC dc = GetDC(List());
    HGDIOBJ old = SelectObject(dc, Tree().GetFont());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    const int expected = tm.tmHeight <= 20 ? 22 : tm.tmHeight + 1;
    (tm.tmHeight <= 20 ? small : large) = true;
    EXPECT_EQ(m_a1->GetHeight(dc), expected) << "tmHeight " << tm.tmHeight;
    // The range counts the hidden root's 22 pixels besides the visible rows.
    Tree().Repaint();
    Paint();
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE;
    GetScrollInfo(List(), SB_VERT, &si);
    EXPECT_EQ(si.nMax, 22 + static_cast<int>(VisibleRows().size()) * expected) << "tmHeight " << tm.tmHeight;
    ReleaseDC(List(), dc);
    DeleteObject(font);
  }
  EXPECT_TRUE(small && large);
  EXPECT_EQ(CPropTreeItem().GetHeight(nullptr), 22);  // no owner
}

TEST_F(PropertyGridTest, GeometryOfLevelsButtonsAndLabels) {
  Create();
  Fill();
  EXPECT_EQ(VisibleRows(), (std::vector<CPropTreeItem*>{m_A, m_a1, m_a1x, m_a1xx, m_a2, m_B, m_b1}));
  struct Case {
    CPropTreeItem* row;
    int x;
    bool button;
  } cases[] = {{m_A, 0, true}, {m_a1, 0, true}, {m_a1x, 22, true}, {m_a1xx, 44, false}, {m_b1, 0, false}};
  int y = 0;
  for (CPropTreeItem* r : VisibleRows()) {
    EXPECT_EQ(r->GetLocation().y, y);
    y += 22;
  }
  for (const Case& c : cases) {
    EXPECT_EQ(c.row->GetLocation().x, c.x) << c.row->GetLabel().c_str();
    const RECT& b = c.row->GetButtonRect();
    if (c.button) {
      EXPECT_EQ(b.left, 3);
      EXPECT_EQ(b.right, 11);
      EXPECT_EQ(b.top, c.row->GetLocation().y + 11 - 5);
      EXPECT_EQ(b.bottom - b.top, 8);
    } else {
      EXPECT_TRUE(b.left == 0 && b.right == 0);
    }
  }
  // Property rows carry a value area from the split on; categories none.
  EXPECT_EQ(m_a1->GetValueRect().left, 145);
  EXPECT_EQ(m_a1->GetValueRect().right, 298);  // the list's client less 2
  EXPECT_EQ(m_A->GetValueRect().right, 0);
  // Hit codes: label, divider (within 3 px), value, button, nothing; a category has no divider.
  struct Hit {
    POINT p;
    int code;
  } hits[] = {{RowPoint(m_a1, 60), 50},  {RowPoint(m_a1, 137), 51}, {RowPoint(m_a1, 143), 51},
              {RowPoint(m_a1, 144), 53}, {RowPoint(m_a1, 6), 52},  {RowPoint(m_A, 140), 50},
              {RowPoint(m_A, 200), 53},  {POINT{50, 190}, 1}};
  for (const Hit& h : hits) EXPECT_EQ(Tree().HitTest(h.p), h.code) << h.p.x << "," << h.p.y;
}

TEST_F(PropertyGridTest, OwnBackgroundFillsACategoryBandButOnlyAPropertyValueArea) {
  Create();
  Fill();
  const COLORREF red = RGB(200, 0, 0), blue = RGB(0, 0, 200);
  m_A->SetBackColor(red);
  m_a2->SetBackColor(blue);
  m_b1->SetTextColor(RGB(0, 150, 0));
  Tree().Repaint();
  Paint();
  EXPECT_EQ(t::Pixel(List(), RowPoint(m_A, 120)), red);   // the label part of the band
  EXPECT_EQ(t::Pixel(List(), RowPoint(m_A, 250)), red);
  EXPECT_EQ(t::Pixel(List(), RowPoint(m_a2, 250)), blue);  // value area
  EXPECT_EQ(t::Pixel(List(), RowPoint(m_a2, 120)), Tree().ItemBack());
  EXPECT_EQ(t::Pixel(List(), RowPoint(m_B, 250)), Tree().CategoryBack());
  // The divider: shadow then highlight.
  EXPECT_EQ(t::Pixel(List(), RowPoint(m_a2, 140)), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(t::Pixel(List(), RowPoint(m_a2, 141)), GetSysColor(COLOR_BTNHIGHLIGHT));
}

// The focus rectangle's left edge, column b + 3, is drawn with the alternate pen over the row's height.
int FocusPixels(HWND list, POINT top, COLORREF color) {
  int n = 0;
  for (int y = top.y + 2; y < top.y + 20; ++y) n += t::Pixel(list, POINT{top.x, y}) == color ? 1 : 0;
  return n;
}

TEST_F(PropertyGridTest, FocusRectangleOnlyForALabelledRow) {
  Create();
  Fill();
  CPropTreeItem* empty = m_grid->AddItem(Item(L""), m_B);
  Tree().Repaint();
  Paint();
  const COLORREF pen = Tree().CategoryText();
  auto column = [&](CPropTreeItem* row) { return POINT{12, row->GetLocation().y - Tree().GetScrollY()}; };
  EXPECT_EQ(FocusPixels(List(), column(m_b1), pen), 0);
  // SetFocusItem invalidates the tree window only, which clips the list: Repaint shows the focus.
  Tree().SetFocusItem(m_b1);
  Tree().Repaint();
  Paint();
  EXPECT_GE(FocusPixels(List(), column(m_b1), pen), 5);
  Tree().SetFocusItem(empty);
  Tree().Repaint();
  Paint();
  EXPECT_EQ(FocusPixels(List(), column(empty), pen), 0);
  EXPECT_EQ(FocusPixels(List(), column(m_b1), pen), 0);
}

TEST_F(PropertyGridTest, ScrollingClampsAndFittingRowsStayAtTheTop) {
  Create(true, RECT{0, 0, 300, 100});
  Fill();
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE;
  GetScrollInfo(List(), SB_VERT, &si);
  EXPECT_EQ(si.nMax, 22 + 7 * 22);
  EXPECT_EQ(static_cast<int>(si.nPage), 101);
  Tree().GetList().Scroll(SB_LINEDOWN, 0);
  EXPECT_EQ(Tree().GetScrollY(), 21);
  Tree().GetList().Scroll(SB_PAGEDOWN, 0);
  EXPECT_EQ(Tree().GetScrollY(), si.nMax - 101);  // the second clamp wins
  Tree().GetList().Scroll(SB_THUMBTRACK, -50);
  EXPECT_EQ(Tree().GetScrollY(), 0);
  t::Wheel(Screen(POINT{50, 50}), -1);
  Paint();
  EXPECT_EQ(Tree().GetScrollY(), 21);
  // Grown so that all rows fit: origin 0, and the wheel does nothing.
  m_grid->SetWindowRect(RECT{0, 0, 300, 300});
  Paint();
  EXPECT_EQ(Tree().GetScrollY(), 0);
  t::Wheel(Screen(POINT{50, 50}), -1);
  Paint();
  EXPECT_EQ(Tree().GetScrollY(), 0);
  // Ensure-visible of a row below scrolls it in.
  m_grid->SetWindowRect(RECT{0, 0, 300, 60});
  Paint();
  Tree().SetFocusItem(m_b1);
  Paint();
  EXPECT_GT(Tree().GetScrollY(), 0);
  const int top = m_b1->GetLocation().y - Tree().GetScrollY();
  RECT client{};
  GetClientRect(List(), &client);
  EXPECT_GE(top, 0);
  EXPECT_LE(top + 22, client.bottom + 22);
}

TEST_F(PropertyGridTest, SplitClampsAndItsDragRestoresPixelsAndMovesItems) {
  int moves = 0;
  Create();
  m_A = m_grid->AddItem(Item(L"Alpha"));
  m_A->SetExpanded(true);
  m_a1 = m_grid->AddItem(new CountingItem(&moves), m_A);
  m_a1->SetLabel(L"moving");
  Tree().Repaint();
  Paint();
  Tree().SetSplitX(3);
  EXPECT_EQ(Tree().GetSplitX(), 16);
  Tree().SetSplitX(5000);
  EXPECT_EQ(Tree().GetSplitX(), 300 - 16);
  Tree().SetSplitX(140);
  Paint();
  // The cursor over the divider is the column-split cursor.
  t::MoveMouse(Screen(RowPoint(m_a1, 140)));
  Paint();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_VRN_COLSPLIT));
  t::MoveMouse(Screen(RowPoint(m_a1, 60)));
  Paint();
  EXPECT_NE(GetCursor(), LoadCursorW(nullptr, IDC_VRN_COLSPLIT));
  // The track bar inverts and a second drawing puts the pixels back.
  std::vector<COLORREF> before;
  for (int x = 137; x <= 143; ++x) before.push_back(t::Pixel(List(), POINT{x, 30}));
  const POINT down = Screen(RowPoint(m_a1, 140));
  input::MouseMove(down);
  input::MouseButton(input::Button::Left, true, down);
  Paint();  // the press also focuses the list, whose painting must keep the bar
  EXPECT_TRUE(Tree().GetList().IsTracking());
  EXPECT_NE(t::Pixel(List(), POINT{140, 30}), before[3]);
  EXPECT_EQ(t::Pixel(List(), POINT{137, 30}), before[0]);  // 3 px wide: 139..141
  input::MouseMove(Screen(POINT{200, 30}));
  t::Pump();
  std::vector<COLORREF> during;
  for (int x = 137; x <= 143; ++x) during.push_back(t::Pixel(List(), POINT{x, 30}));
  EXPECT_EQ(during, before);
  moves = 0;
  input::MouseButton(input::Button::Left, false, Screen(POINT{200, 30}));
  Paint();
  EXPECT_FALSE(Tree().GetList().IsTracking());
  EXPECT_EQ(Tree().GetSplitX(), 200);
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(GetCapture(), nullptr);
  // -1109 answered non-zero: no drag.
  g_parent.Clear();
  g_parent.answers[-1109] = 1;
  t::Click(Screen(RowPoint(m_a1, 200)));
  Paint();
  EXPECT_EQ(Tree().GetSplitX(), 200);
  EXPECT_FALSE(Tree().GetList().IsTracking());
  EXPECT_EQ(Codes(-1109), 1);
}

TEST_F(PropertyGridTest, SelectionChangedForUserMovesOnly) {
  Create();
  m_grid->SelectionChanged.Add(new vrn::CEventHandlerImplT<Counter, CWin32Args>(&m_count, &Counter::Selection));
  Fill();
  // The list taking the keyboard focus without a focused row focuses the first row.
  SetFocus(List());
  Paint();
  EXPECT_EQ(m_count.selections, 1);
  EXPECT_EQ(Tree().GetFocusItem(), m_A);
  struct Step {
    const char* what;
    std::function<void()> act;
    int events;
    CPropTreeItem* focus;
  };
  std::vector<Step> steps{
      {"click a row", [&] { Click(m_a2, 60); }, 1, m_a2},
      {"click it again", [&] { Click(m_a2, 90); }, 0, m_a2},
      {"key down", [&] { Key(VK_DOWN); }, 1, m_B},
      {"key home", [&] { Key(VK_HOME); }, 1, m_A},
      {"key end", [&] { Key(VK_END); }, 1, m_b1},
      {"set focus item", [&] { Tree().SetFocusItem(m_a1); }, 0, m_a1},
      {"move up", [&] { Tree().MoveFocusUp(); }, 1, m_A},
      {"click below the rows", [&] { t::Click(Screen(POINT{60, 190})); Paint(); }, 1, nullptr},
      {"move down without focus", [&] { Tree().MoveFocusDown(); }, 1, m_A},
      {"remove the focused row", [&] { Tree().SetFocusItem(m_a2); Tree().RemoveItem(m_a2); }, 0, nullptr},
  };
  for (const Step& s : steps) {
    const int before = m_count.selections;
    g_parent.Clear();
    s.act();
    EXPECT_EQ(m_count.selections - before, s.events) << s.what;
    EXPECT_EQ(Codes(-1107), s.events) << s.what;
    EXPECT_EQ(Tree().GetFocusItem(), s.focus) << s.what;
    if (s.focus && s.events) {
      EXPECT_TRUE(s.focus->IsSelected()) << s.what;
    }
  }
}

TEST_F(PropertyGridTest, IdsFindsAndWalks) {
  Create();
  Fill();
  EXPECT_EQ(m_A->GetId(), 1);
  EXPECT_EQ(m_b1->GetId(), 7);
  EXPECT_EQ(Tree().FindItemById(4), m_a1xx);
  EXPECT_EQ(Tree().FindItemById(99), nullptr);
  m_a2->SetUserData(5);
  m_b1->SetUserData(0x100000005ull);  // above 32 bits: never found
  EXPECT_EQ(m_grid->FindItemByData(5), m_a2);
  m_a2->SetUserData(6);
  EXPECT_EQ(m_grid->FindItemByData(5), nullptr);
  std::vector<std::wstring> labels;
  auto collect = [](CPropTree*, CPropTreeItem* i, void* data) {
    static_cast<std::vector<std::wstring>*>(data)->push_back(i->GetLabel());
    return i->GetLabel() != L"alpha two";
  };
  EXPECT_FALSE(m_grid->ForEachItem(m_grid->GetRootItem(), collect, &labels));
  EXPECT_EQ(labels, (std::vector<std::wstring>{L"Alpha", L"alpha one", L"alpha one x", L"alpha one xx", L"alpha two"}));
  EXPECT_FALSE(m_grid->ForEachItem(nullptr, collect, &labels));
  EXPECT_EQ(Codes(-1101), 7);
  m_grid->RemoveAllItems();
  EXPECT_EQ(m_grid->GetRootItem()->GetFirstChild(), nullptr);
  EXPECT_EQ(Codes(-1102), 7);
  EXPECT_EQ(m_grid->AddItem(Item(L"again"))->GetId(), 1);
  EXPECT_EQ(m_grid->AddItem(nullptr), nullptr);
}

TEST_F(PropertyGridTest, KeysMoveExpandAndCollapse) {
  Create();
  Fill();
  Tree().SetFocusItem(m_a1);
  Key(VK_LEFT);  // expanded with children: collapses
  EXPECT_FALSE(m_a1->IsExpanded());
  EXPECT_EQ(Tree().GetFocusItem(), m_a1);
  EXPECT_EQ(VisibleRows().size(), 5u);
  Key(VK_LEFT);  // collapsed: moves up
  EXPECT_EQ(Tree().GetFocusItem(), m_A);
  Tree().SetFocusItem(m_a1);
  Key(VK_RIGHT);  // collapsed: expands
  EXPECT_TRUE(m_a1->IsExpanded());
  Key(VK_RIGHT);  // expanded: moves down
  EXPECT_EQ(Tree().GetFocusItem(), m_a1x);
  // -1108 vetoed: the state stays and the key moves instead.
  g_parent.answers[-1108] = 1;
  Tree().SetFocusItem(m_a1);
  Key(VK_LEFT);
  EXPECT_TRUE(m_a1->IsExpanded());
  EXPECT_EQ(Tree().GetFocusItem(), m_A);
  g_parent.answers.clear();
  // Collapsing the ancestor of the focus drops the focus.
  Tree().SetFocusItem(m_a1xx);
  Paint();
  int before = Codes(-1107);
  t::Click(Screen(POINT{6, RowPoint(m_a1, 0).y}));  // the button of a1
  Paint();
  EXPECT_FALSE(m_a1->IsExpanded());
  EXPECT_EQ(Tree().GetFocusItem(), nullptr);
  EXPECT_EQ(Codes(-1107), before + 1);
  EXPECT_FALSE(m_a1xx->IsSelected());
  // A KeyDown handler that leaves handled set takes the key from the built-in handling.
  m_grid->KeyDown.Add(new vrn::CEventHandlerImplT<Counter, CWin32Args>(&m_count, &Counter::Key));
  Tree().SetFocusItem(m_A);
  Key(VK_DOWN);
  EXPECT_EQ(Tree().GetFocusItem(), m_A);
  m_count.leaveHandled = false;
  Key(VK_DOWN);
  EXPECT_EQ(Tree().GetFocusItem(), m_a1);
  EXPECT_EQ(m_count.keys, (std::vector<WPARAM>{VK_DOWN, VK_DOWN}));
}

TEST_F(PropertyGridTest, PressesAndDoubleClicks) {
  int activations = 0;
  Create();
  Fill();
  auto* counted = new CountingItem(nullptr, &activations);
  counted->SetLabel(L"counted");
  m_grid->AddItem(counted, m_B);
  Tree().Repaint();
  Paint();
  // A press on a category's divider column is a press on the row.
  Click(m_B, 140);
  EXPECT_EQ(Tree().GetFocusItem(), m_B);
  EXPECT_FALSE(Tree().GetList().IsTracking());
  // The value area activates a property row, unless -1110 says no or it is read-only.
  Click(counted, 200);
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(counted->IsActive());
  g_parent.answers[-1110] = 1;
  Click(counted, 230);  // apart: not a double click
  EXPECT_EQ(activations, 1);
  g_parent.answers.clear();
  counted->SetReadOnly(true);
  Click(counted, 260);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(Codes(-1110), 3);
  // Double clicks: the value area of a property row changes nothing; the label toggles.
  Tree().SetFocusItem(m_A);
  Paint();
  t::DoubleClick(Screen(RowPoint(m_a1, 200)));
  Paint();
  EXPECT_TRUE(m_a1->IsExpanded());
  t::DoubleClick(Screen(RowPoint(m_a1, 60)));
  Paint();
  EXPECT_FALSE(m_a1->IsExpanded());
  EXPECT_EQ(Tree().GetFocusItem(), m_a1);
  g_parent.answers[-1108] = 1;
  t::DoubleClick(Screen(RowPoint(m_a1, 60)));
  Paint();
  EXPECT_FALSE(m_a1->IsExpanded());
  // The context menu on the label of a leaf row.
  m_grid->ItemContextMenu.Add(new vrn::CEventHandlerImplT<Counter, CWin32Args>(&m_count, &Counter::Context));
  const POINT leaf = Screen(RowPoint(m_b1, 60));
  SendMessageW(List(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List()), MAKELPARAM(leaf.x, leaf.y));
  const POINT category = Screen(RowPoint(m_B, 60));
  SendMessageW(List(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List()), MAKELPARAM(category.x, category.y));
  EXPECT_EQ(m_count.contextMenus, 1);
  EXPECT_EQ(m_count.lastContext, m_b1);
}

TEST_F(PropertyGridTest, CommitSendsOnceUntilActivatedAgain) {
  Create();
  Fill();
  g_parent.Clear();
  m_a2->Activate();
  m_a2->Commit(false);
  m_a2->Commit(false);
  EXPECT_EQ(Codes(-1105), 1);
  EXPECT_FALSE(m_a2->IsActive());
  m_a2->Activate();
  m_a2->Commit(true);
  EXPECT_EQ(Codes(-1105), 2);
}

// The description pane shows the focus: its title and text, the no-selection texts without one, and it is
// invalidated on every focus change (the tree window alone would clip it out).
TEST_F(PropertyGridTest, DescriptionPaneFollowsTheFocus) {
  Tree().ShowDescriptionPane(true);
  Create(true, RECT{0, 0, 300, 250});
  Fill();
  HWND pane = Tree().GetInfoWindow();
  ASSERT_NE(pane, nullptr);
  RECT list{}, info{};
  GetWindowRect(List(), &list);
  GetWindowRect(pane, &info);
  EXPECT_EQ(info.bottom - info.top, 50);
  EXPECT_EQ(info.top, list.bottom);
  UpdateWindow(pane);
  // The title row in the pane: bold text from (4, 4).
  auto inked = [&] {
    int n = 0;
    for (int y = 4; y < 18; ++y)
      for (int x = 4; x < 200; ++x) n += t::Pixel(pane, POINT{x, y}) == GetSysColor(COLOR_BTNTEXT) ? 1 : 0;
    return n;
  };
  const int none = inked();
  EXPECT_GT(none, 0);  // "No property selected"
  EXPECT_EQ(t::Pixel(pane, POINT{100, 40}), GetSysColor(COLOR_BTNFACE));
  Tree().SetFocusItem(m_a1);  // "alpha one": a shorter title
  RECT pending{};
  EXPECT_TRUE(GetUpdateRect(pane, &pending, FALSE));
  UpdateWindow(pane);
  const int focused = inked();
  EXPECT_GT(focused, 0);
  EXPECT_NE(focused, none);
  Tree().SetFocusItem(nullptr);
  UpdateWindow(pane);
  EXPECT_EQ(inked(), none);
}

struct DragSeen {
  std::vector<std::string> events;
  void Over(CPropGridDragArgs* a) { events.push_back(a->drag && !a->flag ? "over" : "bad"); }
  void Dropped(CPropGridDragArgs* a) { events.push_back(a->drag && !a->flag ? "drop" : "bad"); }
  LRESULT result = 1;
  void Key(CWin32Args* a) {
    events.push_back("key " + std::to_string(a->wParam) + " " + std::to_string(a->result));
    a->result = result;
  }
};

// Drags of this process reach the grid's events from the list (through the tree); the grid's own window
// raises KeyDown and KeyUp, and what a handler answers decides whether the tree's course runs.
TEST_F(PropertyGridTest, DragMessagesAndTheGridWindowsKeys) {
  Create();
  DragSeen seen;
  m_grid->DragOver.Add(new vrn::CEventHandlerImplT<DragSeen, CPropGridDragArgs>(&seen, &DragSeen::Over));
  m_grid->Drop.Add(new vrn::CEventHandlerImplT<DragSeen, CPropGridDragArgs>(&seen, &DragSeen::Dropped));
  CVrnDragDrop drag(nullptr);
  const auto self = static_cast<WPARAM>(getpid());
  const auto record = reinterpret_cast<LPARAM>(&drag);
  EXPECT_EQ(SendMessageW(List(), WM_VRN_DRAG_ENTER, self, record), 1);
  EXPECT_EQ(SendMessageW(List(), WM_VRN_DRAG_OVER, self, record), 1);
  EXPECT_EQ(SendMessageW(List(), WM_VRN_DRAG_LEAVE, self, record), 1);
  EXPECT_EQ(SendMessageW(m_grid->GetHwnd(), WM_VRN_DROP, self, record), 1);
  EXPECT_EQ(SendMessageW(List(), WM_VRN_DROP, self + 1, record), 0);  // another process's: not ours
  EXPECT_EQ(SendMessageW(List(), WM_VRN_DROP, self, 0), 0);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"over", "over", "drop"}));
  seen.events.clear();
  m_grid->KeyDown.Add(new vrn::CEventHandlerImplT<DragSeen, CWin32Args>(&seen, &DragSeen::Key));
  m_grid->KeyUp.Add(new vrn::CEventHandlerImplT<DragSeen, CWin32Args>(&seen, &DragSeen::Key));
  SendMessageW(m_grid->GetHwnd(), WM_KEYDOWN, 'A', 0);  // starts at 1, left at 1: goes on
  seen.result = 0;
  SendMessageW(m_grid->GetHwnd(), WM_KEYUP, 'A', 0);  // starts at 0
  EXPECT_EQ(seen.events, (std::vector<std::string>{"key 65 1", "key 65 0"}));
  // Tab is an accelerator only while the grid allows it; the navigation keys never are.
  MSG tab{m_grid->GetHwnd(), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  MSG down{m_grid->GetHwnd(), WM_KEYDOWN, VK_DOWN, 0, 0, {0, 0}};
  m_grid->SetTabAccelerator(false);
  EXPECT_FALSE(m_grid->TranslateAcceleratorUp(&tab, true));
  EXPECT_FALSE(m_grid->TranslateAcceleratorUp(&down, true));
}

// A vetoed grandchild outlives its parent: detached, reachable by nothing, freed with the tree (ASan and
// LeakSanitizer check the rest when this runs in the sanitizer tree).
TEST_F(PropertyGridTest, VetoedChildIsDetachedAndUnreachable) {
  Create();
  Fill();
  Tree().SetFocusItem(m_a1xx);
  g_parent.vetoDelete = m_a1x;
  Tree().RemoveItem(m_a1);
  EXPECT_EQ(Tree().DetachedCount(), 1u);
  EXPECT_EQ(Tree().GetFocusItem(), nullptr);
  EXPECT_TRUE(VisibleRows().empty());  // emptied by the removal, before any painting
  EXPECT_EQ(Tree().MoveFocusDown(), nullptr);
  Paint();
  EXPECT_EQ(VisibleRows(), (std::vector<CPropTreeItem*>{m_A, m_a2, m_B, m_b1}));
  std::vector<CPropTreeItem*> walked;
  m_grid->ForEachItem(m_grid->GetRootItem(), [](CPropTree*, CPropTreeItem* i, void* d) {
    static_cast<std::vector<CPropTreeItem*>*>(d)->push_back(i);
    return true;
  }, &walked);
  EXPECT_EQ(walked, (std::vector<CPropTreeItem*>{m_A, m_a2, m_B, m_b1}));
  Key(VK_DOWN);  // the list's focus first focuses the first row
  EXPECT_EQ(Tree().GetFocusItem(), m_a2);
  // A focus move from a row the last painting did not reach starts from the first row.
  Tree().SetFocusItem(m_b1);
  m_B->SetExpanded(false);
  Tree().Repaint();
  Paint();
  EXPECT_EQ(Tree().MoveFocusDown(), m_A);
  // A vetoed top-level row stays under the root; a detached item removed by hand goes at once.
  g_parent.vetoDelete = m_B;
  m_grid->RemoveAllItems();
  EXPECT_EQ(m_grid->GetRootItem()->GetFirstChild(), m_B);
  EXPECT_EQ(m_B->GetParent(), m_grid->GetRootItem());
  g_parent.vetoDelete = nullptr;
  Tree().RemoveItem(m_a1x);
  EXPECT_EQ(Tree().DetachedCount(), 0u);
  m_grid->RemoveAllItems();
  EXPECT_EQ(m_grid->GetRootItem()->GetFirstChild(), nullptr);
}

TEST_F(PropertyGridTest, RandomAddsAndRemovesBringGdiCountsBack) {
  Create();
  Paint();
  auto counts = [] {
    std::vector<std::size_t> n;
    for (auto k : {plat::gdi::Kind::Dc, plat::gdi::Kind::Pen, plat::gdi::Kind::Brush, plat::gdi::Kind::Font,
                   plat::gdi::Kind::Bitmap, plat::gdi::Kind::Region})
      n.push_back(plat::gdi::LiveCount(k));
    return n;
  };
  const auto before = counts();
  std::mt19937 rng(7);
  std::vector<CPropTreeItem*> all;
  for (int i = 0; i < 10000; ++i) {
    CPropTreeItem* parent = all.empty() || rng() % 4 == 0 ? nullptr : all[rng() % all.size()];
    CPropTreeItem* item = new CPropTreeItem();
    item->SetLabel(L"row");
    item->SetExpanded(true);
    all.push_back(m_grid->AddItem(item, parent));
  }
  Paint();
  EXPECT_GT(VisibleRows().size(), 1000u);
  m_grid->RemoveAllItems();
  Paint();
  EXPECT_TRUE(VisibleRows().empty());
  EXPECT_EQ(counts(), before);
  // A window of no height paints nothing and survives.
  m_grid->AddItem(Item(L"one"));
  m_grid->SetWindowRect(RECT{0, 0, 300, 0});
  Paint();
  EXPECT_TRUE(VisibleRows().empty() || VisibleRows().size() == 1u);
}

}  // namespace

namespace {

LONG_PTR QuietDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

void DialogPump(HWND dialog) {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// Tab walks the rows and leaves the grid after the last one; Shift-Tab leaves it before the first.
TEST(PropertyGridDialog, TabWalksTheRowsAndLeavesAtTheEnds) {
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  ASSERT_TRUE(InitCommonControlsEx(&init));
  plat::ui::DialogTemplate tpl;
  tpl.style = WS_POPUP | WS_CAPTION | DS_SETFONT | WS_VISIBLE;
  tpl.cx = 200;
  tpl.cy = 150;
  tpl.fontFace = L"MS Shell Dlg 2";
  plat::ui::DialogItemTemplate first;
  first.className = WC_EDITW;
  first.id = 10;
  first.style = WS_VISIBLE | WS_TABSTOP | WS_BORDER;
  first.x = 4;
  first.y = 4;
  first.cx = 100;
  first.cy = 12;
  tpl.items = {first};
  HWND dialog = plat::ui::CreateDialogFromTemplate(nullptr, tpl, nullptr, &QuietDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  HWND before = GetDlgItem(dialog, 10);
  auto grid = std::make_unique<CVrnPropertyGrid>();
  ASSERT_NE(grid->Create(dialog), nullptr);
  grid->SetWindowRect(RECT{4, 30, 250, 150});
  HWND after = CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 4, 160, 100, 20,
                               dialog, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(20)), nullptr, nullptr);
  ASSERT_NE(after, nullptr);
  CPropTreeItem* category = grid->AddItem(Item(L"Category"));
  category->SetExpanded(true);
  CPropTreeItem* one = grid->AddItem(Item(L"one"), category);
  CPropTreeItem* two = grid->AddItem(Item(L"two"), category);
  grid->Repaint();
  UpdateWindow(grid->GetTree()->GetListWindow());
  HWND list = grid->GetTree()->GetListWindow();
  SetActiveWindow(dialog);
  SetFocus(before);
  DialogPump(dialog);
  // Shift is held while the Tab is handled: the grid reads the key's state at that time (asynchronously).
  auto press = [&](bool shift) {
    if (shift) input::KeyEvent(VK_SHIFT, true);
    DialogPump(dialog);
    input::KeyEvent(VK_TAB, true);
    input::KeyEvent(VK_TAB, false);
    DialogPump(dialog);
    if (shift) input::KeyEvent(VK_SHIFT, false);
    DialogPump(dialog);
  };
  press(false);  // into the grid: the list takes the focus and the first row with it
  EXPECT_EQ(GetFocus(), list);
  EXPECT_EQ(grid->GetFocusItem(), category);
  EXPECT_EQ(SendMessageW(list, WM_GETDLGCODE, VK_TAB, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
  press(false);
  EXPECT_EQ(grid->GetFocusItem(), one);
  press(false);
  EXPECT_EQ(grid->GetFocusItem(), two);
  EXPECT_EQ(SendMessageW(list, WM_GETDLGCODE, VK_TAB, 0) & DLGC_WANTALLKEYS, 0);
  press(false);  // the last row: the dialog moves on
  EXPECT_EQ(GetFocus(), after);
  EXPECT_EQ(grid->GetFocusItem(), two);
  press(true);  // back into the grid
  EXPECT_EQ(GetFocus(), list);
  EXPECT_EQ(grid->GetFocusItem(), two);
  press(true);
  EXPECT_EQ(grid->GetFocusItem(), one);
  press(true);
  EXPECT_EQ(grid->GetFocusItem(), category);
  press(true);  // the first row: out before it
  EXPECT_EQ(GetFocus(), before);
  grid.reset();
  DestroyWindow(dialog);
  t::Pump();
}

}  // namespace
