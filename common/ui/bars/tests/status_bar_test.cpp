/*
 * Checks CVrnStatusBar and its panes under a frame window: layout, texts, events and the balloon
 * tips. Panes are created by name and given a width and a weight, but they get an index and a part
 * in the control only at the next size change, so tests call Width before they use them. Time
 * comes from the fixture's clock, which tests move on to let tip delays and timers run out. The
 * tip tests read the tool tip window's own state as well as its visibility.
 */
#include "common/ui/bars/status_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "common/app/app_context.h"
#include "common/ui/bars/tests/bars_fixture.h"
#include "platform/gdi/gdi.h"

namespace {

using barstest::BarsTest;
namespace t = plat::ui::test;

class VrnStatusBarTest : public BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    m_bar = std::make_unique<CVrnStatusBar>();
    ASSERT_NE(m_bar->Create(m_frame.m_hWnd), nullptr);
  }
  void TearDown() override {
    // The bar goes before the base fixture takes its frame down. The main window is cleared too,
    // because one test sets it to that frame.
    m_bar.reset();
    GetAppContext()->SetMainWnd(nullptr);
    BarsTest::TearDown();
  }
  // The parts' right edges as the control holds them.
  std::vector<int> Edges() {
    // Starts at the largest number of parts and shrinks to the count the control returns. A last
    // edge of -1 means that the part runs to the end of the bar.
    std::vector<int> edges(kStatusBarMaxParts);
    edges.resize(static_cast<std::size_t>(m_bar->GetParts(kStatusBarMaxParts, edges.data())));
    return edges;
  }
  // Sizes the frame so that the bar is the width given, which lays the panes out.
  void Width(int cx) {
    ::SetWindowPos(m_frame.m_hWnd, nullptr, 0, 0, cx, 300, SWP_NOMOVE | SWP_NOZORDER);
    ::SendMessageW(m_bar->m_hWnd, WM_SIZE, 0, 0);
  }
  IVrnStatusBarPane* Pane(const char* name, int width, int weight) {
    // Creates the pane if the name is new. The width and weight set here take effect with the next
    // Width call.
    IVrnStatusBarPane* pane = m_bar->GetPane(name);
    pane->SetWidth(width);
    pane->SetWeight(weight);
    return pane;
  }
  // The balloon is asked of the concrete class. It is null for a pane that was left out of the
  // layout.
  static HWND Balloon(IVrnStatusBarPane* pane) { return static_cast<CVrnStatusBarPane*>(pane)->GetBalloon(); }
  std::unique_ptr<CVrnStatusBar> m_bar;
};

TEST_F(VrnStatusBarTest, TheBarHasItsIdStyleAndSizeGrip) {
  EXPECT_EQ(::GetDlgCtrlID(m_bar->m_hWnd), 0xE801);
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(m_bar->m_hWnd, GWL_STYLE));
  EXPECT_EQ(style & (SBARS_TOOLTIPS | SBARS_SIZEGRIP), SBARS_TOOLTIPS | SBARS_SIZEGRIP);
  EXPECT_TRUE(::GetWindowLongW(m_bar->m_hWnd, GWL_EXSTYLE) & WS_EX_COMPOSITED);
  EXPECT_FALSE(m_bar->IsSimple());
  std::int32_t grip = -1;
  ASSERT_TRUE(m_bar->GetIntProperty(84, grip));
  EXPECT_EQ(grip, 1);
  ASSERT_TRUE(m_bar->SetIntProperty(84, 0));
  // The property is not just a stored number: setting it to 0 takes the style off the live window.
  EXPECT_FALSE(::GetWindowLongW(m_bar->m_hWnd, GWL_STYLE) & SBARS_SIZEGRIP);
  ASSERT_TRUE(m_bar->GetIntProperty(84, grip));
  EXPECT_EQ(grip, 0);
  // Other ids are the window base's.
  std::int32_t column = -1;
  EXPECT_TRUE(m_bar->GetIntProperty(109, column));
  EXPECT_EQ(column, 0);
}

