// The tab panel over real windows, inside a panel that hands the tab control's notifications back to it:
// tabs kept in step with the pages (spied tab-control messages), what a user's click tells the
// subscribers, code that selects silently, measuring and placing the pages, the focus, and what a panel
// leaves behind when it goes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/tab_panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/ui/ui_test.h"
#include "tests/ui_harness/pages_scene.h"

namespace {

namespace t = plat::ui::test;
using controlstest::Describe;
using controlstest::PlacedRect;

// Adapts a lambda to the event's handler interface. Clone copies the std::function, so a clone
// runs the same code, and anything the lambda captured by reference is still the test's own
// variable.
class FnHandler final : public vrn::CEventHandlerT<CWin32Args> {
 public:
  explicit FnHandler(std::function<void(CWin32Args*)> f) : m_f(std::move(f)) {}
  void Invoke(CWin32Args* args) override { m_f(args); }
  CEventHandlerT* Clone() const override { return new FnHandler(m_f); }
  // Two std::function objects cannot be compared, so no handler equals another, not even its own
  // clone.
  bool Equals(const CEventHandlerT*) const override { return false; }

 private:
  std::function<void(CWin32Args*)> m_f;
};

// Reads the window's own WS_VISIBLE bit. IsWindowVisible would also need each ancestor to be
// visible, and would then say nothing about which page the switch panel shows. A window not yet
// made counts as hidden.
bool Visible(IVrnWindow* w) { return w->GetHwnd() && (GetWindowLongW(w->GetHwnd(), GWL_STYLE) & WS_VISIBLE); }

// Every window of the thread's desktop, children included.
int CountWindows() {
  // The counter travels through both enumerations as an LPARAM. EnumWindows visits top-level
  // windows only.
  int n = 0;
  EnumWindows(
      [](HWND hwnd, LPARAM count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        EnumChildWindows(
            hwnd,
            [](HWND, LPARAM c) -> BOOL {
              // EnumChildWindows already descends to grandchildren, so this callback only counts.
              // Recursing from here would count nested windows more than once.
              ++*reinterpret_cast<int*>(c);
              return TRUE;
            },
            count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}

// The pages in pages_ are plain pointers kept for lookup. Once added, a page goes with its tab
// panel, so a test deletes only a page it has taken out with RemovePage.
class TabPanelTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    for (COLORREF c : q7test::PagesScene::kIconColors) icons_.push_back(q7test::DiscIcon(16, c));
  }
  void TearDown() override {
    // The order matters: the panels go first, while the top-level window that holds them and the
    // icons attached to their pages still exist. The icons follow, and the base class destroys the
    // top-level last.
    host_.reset();
    for (HICON icon : icons_) DestroyIcon(icon);
    TopLevelTest::TearDown();
  }
  // A page with the text and, for icon >= 0, that icon.
  CVrnPanel* Page(const std::wstring& text, int icon = -1) {
    auto* page = new CVrnPanel();
    page->SetText(text);
    // The icon stays the fixture's: one handle may serve several pages, and TearDown destroys it
    // once.
    if (icon >= 0) page->IconResource().AttachIcon(icons_[static_cast<std::size_t>(icon)]);
    pages_.push_back(page);
    return page;
  }
  // The tab panel in a host panel that fills the top-level's 300 x 200.
  void Show(CVrnTabPanel* tabs) {
    // A second call in one test replaces the host, and with it the earlier tab panel and its
    // pages. The removal test relies on this to start each case afresh.
    host_ = std::make_unique<CVrnPanel>();
    // Without a border the tab control gets the full 300 x 200, the size from which the layout
    // test works out its expected rectangles.
    host_->SetBorder(0);
    host_->AddChild(tabs);
    host_->Create(m_top);
    host_->SetItemRect(RECT{0, 0, 300, 200}, 0);
    t::Pump();
  }
  // The control gives the tab's rectangle in its client coordinates, while a click needs a screen
  // point. A tab from x = 50 to x = 90 gives 70 before the conversion.
  POINT TabCentre(CVrnTabPanel* tabs, int i) {
    RECT r{};
    EXPECT_TRUE(SendMessageW(tabs->GetHwnd(), TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tabs->GetHwnd(), &p);
    return p;
  }
  // Asks the native control, whereas GetCurSel asks the panel. Tests compare both, because the two
  // selections are separate and can drift apart.
  static LRESULT Cursel(CVrnTabPanel* tabs) { return SendMessageW(tabs->GetHwnd(), TCM_GETCURSEL, 0, 0); }

  std::unique_ptr<CVrnPanel> host_;
  std::vector<HICON> icons_;
  std::vector<CVrnPanel*> pages_;
};

TEST_F(TabPanelTest, PagesAddedBeforeTheWindowGetTheirTabsWhenItIsMade) {
  auto* tabs = new CVrnTabPanel();
  tabs->AddPage(Page(L"One", 0));
  tabs->AddPage(Page(L"Two", 1));
  tabs->AddPage(Page(L"Three"));
  EXPECT_EQ(tabs->GetChildCount(), 3);
  EXPECT_EQ(tabs->GetChild(0), nullptr);  // the pages are reached as pages only
  int index = 0;
  EXPECT_FALSE(tabs->FindChild(pages_[0], index));
  EXPECT_EQ(tabs->GetPage(1), pages_[1]);
  EXPECT_EQ(tabs->GetPageIndex(pages_[2]), 2);
  // The selection is already 0 before there is a window, though no current page can be had yet.
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_EQ(tabs->GetCurPage(), nullptr);  // no tabs without the window

  // The spy has to exist before Show, because the tabs are inserted while the window is being
  // made.
  t::MessageSpy spy;
  Show(tabs);
  HWND h = tabs->GetHwnd();
  wchar_t name[32] = {};
  GetClassNameW(h, name, 32);
  EXPECT_EQ(std::wstring(name), L"VrnTabPanel");
  const auto seen = spy.Of(h, {WM_SETREDRAW, TCM_INSERTITEMW});
  // Five messages: redraw off, one insert for each of the three pages, redraw on. The assertion is
  // fatal because the lines below index into the list.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.front().message, WM_SETREDRAW);
  EXPECT_EQ(seen.front().wParam, static_cast<WPARAM>(FALSE));
  // Entries 1 to 3 are the inserts, at tab positions 0 to 2, hence i - 1.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(seen[i].message, TCM_INSERTITEMW);
    EXPECT_EQ(seen[i].wParam, i - 1);
  }
  EXPECT_EQ(seen.back().wParam, static_cast<WPARAM>(TRUE));

  EXPECT_EQ(SendMessageW(h, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(Cursel(tabs), 0);
  // Images are numbered as pages with icons arrive: "One" gets 0 and "Two" gets 1. "Three" has no
  // icon and gets -1, so the image list holds two images for three tabs.
  const std::vector<int> images = {0, 1, -1};
  for (int i = 0; i < 3; ++i) {
    TCITEMW item{};
    item.mask = TCIF_IMAGE | TCIF_PARAM;
    ASSERT_TRUE(SendMessageW(h, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(item.iImage, images[static_cast<std::size_t>(i)]);
    // The tab carries the page as an IVrnWindow pointer. The cast to that interface must come
    // before the one to LPARAM, since a base class pointer may have a different address from the
    // CVrnPanel itself.
    EXPECT_EQ(item.lParam, reinterpret_cast<LPARAM>(static_cast<IVrnWindow*>(pages_[static_cast<std::size_t>(i)])));
  }
  auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(h, TCM_GETIMAGELIST, 0, 0));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  EXPECT_TRUE(Visible(pages_[0]));
  EXPECT_FALSE(Visible(pages_[1]));
  EXPECT_FALSE(Visible(pages_[2]));
  EXPECT_EQ(tabs->GetCurPage(), pages_[0]);
  // The pages live in the switch panel, a child of the tab control.
  EXPECT_EQ(GetParent(tabs->GetSwitchPanel()->GetHwnd()), h);
  EXPECT_EQ(GetParent(pages_[0]->GetHwnd()), tabs->GetSwitchPanel()->GetHwnd());
}

// Copies of what TCM_INSERTITEMW carried while the item still lived.
struct Inserted {
  UINT mask;
  std::wstring text;
  int image;
};
std::vector<Inserted> g_inserted;
// The procedure the tab control had before the test put RecordingProc in its place; messages are
// passed on to it.
WNDPROC g_tabProc = nullptr;
// Notes each tab insertion, then lets the control handle the message as usual. The text is copied
// here because the sender's buffer need only last as long as the message.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == TCM_INSERTITEMW && lParam) {
    const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
    // pszText means something only when the mask has TCIF_TEXT, so it is not read otherwise and an
    // empty string is stored.
    g_inserted.push_back({item->mask, (item->mask & TCIF_TEXT) && item->pszText ? item->pszText : L"", item->iImage});
  }
  return CallWindowProcW(g_tabProc, hwnd, message, wParam, lParam);
}

TEST_F(TabPanelTest, APageAddedLaterAppendsItsTabAndLeavesTheCurrentPage) {
  auto* tabs = new CVrnTabPanel();
  tabs->AddPage(Page(L"One", 0));
  tabs->AddPage(Page(L"Two"));
  Show(tabs);
  // A page other than the first is made current, so that an addition which reset the selection to
  // 0 would show.
  tabs->SetCurSel(1);
  HWND h = tabs->GetHwnd();
  g_inserted.clear();
  g_tabProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProc)));
  EXPECT_EQ(tabs->AddPage(Page(L"", 2)), 2);
  EXPECT_EQ(tabs->AddPage(Page(L"Four")), 3);
  // The control gets its own procedure back before the checks, so the messages they send are no
  // longer recorded.
  SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_tabProc));
  ASSERT_EQ(g_inserted.size(), 2u);
  EXPECT_EQ(g_inserted[0].mask, TCIF_IMAGE | TCIF_PARAM);  // an empty text: no TCIF_TEXT
  // The image number counts within this panel's list, not within icons_: "One" took image 0 and
  // "Two" has none, so the page with icons_[2] gets image 1.
  EXPECT_EQ(g_inserted[0].image, 1);
  EXPECT_EQ(g_inserted[1].mask, TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM);
  EXPECT_EQ(g_inserted[1].text, L"Four");
  // A page without an icon still sends TCIF_IMAGE, with -1 for no image.
  EXPECT_EQ(g_inserted[1].image, -1);
  EXPECT_EQ(SendMessageW(h, TCM_GETITEMCOUNT, 0, 0), 4);
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_EQ(Cursel(tabs), 1);
  EXPECT_TRUE(Visible(pages_[1]));
  EXPECT_FALSE(Visible(pages_[3]));
  EXPECT_EQ(tabs->InsertChild(0, pages_[0]), 0);  // not supported: nothing moves
  EXPECT_EQ(tabs->GetPageIndex(pages_[0]), 0);
}

