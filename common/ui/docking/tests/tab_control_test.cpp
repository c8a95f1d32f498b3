// The tab bar and the tab control over real windows: properties and the live strip style, the page table
// kept in step with the tabs, the notification traces of clicks (a wrapped procedure), refusal, the close button,
// the context menu, tab widths, out-of-range indexes, the strip's colours and what a thousand pages leave.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/docking/tab_bar.h"
#include "common/ui/docking/register_controls.h"
#include "common/ui/docking/tab_control.h"
#include "platform/base/clock.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "tests/ui_harness/pages_scene.h"

namespace {

namespace t = plat::ui::test;
namespace dock = plat::dock;

// Drives a real tab bar and tab control inside a host panel and checks that tabs, pages,
// notifications and painting agree. A test fills a control, hands it to Show, which creates the
// windows, and then sends mouse input at screen points computed from the strip's own rectangles.
// Events come back two ways: through FnHandler, which turns a lambda into an event handler, and
// through NotifyTrace, which sits in front of the tab control's window procedure. TabCentre and
// ButtonCentre convert through the bar's window, so they need Show to have run first.
template <class Args>
class FnHandler final : public vrn::CEventHandlerT<Args> {
 public:
  explicit FnHandler(std::function<void(Args*)> f) : m_f(std::move(f)) {}
  // The lambda works on the args object it is handed, not on a copy, so a value written there goes
  // back as the answer: result = 1 in the refusal test is what turns a selection down.
  void Invoke(Args* args) override { m_f(args); }
  // A clone copies the std::function, so lambdas that capture by reference still point at the
  // test's locals; those locals must outlive any raising of the event.
  vrn::CEventHandlerT<Args>* Clone() const override { return new FnHandler(m_f); }
  // A std::function cannot compare its target with another, so no handler equals any other, not
  // even its own clone. A lookup by equality finds nothing.
  bool Equals(const vrn::CEventHandlerT<Args>*) const override { return false; }

 private:
  std::function<void(Args*)> m_f;
};

// The LPARAM carries a pointer to n through both callbacks. EnumChildWindows walks descendants at
// every depth by itself, so the inner callback only counts; recursing there would count
// grandchildren twice.
int CountWindows() {
  int n = 0;
  EnumWindows(
      [](HWND hwnd, LPARAM count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        EnumChildWindows(
            hwnd,
            [](HWND, LPARAM c) -> BOOL {
              ++*reinterpret_cast<int*>(c);
              return TRUE;
            },
            count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}

// Reads the window's own WS_VISIBLE bit and not IsWindowVisible, so the answer does not depend on
// whether the parents are shown. A page without a window counts as not visible.
bool Visible(IVrnWindow* w) { return w->GetHwnd() && (GetWindowLongW(w->GetHwnd(), GWL_STYLE) & WS_VISIBLE); }

// The notification codes a window receives, in order, read while each record lives (the window's
// procedure is wrapped for the recorder's life).
class NotifyTrace {
 public:
  // s_current is set before the procedure is swapped because Proc finds its recorder only through
  // it. With one static pointer there can be one recorder at a time: a second would receive the
  // first one's messages too.
  explicit NotifyTrace(HWND hwnd) : m_hwnd(hwnd) {
    s_current = this;
    m_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc)));
  }
  // The old procedure goes back before s_current is cleared; the other way round, a message in
  // between would make Proc read through null. The recorder must also go before its window, which
  // holds for locals of a test body, since TearDown resets host_ after them.
  ~NotifyTrace() {
    SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
    s_current = nullptr;
  }
  // A copy's destructor would unhook the window and clear s_current while the first recorder was
  // still in use.
  NotifyTrace(const NotifyTrace&) = delete;
  NotifyTrace& operator=(const NotifyTrace&) = delete;
  std::vector<int> codes;
  // Runs parallel to codes: answers[i] is what was returned for codes[i]. Codes {NM_CLICK, -552}
  // with answers {0, 1} mean that the click was let through and the selection change was refused.
  std::vector<int> answers;
  // A code answered here with the given value instead of by the window (0: none).
  int refuse = 0;
  // Returned only for the code in refuse; with refuse at 0 it has no effect.
  LRESULT refusal = 0;

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    NotifyTrace* self = s_current;
    // lParam is tested before the header is read through it. A refused notification never reaches
    // the window's own procedure, so the tab control does not learn of it and raises no event for
    // it.
    const bool refused = message == WM_NOTIFY && lParam && self->refuse != 0 &&
                         static_cast<int>(reinterpret_cast<const NMHDR*>(lParam)->code) == self->refuse;
    const LRESULT r = refused ? self->refusal : CallWindowProcW(self->m_previous, hwnd, message, wParam, lParam);
    // Recorded after the window has answered, because the answer belongs to the entry. A
    // notification sent from inside the handling of another is therefore listed before the outer
    // one; the trace NM_CLICK, -552, -551 thus also shows that the three come one after another
    // and are not nested.
    if (message == WM_NOTIFY && lParam) {
      self->codes.push_back(static_cast<int>(reinterpret_cast<const NMHDR*>(lParam)->code));
      self->answers.push_back(static_cast<int>(r));
    }
    return r;
  }
  static inline NotifyTrace* s_current = nullptr;
  HWND m_hwnd;
  WNDPROC m_previous;
};