TEST_F(VrnStatusBarTest, PanesAreFoundByTheirExactNameOnlyOnceTheWindowExists) {
  CVrnStatusBar unmade;
  // Before the window exists a lookup returns null and adds nothing, as the count of 0 shows.
  EXPECT_EQ(unmade.GetPane("info"), nullptr);
  EXPECT_EQ(unmade.GetPaneCount(), 0);
  IVrnStatusBarPane* info = m_bar->GetPane("info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(m_bar->GetPane("info"), info);
  // Names differ by case here, so this lookup adds a second pane; the count of 2 follows from it.
  EXPECT_NE(m_bar->GetPane("Info"), info);
  EXPECT_EQ(m_bar->GetPaneCount(), 2);
  EXPECT_EQ(info->GetIndex(), -1) << "laid out at the next size change";
  EXPECT_EQ(info->GetWidth(), 1);
  EXPECT_EQ(info->GetWeight(), 1);
  EXPECT_EQ(info->GetStatusBar(), static_cast<IVrnStatusBar*>(m_bar.get()));
}

// Widths first, then the rest of the client width by weight (truncated); the last part reaches the edge.
TEST_F(VrnStatusBarTest, WidthsAndWeightsGiveThePartEdges) {
  struct Case {
    const char* what;
    int bar;
    std::vector<std::pair<int, int>> panes;  // width, weight
    std::vector<int> edges;
  };
  // Row one: 400 less the widths of 150 leaves 250, all for the only weighted pane, so it ends at
  // 100 + 250 = 350. Row two: 10 pixels are left for a total weight of 3, and 10 * 1 / 3 gives the
  // first pane 3. Row three: the widths need 240 of 100, and the panes keep their widths instead
  // of shrinking.
  const std::vector<Case> cases = {
      {"100/0/50, weights 0/1/0", 400, {{100, 0}, {0, 1}, {50, 0}}, {100, 350, -1}},
      {"weights 1 and 2, 10 extra", 110, {{50, 1}, {50, 2}}, {53, -1}},
      {"narrower than the widths", 100, {{80, 1}, {80, 1}, {80, 1}}, {80, 160, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bar for each row, as panes left from the previous one would take part in the layout.
    m_bar = std::make_unique<CVrnStatusBar>();
    ASSERT_NE(m_bar->Create(m_frame.m_hWnd), nullptr);
    for (std::size_t i = 0; i < c.panes.size(); ++i)
      Pane(("p" + std::to_string(i)).c_str(), c.panes[i].first, c.panes[i].second);
    Width(c.bar);
    // The sums above hold only if the bar really has this width, so that is checked first.
    ASSERT_EQ(barstest::WindowRectOf(m_bar->m_hWnd).right - barstest::WindowRectOf(m_bar->m_hWnd).left, c.bar);
    EXPECT_EQ(Edges(), c.edges);
    for (std::size_t i = 0; i < c.panes.size(); ++i)
      EXPECT_EQ(m_bar->GetPane(("p" + std::to_string(i)).c_str())->GetIndex(), static_cast<int>(i));
  }
  // The second of the weights-1-and-2 case: 50 + 6, the remaining pixel not given out.
  m_bar = std::make_unique<CVrnStatusBar>();
  ASSERT_NE(m_bar->Create(m_frame.m_hWnd), nullptr);
  Pane("a", 50, 1);
  Pane("b", 50, 2);
  Pane("c", 0, 0);
  Width(110);
  // The first pane ends at 50 + 3 = 53 and the second at 53 + 56 = 109. The third has neither
  // width nor weight, yet as the last part it still covers the pixel from 109 to 110.
  EXPECT_EQ(Edges(), (std::vector<int>{53, 109, -1}));
}

TEST_F(VrnStatusBarTest, OnlySixteenPanesAreLaidOut) {
  // One pane more than the control is given parts for: p0 to p15 are laid out and p16 is not.
  for (int i = 0; i < 17; ++i) Pane(("p" + std::to_string(i)).c_str(), 10, 0);
  Width(400);
  EXPECT_EQ(Edges().size(), 16u);
  EXPECT_EQ(m_bar->GetPane("p15")->GetIndex(), 15);
  EXPECT_EQ(m_bar->GetPane("p16")->GetIndex(), -1);
  EXPECT_EQ(Balloon(m_bar->GetPane("p16")), nullptr);
  EXPECT_NE(Balloon(m_bar->GetPane("p15")), nullptr);
  // A pane not laid out addresses no part: nothing it does shows.
  m_bar->GetPane("p16")->SetText(L"hidden");
  m_bar->GetPane("p16")->Invalidate(true);
  // Had the text of p16 gone to the last part, it would show up here.
  EXPECT_EQ(m_bar->GetPane("p15")->GetText(), L"");
}

TEST_F(VrnStatusBarTest, TextsIconsAndDataReadBack) {
  IVrnStatusBarPane* info = Pane("info", 100, 1);
  Width(400);
  info->SetText(L"Connected to car 7");
  EXPECT_EQ(info->GetText(), L"Connected to car 7");
  // Read from the control itself, to show that the text is there and not merely remembered by the
  // pane.
  EXPECT_EQ(m_bar->CStatusBarCtrlT<CVrnWindow>::GetText(0), L"Connected to car 7");
  HICON icon = ::LoadIconW(nullptr, IDI_WARNING);
  info->SetIcon(icon);
  EXPECT_EQ(info->GetIcon(), icon);
  int data = 0;
  info->SetData(&data);
  EXPECT_EQ(info->GetData(), &data);
  info->SetOwnerDraw(true);
  EXPECT_TRUE(info->IsOwnerDraw());
  EXPECT_EQ(info->GetText(), L"") << "an owner-drawn part holds no text";
}

// The parent reflects WM_DRAWITEM to the bar, which raises the draw event with the pane; a click raises
// the click event with the pane and the point.
TEST_F(VrnStatusBarTest, DrawAndClickEventsCarryThePane) {
  IVrnStatusBarPane* left = Pane("left", 100, 0);
  IVrnStatusBarPane* drawn = Pane("drawn", 100, 1);
  Width(400);
  struct Sink {
    std::vector<IVrnStatusBarPane*> drawnPanes, clicked, doubled;
    std::vector<POINT> points;
    RECT item{};
    bool claim = true;
    void Draw(CStatusBarDrawArgs* a) {
      drawnPanes.push_back(a->pane);
      // Copied during the call, for the check on the position afterwards.
      item = a->drawItem->rcItem;
      a->handled = claim;
    }
    void Click(CStatusBarClickArgs* a) {
      clicked.push_back(a->pane);
      points.push_back(a->point);
    }
    void Double(CStatusBarClickArgs* a) { doubled.push_back(a->pane); }
  } sink;
  ::UpdateWindow(m_frame.m_hWnd);
  drawn->SetOwnerDraw(true);
  ::UpdateWindow(m_frame.m_hWnd);  // without a handler the default handling draws nothing
  m_bar->OnDrawItem.Add(new vrn::CEventHandlerImplT<Sink, CStatusBarDrawArgs>(&sink, &Sink::Draw));
  m_bar->OnClick.Add(new vrn::CEventHandlerImplT<Sink, CStatusBarClickArgs>(&sink, &Sink::Click));
  m_bar->OnDblClick.Add(new vrn::CEventHandlerImplT<Sink, CStatusBarClickArgs>(&sink, &Sink::Double));
  // The event is expected by the time this returns: the count is checked at once, with no
  // UpdateWindow between.
  drawn->Invalidate(true);
  ASSERT_EQ(sink.drawnPanes.size(), 1u);
  EXPECT_EQ(sink.drawnPanes[0], drawn);
  // The first pane is 100 wide, so the rectangle of the second must start beyond that.
  EXPECT_GT(sink.item.left, 100);

  // The click is made in screen coordinates, and the event must give the bar's own back: 30 and
  // 10.
  t::Click(Screen(m_bar->m_hWnd, POINT{30, 10}));
  ASSERT_EQ(sink.clicked.size(), 1u);
  EXPECT_EQ(sink.clicked[0], left);
  EXPECT_EQ(sink.points[0].x, 30);
  EXPECT_EQ(sink.points[0].y, 10);
  // Moves the clock on so that the click above cannot count as the first half of the double click.
  m_clock->Advance(1000);
  t::DoubleClick(Screen(m_bar->m_hWnd, POINT{250, 10}));
  ASSERT_EQ(sink.doubled.size(), 1u);
  EXPECT_EQ(sink.doubled[0], drawn);
}

// SetToolTip with flag 2 on a visible bar: a tracked balloon at once, its stem at the middle of the pane's
// top edge; after the auto-pop delay (timer 1503 + index) it is a hover tip that shows when the pointer
// rests on the pane and goes when it leaves.
TEST_F(VrnStatusBarTest, ABalloonShownAtOnceBecomesAHoverTipAfterTheAutoPopDelay) {
  Pane("left", 100, 0);
  IVrnStatusBarPane* info = Pane("info", 100, 1);
  Width(400);
  HWND balloon = Balloon(info);
  ASSERT_NE(balloon, nullptr);
  EXPECT_EQ(::GetWindow(balloon, GW_OWNER), m_frame.m_hWnd);
  EXPECT_EQ(::SendMessageW(balloon, TTM_GETMAXTIPWIDTH, 0, 0), 232);
  EXPECT_EQ(info->SetToolTipTitle(TTI_INFO, L"Link"), TRUE);

  const HWND active = ::GetActiveWindow();
  t::MessageSpy spy;
  info->SetToolTip(L"The link to car 7 is back", CVrnStatusBarPane::kShowNow);
  plat::ui::PumpMessages();
  ASSERT_TRUE(::IsWindowVisible(balloon));
  RECT part{};
  m_bar->GetRect(1, &part);
  ::MapWindowPoints(m_bar->m_hWnd, nullptr, reinterpret_cast<POINT*>(&part), 2);
  // The middle of the part, drawn in by one pixel on each side, and one pixel below its top. For a
  // part from 100 to 400 that is (101 + 399) / 2 = 250 across.
  const POINT stem{(part.left + 1 + part.right - 1) / 2, part.top + 1};
  const RECT shown = barstest::WindowRectOf(balloon);
  // The bottom of a window rectangle is exclusive, so the last row of the balloon is bottom - 1;
  // the tip of the stem lies on it.
  EXPECT_EQ(shown.bottom - 1, stem.y) << "above the pane, pointing down";
  EXPECT_EQ(t::Pixel(balloon, POINT{stem.x - shown.left, stem.y - shown.top}), GetSysColor(COLOR_INFOTEXT));
  EXPECT_EQ(::GetActiveWindow(), active) << "a balloon takes no activation";

  // Asked of the balloon rather than fixed here, so the test follows whatever delay the control
  // uses.
  const UINT delay = static_cast<UINT>(::SendMessageW(balloon, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
  Wait(delay);
  bool timer = false;
  for (const auto& m : spy.Of(m_bar->m_hWnd, {WM_TIMER})) timer = timer || m.wParam == 1503 + 1;
  EXPECT_TRUE(timer);
  EXPECT_FALSE(::IsWindowVisible(balloon));

  TTTOOLINFOW hover{};
  hover.cbSize = sizeof hover;
  hover.hwnd = m_bar->m_hWnd;
  // The tool's id is the pane's index plus one, so index 1 gives 2. Asking for a wrong id would
  // find no tool.
  hover.uId = 2;
  ASSERT_TRUE(::SendMessageW(balloon, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&hover)));
  // TTF_SUBCLASS makes the tip follow the mouse by itself, and TTF_TRACK must be gone, as a
  // tracked tip shows only when told to.
  EXPECT_EQ(hover.uFlags & (TTF_SUBCLASS | TTF_TRACK), TTF_SUBCLASS);

  t::MoveMouse(Screen(m_bar->m_hWnd, POINT{200, 10}));
  Wait(static_cast<std::uint64_t>(::SendMessageW(balloon, TTM_GETDELAYTIME, TTDT_INITIAL, 0)));
  EXPECT_TRUE(::IsWindowVisible(balloon)) << "resting on the pane";
  // A screen point away from the bar, so the pointer has left the pane.
  t::MoveMouse(POINT{250, 150});
  Wait(100);
  EXPECT_FALSE(::IsWindowVisible(balloon)) << "left";
  // The timer has done its work.
  spy.Clear();
  // Twice the delay with no further WM_TIMER shows that the timer was stopped after its first run.
  Wait(2 * delay);
  EXPECT_TRUE(spy.Of(m_bar->m_hWnd, {WM_TIMER}).empty());
}

TEST_F(VrnStatusBarTest, WithTheMainWindowMinimisedOnlyTheHoverTipIsSet) {
  IVrnStatusBarPane* info = Pane("info", 100, 1);
  IVrnStatusBarPane* other = Pane("other", 50, 0);
  Width(400);
  HWND balloon = Balloon(info);
  TTTOOLINFOW hover{};
  hover.cbSize = sizeof hover;
  hover.hwnd = m_bar->m_hWnd;
  // Flags 0: the control's own tip; no balloon tool is added.
  other->SetToolTip(L"own tip", 0);
  hover.uId = 2;
  // The second pane's balloon knows no tool with id 2, since its text went to the control's own
  // tip.
  EXPECT_FALSE(::SendMessageW(Balloon(other), TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&hover)));

  // Minimising counts for the window registered here, so the frame is made the main window first;
  // TearDown clears it again.
  GetAppContext()->SetMainWnd(m_frame.m_hWnd);
  ::ShowWindow(m_frame.m_hWnd, SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(m_frame.m_hWnd));
  info->SetToolTip(L"Recording stopped", CVrnStatusBarPane::kShowNow);
  plat::ui::PumpMessages();
  EXPECT_FALSE(::IsWindowVisible(balloon));
  hover.uId = 1;
  // Here info has index 0 and so tool id 1. The tool is there as a hover tip although no balloon
  // was shown.
  ASSERT_TRUE(::SendMessageW(balloon, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&hover)));
  EXPECT_EQ(hover.uFlags & (TTF_SUBCLASS | TTF_TRACK), TTF_SUBCLASS);
}

// A thousand balloons shown and hidden, and a thousand made and destroyed with their bars, leave no window
// and no drawing object behind.
TEST_F(VrnStatusBarTest, AThousandBalloonsLeaveNoHandle) {
  auto windows = [] {
    int n = 0;
    ::EnumWindows([](HWND, LPARAM count) {
      // The counter travels through the LPARAM because a lambda used as a system callback cannot
      // capture. Returning TRUE keeps the enumeration going.
      ++*reinterpret_cast<int*>(count);
      return TRUE;
    }, reinterpret_cast<LPARAM>(&n));
    return n;
  };
  IVrnStatusBarPane* info = Pane("info", 100, 1);
  Width(400);
  // One balloon is shown before the counts are taken, so anything created on first use is already
  // in them and is not mistaken for a leak.
  info->SetToolTip(L"warm up", CVrnStatusBarPane::kShowNow);
  plat::ui::PumpMessages();
  const int before = windows();
  const std::size_t pens = plat::gdi::LiveCount(plat::gdi::Kind::Pen);
  const std::size_t brushes = plat::gdi::LiveCount(plat::gdi::Kind::Brush);
  const std::size_t fonts = plat::gdi::LiveCount(plat::gdi::Kind::Font);
  const std::size_t dcs = plat::gdi::LiveCount(plat::gdi::Kind::Dc);
  for (int i = 0; i < 1000; ++i) {
    info->SetToolTip(L"Balloon " + std::to_wstring(i), CVrnStatusBarPane::kShowNow);
    // Paints every hundredth balloon, ten in all, so that the drawing code runs as well and its
    // pens, brushes and fonts come into the count.
    if (i % 100 == 0) ::UpdateWindow(Balloon(info));
    static_cast<CVrnStatusBarPane*>(info)->HideBalloon(true);
  }
  plat::ui::PumpMessages();
  EXPECT_EQ(windows(), before);
  for (int round = 0; round < 50; ++round) {
    CVrnStatusBar bar;
    ASSERT_NE(bar.Create(m_frame.m_hWnd), nullptr);
    for (int p = 0; p < 20; ++p) bar.GetPane(("p" + std::to_string(p)).c_str())->SetWeight(1 + p % 3);
    // Nothing hides this tip before the bar goes out of scope, so the clean-up falls to the bar's
    // destruction.
    bar.GetPane("p0")->SetToolTip(L"shown", CVrnStatusBarPane::kShowNow);
  }
  plat::ui::PumpMessages();
  EXPECT_EQ(windows(), before);
  // Exact equality: even a single object lost per round would put the count 50 too high.
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Pen), pens);
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Brush), brushes);
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Font), fonts);
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Dc), dcs);
}

}  // namespace