TEST_F(TabPanelTest, RemovingTheCurrentPageSelectsTheNeighbourItShows) {
  struct Case {
    int current;
    int removed;
    int selectionAfter;
    int shownAfter;  // into the pages as made
  };
  // Removing the last page while it is current selects the one before it. Removing current page 0
  // keeps index 0, which now means the page made second. Removing page 0 while page 1 is current
  // keeps that page shown, and its index drops from 1 to 0.
  for (const Case& c : {Case{2, 2, 1, 1}, Case{0, 0, 0, 1}, Case{1, 0, 0, 1}}) {
    SCOPED_TRACE("current " + std::to_string(c.current) + ", removing " + std::to_string(c.removed));
    // This drops only the pointers. The pages of the case before still belong to the old tab panel
    // and go when Show replaces the host.
    pages_.clear();
    auto* tabs = new CVrnTabPanel();
    for (int i = 0; i < 3; ++i) tabs->AddPage(Page(L"Page " + std::to_wstring(i)));
    Show(tabs);
    tabs->SetCurSel(c.current);
    // Made after SetCurSel, so that the only selection message it can see is the one the removal
    // causes.
    t::MessageSpy spy;
    CVrnPanel* removed = pages_[static_cast<std::size_t>(c.removed)];
    tabs->RemovePage(removed);
    // RemovePage detaches the page without deleting it; from then on it is the caller's to delete.
    removed->Delete();
    const auto seen = spy.Of(tabs->GetHwnd(), {TCM_DELETEITEM, TCM_SETCURSEL});
    ASSERT_EQ(seen.size(), 2u);
    // The tab must go before the selection is set, because the new index counts the tabs that
    // remain. In the third case index 0 means the page made second only once the first tab is
    // gone.
    EXPECT_EQ(seen[0].message, TCM_DELETEITEM);
    EXPECT_EQ(seen[0].wParam, static_cast<WPARAM>(c.removed));
    EXPECT_EQ(seen[1].wParam, static_cast<WPARAM>(c.selectionAfter));
    EXPECT_EQ(SendMessageW(tabs->GetHwnd(), TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(tabs->GetCurSel(), c.selectionAfter);
    EXPECT_EQ(Cursel(tabs), c.selectionAfter);
    EXPECT_TRUE(Visible(pages_[static_cast<std::size_t>(c.shownAfter)]));
  }
  // A window that is no page, a selection far outside, a negative one: harmless.
  auto* tabs = static_cast<CVrnTabPanel*>(host_->GetChild(0));
  CVrnPanel stranger;
  tabs->RemovePage(&stranger);
  EXPECT_EQ(tabs->SelectPage(&stranger), 0);
  tabs->SetCurSel(1000);
  tabs->SetCurSel(-5);
  EXPECT_EQ(tabs->GetChildCount(), 2);
}

TEST_F(TabPanelTest, AClickShowsThePageThenTellsTheSubscribersAndCodeTellsNobody) {
  auto* tabs = new CVrnTabPanel();
  for (int i = 0; i < 3; ++i) tabs->AddPage(Page(L"Page " + std::to_wstring(i), i));
  Show(tabs);
  std::vector<std::string> trace;
  tabs->SelChangingEvent.Add(new FnHandler([&](CWin32Args* a) {
    EXPECT_EQ(a->sender, tabs);
    EXPECT_TRUE(a->handled);
    // The index in wParam differs between the two events: here it is the tab being left, in
    // SelChangeEvent the tab arrived at. Both handlers also note whether page 2 is visible, which
    // fixes when the pages are switched.
    trace.push_back("changing " + std::to_string(static_cast<std::intptr_t>(a->wParam)) + " shown " +
                    std::to_string(Visible(pages_[2])));
    a->result = 1;  // no veto is possible
    a->handled = false;
  }));
  tabs->SelChangeEvent.Add(new FnHandler([&](CWin32Args* a) {
    trace.push_back("change " + std::to_string(static_cast<std::intptr_t>(a->wParam)) + " shown " +
                    std::to_string(Visible(pages_[2])) + " current " + std::to_string(tabs->GetCurSel()));
  }));
  t::Click(TabCentre(tabs, 2));
  // The first event comes with page 2 still hidden, the second once it is shown and GetCurSel
  // already returns 2.
  EXPECT_EQ(trace, (std::vector<std::string>{"changing 0 shown 0", "change 2 shown 1 current 2"}));
  EXPECT_FALSE(Visible(pages_[0]));

  trace.clear();
  // Both handlers are still subscribed, so an empty trace means that selecting by code raised
  // neither event.
  tabs->SetCurSel(0);
  tabs->SelectPage(pages_[1]);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(Cursel(tabs), 1);
  EXPECT_TRUE(Visible(pages_[1]));
}

TEST_F(TabPanelTest, ASelChangeHandlerMayRemoveThePageItWasToldOf) {
  auto* tabs = new CVrnTabPanel();
  for (int i = 0; i < 3; ++i) tabs->AddPage(Page(L"Page " + std::to_wstring(i), i));
  Show(tabs);
  tabs->SelChangeEvent.Add(new FnHandler([&](CWin32Args* a) {
    // The page is fetched before the removal, since afterwards the same index would mean its
    // right-hand neighbour.
    IVrnWindow* page = tabs->GetPage(static_cast<int>(a->wParam));
    tabs->RemovePage(page);
    // The page is deleted while the event is still being raised, so the panel must not use it once
    // the handlers return.
    page->Delete();
  }));
  t::Click(TabCentre(tabs, 1));
  EXPECT_EQ(tabs->GetChildCount(), 2);
  // Page 1 was current and has gone, so the selection moves to the page before it, index 0.
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_EQ(Cursel(tabs), 0);
  EXPECT_TRUE(Visible(pages_[0]));
}

TEST_F(TabPanelTest, MeasuresThroughTheTabControlAndPlacesThePagesInside) {
  auto* tabs = new CVrnTabPanel();
  CVrnPanel* a = Page(L"A");
  a->SetPreferredWidth(150);
  a->SetPreferredHeight(60);
  CVrnPanel* b = Page(L"B");
  b->SetPreferredWidth(90);
  b->SetPreferredHeight(100);
  tabs->AddPage(a);
  tabs->AddPage(b);
  tabs->InvalidateLayout();
  tabs->ResetMeasure();
  SIZE size{};
  tabs->GetMeasuredSize(&size);
  // The widest page and the tallest page count separately: 150 from A plus margins of 3 on each
  // side gives 156, and 100 from B plus 4 above and below gives 108.
  EXPECT_EQ(size.cx, 156);  // no window: no room for the tabs
  EXPECT_EQ(size.cy, 108);

  Show(tabs);
  tabs->ResetMeasure();
  tabs->GetMeasuredSize(&size);
  // The same largest sizes, 150 x 100. With TRUE the control grows this page area to the window it
  // needs, which can move left and top below zero, so the checks use differences.
  RECT grown{0, 0, 150, 100};
  SendMessageW(tabs->GetHwnd(), TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&grown));
  EXPECT_EQ(size.cx, grown.right - grown.left + 6);
  EXPECT_EQ(size.cy, grown.bottom - grown.top + 8);
  EXPECT_GT(size.cy, 108);

  // With FALSE the message works the other way, from the whole window to the area inside the tabs.
  // The panel's margins of 3 and 4 are then taken off.
  RECT display{0, 0, 300, 200};
  SendMessageW(tabs->GetHwnd(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  const RECT expected{display.left + 3, display.top + 4, display.right - 3, display.bottom - 4};
  EXPECT_EQ(Describe(PlacedRect(tabs->GetSwitchPanel()->GetHwnd())), Describe(expected));
  // Page B is not the current one, yet it is placed too. Its rectangle starts at 0,0 because it is
  // measured in the switch panel's coordinates.
  EXPECT_EQ(Describe(PlacedRect(b->GetHwnd())), Describe(RECT{0, 0, expected.right - expected.left,
                                                                expected.bottom - expected.top}));

  // A size change brings a tab selection made behind the panel's back in step again.
  SendMessageW(tabs->GetHwnd(), TCM_SETCURSEL, 1, 0);
  // TCM_SETCURSEL sends the parent no notification, so the panel still holds selection 0, and the
  // layout that follows the new size puts the control back to it.
  host_->SetItemRect(RECT{0, 0, 280, 190}, 0);
  EXPECT_EQ(Cursel(tabs), 0);
}

TEST_F(TabPanelTest, TheFocusGoesToTheCurrentPage) {
  auto* tabs = new CVrnTabPanel();
  tabs->AddPage(Page(L"A"));
  tabs->AddPage(Page(L"B"));
  Show(tabs);
  tabs->SetCurSel(1);
  EXPECT_EQ(tabs->SetFocus(), pages_[1]->GetHwnd());
  EXPECT_EQ(GetFocus(), pages_[1]->GetHwnd());

  auto* empty = new CVrnTabPanel();
  host_->AddChild(empty);
  EXPECT_EQ(empty->SetFocus(), empty->GetHwnd());  // no page: the tab control itself
}

TEST_F(TabPanelTest, PanelsThatGoLeaveNoWindowNorImageListBehind) {
  // Both counts are taken before any tab panel exists, so they serve as the baseline to return to.
  const std::size_t lists = plat::gdi::ImageListLiveCount();
  const int windows = CountWindows();
  for (int round = 0; round < 100; ++round) {
    auto* tabs = new CVrnTabPanel();
    for (int i = 0; i < 5; ++i) {
      auto* page = new CVrnPanel();
      page->SetText(L"Page");
      // Five pages share three icons: i % 3 gives 0, 1, 2, 0, 1.
      page->IconResource().AttachIcon(icons_[static_cast<std::size_t>(i % 3)]);
      tabs->AddPage(page);
    }
    tabs->Create(m_top);
    // Odd rounds destroy the window first and even rounds delete the object with its window still
    // open, so both ways of going are covered fifty times.
    if (round % 2) tabs->Destroy();  // the list outlives the window and goes with the object
    tabs->Delete();
  }
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
  EXPECT_EQ(CountWindows(), windows);

  // Made again after a destroy, a panel draws its tabs from the same list.
  auto* tabs = new CVrnTabPanel();
  tabs->AddPage(Page(L"A", 0));
  tabs->Create(m_top);
  auto first = SendMessageW(tabs->GetHwnd(), TCM_GETIMAGELIST, 0, 0);
  tabs->Destroy();
  tabs->Create(m_top);
  EXPECT_EQ(SendMessageW(tabs->GetHwnd(), TCM_GETIMAGELIST, 0, 0), first);
  tabs->Delete();
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
}

}  // namespace