class TabControlTest : public controlstest::TopLevelTest {
 protected:
  // The controls go first, while m_top, the parent of host_, still exists. The icons follow once
  // no page holds them, and the base class comes last.
  void TearDown() override {
    host_.reset();
    for (HICON icon : icons_) DestroyIcon(icon);
    TopLevelTest::TearDown();
  }
  // The caller owns the page until it is given to a control, and owns it again after taking it
  // out.
  CVrnPanel* Page(const std::wstring& text) {
    auto* page = new CVrnPanel();
    page->SetText(text);
    page->SetTabStop(true);
    return page;
  }
  // A tab control of the given pages ("P0" ...), not yet shown.
  CVrnTabControl* Make(int pages) {
    auto* tabs = new CVrnTabControl();
    for (int i = 0; i < pages; ++i) tabs->AddChild(Page(L"P" + std::to_wstring(i)));
    return tabs;
  }
  // In a host panel that fills the top-level's 300 x 200.
  void Show(IVrnWindow* window) {
    host_ = std::make_unique<CVrnPanel>();
    host_->SetBorder(0);
    // A window with no layoutable item is added as it is. The casts rely on the item being a
    // CVrnWindow.
    if (auto* item = window->GetLayoutableItem()) {
      static_cast<CVrnWindow*>(item)->SetAlignX(kAlignFill);
      static_cast<CVrnWindow*>(item)->SetAlignY(kAlignFill);
      static_cast<CVrnWindow*>(item)->SetWeightX(1);
      static_cast<CVrnWindow*>(item)->SetWeightY(1);
    }
    // The child is added before the host is created, so the one Create call makes the windows of
    // the whole tree. The rectangle follows, and Pump lets the posted work finish before a test
    // reads positions.
    host_->AddChild(window);
    host_->Create(m_top);
    host_->SetItemRect(RECT{0, 0, 300, 200}, 0);
    t::Pump();
  }
  // The strip gives client coordinates while the mouse input takes screen points, hence the
  // conversion. A tab spanning 80 to 160 gives x = 120 in the bar before it is moved to the
  // screen.
  static POINT TabCentre(CVrnTabBar* bar, int i) {
    RECT r{};
    EXPECT_TRUE(bar->Strip().GetItemRect(i, r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(bar->GetHwnd(), &p);
    return p;
  }
  // A part has a rectangle only while its button shows: kClose after SetCloseButton(true), the
  // scroll parts when the tabs are wider than their area.
  static POINT ButtonCentre(CVrnTabBar* bar, dock::TabStripPart part) {
    RECT r{};
    EXPECT_TRUE(bar->Strip().GetButtonRect(part, r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(bar->GetHwnd(), &p);
    return p;
  }
  // Tab i belongs to page i, in the records, in the strip and for the selection.
  static void ExpectInStep(CVrnTabControl* tabs, const std::string& when) {
    CVrnTabBar* bar = tabs->GetTabBar();
    CVrnSwitchPanel* pages = tabs->GetPageArea();
    // An ASSERT and not an EXPECT, since the loop below uses one index for both lists. It returns
    // from this helper only; the calling test runs on.
    ASSERT_EQ(bar->GetItemCount(), pages->GetChildCount()) << when;
    // Before the window exists, only the bar's stored records can be compared with the pages; the
    // strip is left out.
    if (bar->GetHwnd()) {
      ASSERT_EQ(bar->Strip().GetItemCount(), bar->GetItemCount()) << when;
      EXPECT_EQ(bar->GetCurSel(), pages->GetCurSel()) << when;
    }
    for (int i = 0; i < bar->GetItemCount(); ++i) {
      EXPECT_EQ(bar->GetItemData(i), static_cast<void*>(pages->GetChild(i))) << when << ", tab " << i;
      EXPECT_EQ(bar->GetItemText(i), pages->GetChild(i)->GetText()) << when << ", tab " << i;
      if (bar->GetHwnd()) {
        EXPECT_EQ(bar->Strip().GetItem(i)->text, bar->GetItemText(i)) << when << ", tab " << i;
      }
    }
  }

  std::unique_ptr<CVrnPanel> host_;
  std::vector<HICON> icons_;
};

TEST_F(TabControlTest, ANewTabControlHasItsTabsBelowAndThePropertiesReachTheLiveStrip) {
  auto* tabs = Make(2);
  CVrnTabBar* bar = tabs->GetTabBar();
  std::int32_t v = -1;
  // Pairs of property id and default value. The tab control and the bar inside it are both asked
  // and must agree.
  const std::vector<std::pair<int, int>> defaults = {{4, 0}, {6, 1}, {19, 2}};
  for (auto [id, value] : defaults) {
    ASSERT_TRUE(tabs->GetIntProperty(id, v));
    EXPECT_EQ(v, value) << "property " << id;
    ASSERT_TRUE(bar->GetIntProperty(id, v));
    EXPECT_EQ(v, value) << "bar property " << id;
  }
  const DWORD stored = bar->GetStyle();
  // The mask 0x200B picks bits 0x2000, 0x8, 0x2 and 0x1; the result 0x2003 means all of them but
  // 0x8 are set.
  EXPECT_EQ(stored & 0x200B, 0x2003u);  // scroll, below, bold selected; no close button
  EXPECT_EQ(stored & (WS_CHILD | WS_CLIPSIBLINGS), static_cast<DWORD>(WS_CHILD | WS_CLIPSIBLINGS));
  // With the tabs above, this becomes 0x400D: bit 0x2 goes and bit 0x8 comes, so the open side of
  // the border is the one that faces the tabs.
  EXPECT_EQ(tabs->GetPageArea()->GetEdgeSides(), 0x4007u);
  EXPECT_EQ(tabs->GetPageArea()->GetOuterEdge(), 2);
  EXPECT_EQ(tabs->GetPageArea()->GetRow(), 0);
  EXPECT_EQ(bar->GetRow(), 1);
  EXPECT_TRUE(bar->GetOutlinedEdge());
  EXPECT_EQ(tabs->GetCellSpacingMask(), 0);  // container property 63
  // Accepted, not listed.
  std::vector<VrnPropertyEntry> list;
  tabs->GetPropertyList(list);
  bar->GetPropertyList(list);
  for (const auto& entry : list) EXPECT_TRUE(entry.id != 4 && entry.id != 6 && entry.id != 19) << entry.id;

  Show(tabs);
  HWND strip = bar->GetHwnd();
  wchar_t name[32] = {};
  GetClassNameW(strip, name, 32);
  EXPECT_EQ(std::wstring(name), L"VrnDotNetTabBar");
  EXPECT_EQ(GetParent(strip), tabs->GetHwnd());
  RECT stripRect = controlstest::PlacedRect(strip), pageRect = controlstest::PlacedRect(tabs->GetPageArea()->GetHwnd());
  EXPECT_GE(stripRect.top, pageRect.bottom) << "the tabs below the pages";

  struct Case {
    int id, value;
    DWORD bit;
    bool on;
  };
  // The order leaves both bits as they started, 0x8 off and 0x1 on. Each step checks the live
  // window style and the bar's stored style, which must change together.
  const Case cases[] = {{4, 1, 0x8, true}, {4, 0, 0x8, false}, {6, 0, 0x1, false}, {6, 1, 0x1, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(tabs->SetIntProperty(c.id, c.value));
    EXPECT_EQ((static_cast<DWORD>(GetWindowLongW(strip, GWL_STYLE)) & c.bit) != 0, c.on) << c.id << "=" << c.value;
    EXPECT_EQ((bar->GetStyle() & c.bit) != 0, c.on);
  }

  // Tabs above: the bar moves to row 0, the pages to row 1 with their border open at the top.
  ASSERT_TRUE(tabs->SetIntProperty(19, 0));
  ASSERT_TRUE(tabs->GetIntProperty(19, v));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(bar->GetRow(), 0);
  EXPECT_EQ(tabs->GetPageArea()->GetRow(), 1);
  EXPECT_EQ(tabs->GetPageArea()->GetEdgeSides(), 0x400Du);
  t::Pump();
  // The handle is read again and not reused, so the checks below hold even if the move gave the
  // strip a new window.
  strip = bar->GetHwnd();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(GetWindowLongW(strip, GWL_STYLE) & 0x2, 0);
  stripRect = controlstest::PlacedRect(strip);
  pageRect = controlstest::PlacedRect(tabs->GetPageArea()->GetHwnd());
  EXPECT_LE(stripRect.bottom, pageRect.top) << "the tabs above the pages";
  ExpectInStep(tabs, "after the move");
}

TEST_F(TabControlTest, ThePageTableKeepsTabIForPageIAndTheCurrentPage) {
  auto* tabs = Make(3);
  ExpectInStep(tabs, "before the window");
  Show(tabs);
  CVrnSwitchPanel* pages = tabs->GetPageArea();
  ExpectInStep(tabs, "shown");
  EXPECT_EQ(tabs->GetCurrentPage(), pages->GetChild(0));

  tabs->SelectPage(1);
  IVrnWindow* current = tabs->GetCurrentPage();
  struct Step {
    const char* what;
    std::function<void()> run;
    int expectCount;
  };
  // The steps build on each other. From P0, P1, P2 with P1 current, they give minus, front, P0,
  // middle, P1, P2, end, added: -1 lands at the front and 99 is taken as the end. The page checks
  // after the loop depend on this order.
  const std::vector<Step> steps = {
      {"insert before the current", [&] { tabs->InsertChild(0, Page(L"front")); }, 4},
      {"insert at -1", [&] { tabs->InsertChild(-1, Page(L"minus")); }, 5},
      {"insert in the middle", [&] { tabs->InsertPage(3, Page(L"middle"), -1); }, 6},
      {"insert past the end", [&] { tabs->InsertChild(99, Page(L"end")); }, 7},
      {"add", [&] { tabs->AddChild(Page(L"added")); }, 8},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(tabs->GetChildCount(), s.expectCount) << s.what;
    EXPECT_EQ(tabs->GetCurrentPage(), current) << s.what << ": the same page stays current";
    EXPECT_TRUE(Visible(current)) << s.what;
    ExpectInStep(tabs, s.what);
  }
  EXPECT_EQ(tabs->GetPageAt(0)->GetText(), L"minus");
  EXPECT_EQ(tabs->GetPageAt(1)->GetText(), L"front");
  EXPECT_EQ(tabs->GetPageAt(3)->GetText(), L"middle");
  EXPECT_EQ(tabs->GetPageAt(6)->GetText(), L"end");

  // Removing the current page shows the one before it; the first page hands over to the next one.
  int index = -1;
  // P1 now stands at 4, so the page expected to take over is middle, at 3.
  ASSERT_TRUE(tabs->FindChild(current, index));
  IVrnWindow* before = tabs->GetPageAt(index - 1);
  tabs->RemoveChild(current);
  // Taking a page out hands it back to the caller, so the removals in this test are paired with a
  // Delete of the page.
  current->Delete();
  EXPECT_EQ(tabs->GetCurrentPage(), before);
  EXPECT_TRUE(Visible(before));
  ExpectInStep(tabs, "current removed");
  tabs->SelectPage(0);
  IVrnWindow* second = tabs->GetPageAt(1);
  // Fetched before the removal: afterwards index 0 already names the second page, and this one
  // could no longer be reached for its Delete.
  IVrnWindow* first = tabs->GetPageAt(0);
  tabs->RemovePageAt(0);
  first->Delete();
  EXPECT_EQ(tabs->GetCurrentPage(), second);
  ExpectInStep(tabs, "first removed");
  // A window that is no page changes nothing.
  CVrnPanel stranger;
  tabs->RemoveChild(&stranger);
  tabs->SelectPageWindow(&stranger);
  EXPECT_EQ(tabs->GetCurrentPage(), second);
  tabs->SelectPageWindow(tabs->GetPageAt(3));
  EXPECT_EQ(tabs->GetTabBar()->GetCurSel(), 3);
  ExpectInStep(tabs, "selected by window");
  // Starts with six pages and index 3 selected. Three removals at 0 bring that page to the front,
  // the fourth takes it away itself and the fifth leaves one page, so the loop covers removals
  // both before and at the selection.
  while (tabs->GetChildCount() > 1) {
    IVrnWindow* page = tabs->GetPageAt(0);
    tabs->RemovePageAt(0);
    page->Delete();
    ExpectInStep(tabs, "emptying");
  }
  IVrnWindow* last = tabs->GetPageAt(0);
  tabs->RemovePageAt(0);
  last->Delete();
  EXPECT_EQ(tabs->GetCurrentPage(), nullptr);
  EXPECT_EQ(tabs->GetTabBar()->Strip().GetCurSel(), -1);
  ExpectInStep(tabs, "the only page removed");
  // All pages go back to the caller at once.
  CVrnPanel* again = Page(L"again");
  CVrnPanel* more = Page(L"more");
  tabs->AddChild(again);
  tabs->AddChild(more);
  tabs->RemoveAllChildren();
  EXPECT_EQ(tabs->GetChildCount(), 0);
  // The page object outlives the removal but its window does not.
  EXPECT_EQ(again->GetHwnd(), nullptr);
  again->Delete();
  more->Delete();
  ExpectInStep(tabs, "all removed");
}

TEST_F(TabControlTest, AClickOnATabTracesClickChangingChangedAndMovesTheFocusIntoThePage) {
  auto* tabs = Make(3);
  std::vector<std::string> heard;
  tabs->SelChanged.Add(new FnHandler<CWin32Args>([&](CWin32Args* a) {
    // Listeners see the tab control as the sender, although the tab bar inside it is where the
    // selection changes.
    EXPECT_EQ(a->sender, static_cast<IVrnWindow*>(tabs));
    heard.push_back("changed " + std::to_string(a->wParam));
  }));
  tabs->SelChanging.Add(new FnHandler<CWin32Args>([&](CWin32Args* a) {
    // The record names both tabs, iItem1 the one being left and iItem2 the one being entered;
    // wParam repeats the new index. The point is -1, -1 even for a change made with the mouse.
    const auto* record = reinterpret_cast<const dock::NMCTC2ITEMS*>(a->lParam);
    EXPECT_EQ(record->pt.x, -1);
    EXPECT_EQ(record->pt.y, -1);
    EXPECT_EQ(static_cast<int>(a->wParam), record->iItem2);
    heard.push_back("changing " + std::to_string(record->iItem1) + ">" + std::to_string(a->wParam));
  }));
  Show(tabs);
  EXPECT_TRUE(heard.empty()) << "filling before creation raises nothing";
  CVrnTabBar* bar = tabs->GetTabBar();

  // Hooked only after Show, so the trace holds nothing from the creation. It is on the tab
  // control's window, to which the strip sends its notifications.
  auto trace = std::make_unique<NotifyTrace>(tabs->GetHwnd());
  t::Click(TabCentre(bar, 2));
  // The click comes first, then -552 asks whether the selection may change, then -551 reports that
  // it has. NM_CLICK is an unsigned constant in the headers, hence the cast to compare it with the
  // signed codes.
  const std::vector<int> expected = {static_cast<int>(NM_CLICK), -552, -551};
  EXPECT_EQ(trace->codes, expected);
  EXPECT_EQ(trace->answers, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(heard, (std::vector<std::string>{"changing 0>2", "changed 2"}));
  EXPECT_EQ(tabs->GetCurrentPage(), tabs->GetPageAt(2));
  EXPECT_TRUE(Visible(tabs->GetPageAt(2)));
  EXPECT_FALSE(Visible(tabs->GetPageAt(0)));
  EXPECT_EQ(GetFocus(), tabs->GetPageAt(2)->GetHwnd()) << "focus on click";
  ExpectInStep(tabs, "clicked");

  // From code: no focus move; the same index again sends nothing.
  SetFocus(m_top);
  heard.clear();
  tabs->SelectPage(1);
  EXPECT_EQ(heard, (std::vector<std::string>{"changing 2>1", "changed 1"}));
  EXPECT_EQ(GetFocus(), m_top);
  trace->codes.clear();
  heard.clear();
  bar->SetCurSel(1);
  EXPECT_TRUE(trace->codes.empty());
  EXPECT_TRUE(heard.empty());

  // Without focus-on-click the strip keeps the focus it took.
  tabs->SetFocusOnClick(false);
  t::Click(TabCentre(bar, 0));
  EXPECT_EQ(GetFocus(), bar->GetHwnd());
  EXPECT_TRUE(tabs->HasTabFocus());

  // A right press selects too (NM_RCLICK first).
  trace->codes.clear();
  t::Click(TabCentre(bar, 2), plat::ui::input::Button::Right);
  const std::vector<int> right = {static_cast<int>(dock::NM_RCLICK), -552, -551};
  EXPECT_EQ(trace->codes, right);
  EXPECT_EQ(bar->GetCurSel(), 2);
}

TEST_F(TabControlTest, ARefusingHandlerLeavesStripAndPagesAsTheyWere) {
  auto* tabs = Make(3);
  int changed = 0;
  tabs->SelChanging.Add(new FnHandler<CWin32Args>([](CWin32Args* a) { a->result = 1; }));
  tabs->SelChanged.Add(new FnHandler<CWin32Args>([&](CWin32Args*) { ++changed; }));
  Show(tabs);
  CVrnTabBar* bar = tabs->GetTabBar();
  NotifyTrace trace(tabs->GetHwnd());
  t::Click(TabCentre(bar, 1));
  // The handler's result of 1 becomes the answer to -552, and so no -551 follows.
  const std::vector<int> expected = {static_cast<int>(NM_CLICK), -552};
  EXPECT_EQ(trace.codes, expected);
  EXPECT_EQ(trace.answers, (std::vector<int>{0, 1}));
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(bar->Strip().GetCurSel(), 0);
  EXPECT_EQ(tabs->GetCurrentPage(), tabs->GetPageAt(0));
  EXPECT_TRUE(Visible(tabs->GetPageAt(0)));
  EXPECT_FALSE(Visible(tabs->GetPageAt(1)));

  // A parent answering the click non-zero stops the press before the strip takes the focus or asks.
  SetFocus(m_top);
  trace.codes.clear();
  trace.refuse = static_cast<int>(NM_CLICK);
  trace.refusal = 1;
  t::Click(TabCentre(bar, 2));
  // The refusing SelChanging handler is still attached, so a press that went on would show up here
  // as a -552 after the click.
  EXPECT_EQ(trace.codes, std::vector<int>{static_cast<int>(NM_CLICK)});
  EXPECT_EQ(GetFocus(), m_top);
  EXPECT_EQ(bar->Strip().GetCurSel(), 0);
}

TEST_F(TabControlTest, TheCloseButtonRaisesCloseClickedOnlyWhenOnAndTheRightReleaseAContextMenu) {
  auto* tabs = Make(3);
  std::vector<int> closed;
  tabs->CloseClicked.Add(new FnHandler<CWin32Args>([&](CWin32Args* a) { closed.push_back(int(a->wParam)); }));
  std::vector<POINT> menus;
  tabs->TabContextMenu.Add(new FnHandler<CWin32PosArgs>([&](CWin32PosArgs* a) {
    EXPECT_EQ(a->sender, static_cast<IVrnWindow*>(tabs));
    menus.push_back(a->point);
  }));
  Show(tabs);
  CVrnTabBar* bar = tabs->GetTabBar();
  tabs->SelectPage(1);
  RECT r{};
  EXPECT_FALSE(bar->Strip().GetButtonRect(dock::TabStripPart::kClose, r)) << "off by default";
  // A -565 reaching the bar with the button off is ignored.
  dock::NMCTCITEM record{{bar->GetHwnd(), 0, dock::CTCN_CLOSE}, 1, POINT{}};
  SendMessageW(tabs->GetHwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&record));
  EXPECT_TRUE(closed.empty());

  tabs->SetCloseButton(true);
  {
    // The block ends the recorder before the later clicks and drags. Only -565 is traced: a press
    // on the button is not also reported as a click on a tab.
    NotifyTrace trace(tabs->GetHwnd());
    t::Click(ButtonCentre(bar, dock::TabStripPart::kClose));
    EXPECT_EQ(trace.codes, std::vector<int>{-565});
  }
  // The event carries the index of the selected tab, here the 1 chosen by SelectPage above.
  EXPECT_EQ(closed, std::vector<int>{1});
  EXPECT_EQ(tabs->GetChildCount(), 3) << "the tab control removes nothing itself";
  // A press on the button released elsewhere closes nothing.
  const POINT button = ButtonCentre(bar, dock::TabStripPart::kClose);
  t::Drag(button, POINT{button.x - 100, button.y});
  EXPECT_EQ(closed.size(), 1u);

  const POINT at = TabCentre(bar, 0);
  t::Click(at, plat::ui::input::Button::Right);
  ASSERT_EQ(menus.size(), 1u);
  // The menu point is in screen coordinates, the same ones the mouse was sent to.
  EXPECT_EQ(menus[0].x, at.x);
  EXPECT_EQ(menus[0].y, at.y);
}

TEST_F(TabControlTest, EqualWidthsShareTheTabAreaButNeverBelowEightyAndTextWidensTabsOtherwise) {
  // The host has to grow beyond 300 pixels below, so the top-level is widened first.
  SetWindowPos(m_top, nullptr, 0, 0, 500, 300, SWP_NOZORDER | SWP_NOMOVE);
  auto* bar = new CVrnTabBar();
  Show(bar);
  // Sized so that the tab area is 300 pixels wide.
  RECT area = bar->Strip().GetTabAreaRect();
  RECT client{};
  GetClientRect(bar->GetHwnd(), &client);
  // The part of the bar that does not belong to the tabs. If a 300 pixel bar had a 290 pixel tab
  // area, extra would be 10 and a host of 310 would give the tabs exactly 300.
  const int extra = (client.right - client.left) - (area.right - area.left);
  host_->SetItemRect(RECT{0, 0, 300 + extra, 200}, 0);
  t::Pump();
  area = bar->Strip().GetTabAreaRect();
  ASSERT_EQ(area.right - area.left, 300);
  auto widths = [&] {
    std::vector<long> w;
    for (int i = 0; i < bar->GetItemCount(); ++i) {
      RECT r{};
      bar->Strip().GetItemRect(i, r);
      w.push_back(r.right - r.left);
    }
    return w;
  };
  bar->AddItem(L"A");
  bar->AddItem(L"A much longer text");
  const auto natural = widths();
  EXPECT_GT(natural[1], natural[0]);
  EXPECT_FALSE(bar->Strip().CanScroll());
  bar->SetEqualWidths(true);
  // Two tabs share 300 pixels, 150 each. Five would get 60 each, which is under the minimum, so
  // they take 80 and need 400 in all.
  EXPECT_EQ(widths(), (std::vector<long>{150, 150}));
  for (int i = 0; i < 3; ++i) bar->AddItem(L"T" + std::to_wstring(i));
  EXPECT_EQ(widths(), (std::vector<long>(5, 80)));
  EXPECT_TRUE(bar->Strip().CanScroll()) << "400 px of tabs in 300: the scroll buttons show";
  EXPECT_TRUE(bar->Strip().GetButtonRect(dock::TabStripPart::kScrollRight, area));

  // The selected tab is scrolled into view; the right button scrolls, the left one back.
  bar->SetCurSel(4);
  RECT last{};
  bar->Strip().GetItemRect(4, last);
  const RECT tabArea = bar->Strip().GetTabAreaRect();
  EXPECT_LE(last.right, tabArea.right);
  EXPECT_GT(bar->Strip().GetScrollOffset(), 0);
  t::Click(ButtonCentre(bar, dock::TabStripPart::kScrollLeft));
  t::Click(ButtonCentre(bar, dock::TabStripPart::kScrollLeft));
  t::Click(ButtonCentre(bar, dock::TabStripPart::kScrollLeft));
  EXPECT_EQ(bar->Strip().GetScrollOffset(), 0);
  t::Click(ButtonCentre(bar, dock::TabStripPart::kScrollRight));
  EXPECT_EQ(bar->Strip().GetScrollOffset(), dock::kTabStripScrollStep);
  // Selecting scrolls just enough either way: the first tab back to the start, the last to the end.
  bar->SetCurSel(0);
  EXPECT_EQ(bar->Strip().GetScrollOffset(), 0);
  bar->SetCurSel(4);
  bar->Strip().GetItemRect(4, last);
  EXPECT_EQ(last.right, tabArea.right);
  bar->SetCurSel(3);
  // The row is 400 pixels wide in a 300 pixel area, so showing the last tab takes an offset of
  // 100. Tab 3 spans 240 to 320 in the row and 140 to 220 on view, so selecting it needs no
  // scrolling.
  EXPECT_EQ(bar->Strip().GetScrollOffset(), 100) << "a tab already in view does not move the row";
  // The hit test takes screen points; off the tabs and without a window it answers -1.
  EXPECT_EQ(bar->HitTest(TabCentre(bar, 2)), 2);
  EXPECT_EQ(bar->HitTest(POINT{-500, -500}), -1);
  // Without a window the bar still keeps its items and a selection, which is 0 after the first
  // item; only the hit test has nothing to measure.
  CVrnTabBar unmade;
  unmade.AddItem(L"x");
  EXPECT_EQ(unmade.HitTest(POINT{5, 5}), -1);
  EXPECT_EQ(unmade.GetCurSel(), 0);
}

TEST_F(TabControlTest, IndexesOutsideTheTabsDoNothing) {
  auto* tabs = Make(2);
  Show(tabs);
  CVrnTabBar* bar = tabs->GetTabBar();
  int marker = 0;
  // The valid indexes are 0 and 1, so these are one below, the first one past the end and one far
  // outside.
  for (int bad : {-1, 2, 1000}) {
    SCOPED_TRACE(bad);
    bar->SetItemText(bad, L"x");
    bar->SetItemColor(bad, RGB(1, 2, 3));
    bar->SetItemData(bad, &marker);
    bar->DeleteItem(bad);
    COLORREF c = 0;
    EXPECT_FALSE(bar->GetItemColor(bad, c));
    EXPECT_EQ(bar->GetItemData(bad), nullptr);
    tabs->RemovePageAt(bad);
    tabs->UpdatePageText(bad);
    tabs->SetPageColor(bad, RGB(1, 2, 3));
    EXPECT_EQ(tabs->GetPageAt(bad), nullptr);
    EXPECT_EQ(tabs->GetChildCount(), 2);
    ExpectInStep(tabs, "after a bad index");
  }
  // In range they act: the text follows the page, data and colour are kept.
  tabs->GetPageAt(1)->SetText(L"Renamed");
  tabs->UpdatePageText(1);
  EXPECT_EQ(bar->Strip().GetItem(1)->text, L"Renamed");
  tabs->SetPageColor(1, RGB(10, 20, 30));
  COLORREF c = 0;
  EXPECT_TRUE(bar->GetItemColor(1, c));
  EXPECT_EQ(c, RGB(10, 20, 30));
  EXPECT_EQ(bar->Strip().GetItem(1)->color, RGB(10, 20, 30));
  EXPECT_EQ(bar->FindItemByText(L"Renamed"), 1);
  // The lookup by text is case sensitive.
  EXPECT_EQ(bar->FindItemByText(L"renamed"), -1);
  // A tab's data is the pointer to its page, so a page can be traced back to its tab.
  EXPECT_EQ(bar->FindItemByData(tabs->GetPageAt(0)), 0);
  bar->SelectItemByText(L"Renamed");
  EXPECT_EQ(tabs->GetCurrentPage(), tabs->GetPageAt(1));
  // Replaces the page pointer stored in tab 1, so ExpectInStep would fail from here on; that is
  // why this stands at the end.
  bar->SetCurItemData(&marker);
  EXPECT_EQ(bar->GetCurItemData(), &marker);
}

TEST_F(TabControlTest, IconsAreCopiedPerPageAndTheStripPaintsItsColours) {
  icons_.push_back(q7test::DiscIcon(16, RGB(40, 150, 60)));
  auto* tabs = new CVrnTabControl();
  for (int i = 0; i < 2; ++i) {
    auto* page = Page(L"Icon" + std::to_wstring(i));
    // The fixture keeps ownership of the icon through icons_ and destroys it in TearDown, after
    // the pages are gone.
    page->IconResource().AttachIcon(icons_[0]);
    tabs->AddChild(page);
  }
  tabs->AddChild(Page(L"Plain"));
  // The list is filled per page without looking for duplicates, so the second page has image 1
  // although its icon is the same. The page with no icon adds none and gets -1.
  EXPECT_EQ(ImageList_GetImageCount(tabs->GetTabBar()->GetImageList()), 2) << "the same icon twice";
  EXPECT_EQ(tabs->GetTabBar()->GetItemImage(1), 1);
  EXPECT_EQ(tabs->GetTabBar()->GetItemImage(2), -1);
  Show(tabs);
  CVrnTabBar* bar = tabs->GetTabBar();
  EXPECT_EQ(bar->Strip().GetImageList(), bar->GetImageList());

  // The background: the button face by default, then the bar's own colour, then the kit's again.
  RECT area = bar->Strip().GetTabAreaRect();
  // Lies at the right end of the tab area, beyond the last tab, where only the background is
  // painted.
  const POINT empty{area.right - 3, 12};
  EXPECT_EQ(t::Pixel(bar->GetHwnd(), empty), GetSysColor(COLOR_BTNFACE));
  // Created before the colour change, so that it sees the message which the change sends to the
  // bar.
  t::MessageSpy spy;
  bar->SetBackColor(RGB(200, 220, 240));
  EXPECT_EQ(spy.Of(bar->GetHwnd(), {WM_WININICHANGE}).size(), 1u);
  t::Pump();
  EXPECT_EQ(t::Pixel(bar->GetHwnd(), empty), RGB(200, 220, 240));
  bar->SetBackColor(kVrnNoColor);
  t::Pump();
  EXPECT_EQ(bar->Strip().GetBackColor(), static_cast<COLORREF>(-1));
  EXPECT_EQ(t::Pixel(bar->GetHwnd(), empty), GetSysColor(COLOR_BTNFACE));

  // A tab's own colour fills it; the selected tab's gradient ends in the face colour at the page side.
  tabs->SetPageColor(2, RGB(250, 200, 120));
  t::Pump();
  RECT tab{};
  bar->Strip().GetItemRect(2, tab);
  EXPECT_EQ(t::Pixel(bar->GetHwnd(), POINT{tab.left + 2, tab.bottom - 4}), RGB(250, 200, 120));
  RECT sel{};
  bar->Strip().GetItemRect(0, sel);
  bar->SetSelectedGradient(false);
  t::Pump();
  EXPECT_EQ(t::Pixel(bar->GetHwnd(), POINT{sel.left + 2, sel.bottom - 4}), GetSysColor(COLOR_BTNFACE));
  // Tabs below: the edge line at the strip's top, open under the selected tab.
  EXPECT_EQ(t::Pixel(bar->GetHwnd(), POINT{area.right - 3, 0}), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_NE(t::Pixel(bar->GetHwnd(), POINT{(sel.left + sel.right) / 2, 0}), GetSysColor(COLOR_3DDKSHADOW));
}

TEST_F(TabControlTest, AThousandPagesAddedAndRemovedLeaveNoWindowObjectOrImageListBehind) {
  icons_.push_back(q7test::DiscIcon(16, RGB(200, 40, 40)));
  // Taken before the tab control exists, unlike the window count below, because the last check is
  // made after the control itself is gone.
  const std::size_t lists = plat::gdi::ImageListLiveCount();
  auto* tabs = new CVrnTabControl();
  Show(tabs);
  const int windows = CountWindows();
  using plat::gdi::Kind;
  auto gdi = [] {
    std::size_t n = 0;
    for (Kind k : {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Region, Kind::Icon})
      n += plat::gdi::LiveCount(k);
    return n;
  };
  // Lets the control paint once first, so that objects it holds on to after painting are in the
  // baseline and do not look like leftovers of the pages.
  t::Pump();
  const std::size_t objects = gdi();
  std::vector<IVrnWindow*> pages;
  for (int i = 0; i < 1000; ++i) {
    auto* page = Page(L"Page " + std::to_wstring(i));
    tabs->AddPage(page, -1);
    pages.push_back(page);
  }
  EXPECT_EQ(tabs->GetTabBar()->Strip().GetItemCount(), 1000);
  // The last page is selected while removal starts at the first, so each step but the final one
  // takes out a page in front of the selection and the last removes the selected page.
  tabs->SelectPage(999);
  t::Pump();
  for (IVrnWindow* page : pages) {
    tabs->RemoveChild(page);
    page->Delete();
  }
  t::Pump();
  EXPECT_EQ(tabs->GetChildCount(), 0);
  EXPECT_EQ(CountWindows(), windows);
  EXPECT_EQ(gdi(), objects);
  // The tab control and its image list go with the host.
  tabs->GetTabBar()->AddIcon(icons_[0]);
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists + 1);
  host_.reset();
  t::Pump();
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
}

TEST_F(TabControlTest, TheButtonsExplainThemselvesInTipsAfterTheInitialDelay) {
  auto clock = std::make_shared<plat::ManualClock>(100000);
  // Installed before the bar is made, so that the tip's delay runs on the manual clock and passes
  // only through Advance.
  plat::SetClock(clock);
  SetWindowPos(m_top, nullptr, 0, 0, 500, 300, SWP_NOZORDER | SWP_NOMOVE);
  auto* bar = new CVrnTabBar();
  bar->SetCloseButton(true);
  bar->SetEqualWidths(true);
  // Six tabs at the 80 pixel minimum need 480 pixels in a 300 pixel host, which brings up both
  // scroll buttons beside the close button.
  for (int i = 0; i < 6; ++i) bar->AddItem(L"T" + std::to_wstring(i));
  Show(bar);
  HWND tip = bar->Strip().GetToolTips();
  ASSERT_NE(tip, nullptr);
  // Asked from the tip window and not assumed, so the clock is advanced by exactly the delay in
  // force.
  const auto initial = static_cast<std::uint64_t>(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
  struct Case {
    dock::TabStripPart part;
    const wchar_t* text;
  };
  const Case cases[] = {{dock::TabStripPart::kScrollRight, L"Scroll Right"},
                        {dock::TabStripPart::kScrollLeft, L"Scroll Left"},
                        {dock::TabStripPart::kClose, L"Close"}};
  for (const Case& c : cases) {
    t::MoveMouse(POINT{5, 290});  // off the bar: the tip goes
    clock->Advance(1000);
    t::Pump();
    t::MoveMouse(ButtonCentre(bar, c.part));
    clock->Advance(initial);
    t::Pump();
    t::Pump();
    // The texts are plain ASCII, so narrowing them character by character for the message loses
    // nothing.
    ASSERT_TRUE(IsWindowVisible(tip)) << "no tip for " << std::string(c.text, c.text + wcslen(c.text));
    wchar_t text[64] = {};
    SendMessageW(tip, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::wstring(text), c.text);
  }
  // The bar goes while its clock is still installed; then the clock is taken out so that it does
  // not reach the next test.
  host_.reset();
  plat::SetClock(nullptr);
}

TEST_F(TabControlTest, BothNamesAreBoundInTheFactory) {
  CVrnCtrlFactoryImpl factory;
  vrn::ui::docking::RegisterControls(factory);
  for (const char* name : {"CVrnTabBar", "CVrnTabControl"}) {
    IVrnWindow* w = factory.Create(name);
    ASSERT_NE(w, nullptr) << name;
    std::int32_t v = -1;
    // Property 19 answering with its default of 2 shows that the factory made a working control
    // and not just some window. The caller owns what Create returns, hence the Delete.
    EXPECT_TRUE(w->GetIntProperty(19, v));
    EXPECT_EQ(v, 2);
    w->Delete();
  }
}

}  // namespace
