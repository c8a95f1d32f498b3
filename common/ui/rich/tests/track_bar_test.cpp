// The framework's track bar in a panel that reflects its notifications: what the factory makes, one OnScroll
// for every WM_HSCROLL the panel gets (keys, a drag's end) and none for a vertical one, the reflections going
// on to the default window procedure, and the text colour put into the colour request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/rich/register_controls.h"
#include "common/ui/rich/track_bar.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

class Recorder {
 public:
  void OnScroll(CWin32Args* args) {
    args->handled = true;  // neither is read
    args->result = 7;
    seen.push_back(*args);
  }
  std::vector<CWin32Args> seen;
};

class TrackBarTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (panel_) panel_->Delete();
    t::Pump();
  }
  // A top-level panel holding a track bar that the factory made, before anything is created.
  CVrnTrackBar* Make() {
    CVrnCtrlFactoryImpl factory;
    vrn::ui::rich::RegisterControls(factory);
    IVrnWindow* made = factory.Create("CVrnTrackBar");
    bar_ = dynamic_cast<CVrnTrackBar*>(made);
    EXPECT_NE(bar_, nullptr);
    bar_->OnScroll.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&recorder_, &Recorder::OnScroll));
    panel_ = new CVrnPanel();
    panel_->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    panel_->AddChild(bar_);
    return bar_;
  }
  HWND Show() {
    panel_->Create(nullptr);
    panel_->SetWindowRect(RECT{50, 50, 250, 110});
    panel_->Relayout();
    t::Pump();
    return bar_->GetHwnd();
  }
  std::vector<WPARAM> PanelScrolls(UINT message) const {
    std::vector<WPARAM> out;
    for (const auto& m : spy_.Of(panel_->GetHwnd(), {message})) out.push_back(m.wParam);
    return out;
  }
  std::vector<WPARAM> Fired() const {
    std::vector<WPARAM> out;
    for (const auto& a : recorder_.seen) out.push_back(a.wParam);
    return out;
  }

  t::MessageSpy spy_;
  Recorder recorder_;
  CVrnPanel* panel_ = nullptr;  // owns the track bar
  CVrnTrackBar* bar_ = nullptr;
};

TEST_F(TrackBarTest, TheFactoryMakesAnAutoTickingTabStopOfTheSuperclass) {
  CVrnTrackBar* bar = Make();
  std::int32_t value = 0;
  const struct {
    int id;
    std::int32_t expected;
  } props[] = {{30, 120}, {31, 16}, {2, 0}, {3, 2}};
  for (const auto& p : props) {
    ASSERT_TRUE(bar->GetIntProperty(p.id, value)) << p.id;
    EXPECT_EQ(value, p.expected) << "property " << p.id;
  }
  EXPECT_EQ(bar->GetTextColor(), CLR_INVALID);
  HWND hwnd = Show();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), 0x54010001u);
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE), 0);
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  EXPECT_EQ(std::wstring(name), L"VrnTrackBar");
  wchar_t text[8] = {L'x'};
  EXPECT_EQ(GetWindowTextW(hwnd, text, 8), 0) << "no window text";
  // The control's own messages reach it unchanged.
  bar->SetRange(0, 50);
  bar->SetPos(20);
  EXPECT_EQ(bar->GetPos(), 20);
  EXPECT_EQ(SendMessageW(hwnd, TBM_GETNUMTICS, 0, 0), 51) << "TBS_AUTOTICKS: a tick per position";
}

TEST_F(TrackBarTest, EveryHorizontalScrollFiresOnceAndGoesOnToTheDefaultProcedure) {
  Make();
  HWND hwnd = Show();
  bar_->SetRange(0, 100);
  bar_->SetPos(50);
  SetFocus(hwnd);
  t::Key(VK_RIGHT);
  t::Key(VK_END);
  t::Key(VK_PRIOR);
  RECT thumb{};
  SendMessageW(hwnd, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  POINT from{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
  ClientToScreen(hwnd, &from);
  t::Drag(from, POINT{from.x - 40, from.y}, 3);
  const std::vector<WPARAM> scrolls = PanelScrolls(WM_HSCROLL);
  ASSERT_GE(scrolls.size(), 9u) << "three keys down and up, a drag's tracks, its position and its end";
  EXPECT_EQ(LOWORD(scrolls.back()), TB_ENDTRACK);
  EXPECT_EQ(Fired(), scrolls) << "one event per notification, in order, with its wParam";
  for (const CWin32Args& a : recorder_.seen) {
    EXPECT_EQ(a.sender, static_cast<IVrnWindow*>(bar_));
    EXPECT_EQ(reinterpret_cast<HWND>(a.lParam), hwnd);
  }
  EXPECT_EQ(spy_.Of(hwnd, {OCM_HSCROLL}).size(), scrolls.size()) << "each came back reflected";
  // A handler's handled flag and result are not read: the answer is the default procedure's.
  EXPECT_EQ(SendMessageW(hwnd, OCM_HSCROLL, MAKEWPARAM(TB_LINEUP, 0), reinterpret_cast<LPARAM>(hwnd)),
            DefWindowProcW(hwnd, WM_HSCROLL, MAKEWPARAM(TB_LINEUP, 0), reinterpret_cast<LPARAM>(hwnd)));
  EXPECT_EQ(recorder_.seen.back().result, 7);
}

TEST_F(TrackBarTest, AVerticalOneFiresNothing) {
  Make()->SetStyle(bar_->GetStyle() | TBS_VERT);
  HWND hwnd = Show();
  SetFocus(hwnd);
  t::Key(VK_DOWN);
  t::Key(VK_NEXT);
  EXPECT_EQ(PanelScrolls(WM_VSCROLL).size(), 4u);
  EXPECT_TRUE(PanelScrolls(WM_HSCROLL).empty());
  EXPECT_TRUE(recorder_.seen.empty());
}

TEST_F(TrackBarTest, TheTextColourGoesIntoTheColourRequestAndAChangeRepaints) {
  CVrnTrackBar* bar = Make();
  bar->SetThemedBackground(false);
  HWND hwnd = Show();
  HDC dc = CreateCompatibleDC(nullptr);
  const LPARAM self = reinterpret_cast<LPARAM>(hwnd);
  const WPARAM wdc = reinterpret_cast<WPARAM>(dc);

  // Without a colour of its own the request takes the default procedure's colours.
  ::SetTextColor(dc, RGB(1, 2, 3));
  EXPECT_EQ(SendMessageW(hwnd, OCM_CTLCOLORSTATIC, wdc, self), reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE)));
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));

  // With a back colour the window base answers: CLR_INVALID leaves the DC's text colour as it was.
  bar->SetBackColor(RGB(0, 90, 0));
  ::SetTextColor(dc, RGB(1, 2, 3));
  EXPECT_EQ(SendMessageW(hwnd, OCM_CTLCOLORSTATIC, wdc, self), reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH)));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  EXPECT_EQ(GetBkColor(dc), RGB(0, 90, 0));

  t::Pump();
  spy_.Clear();
  bar->SetTextColor(RGB(255, 0, 0));
  t::Pump();
  EXPECT_FALSE(spy_.Of(hwnd, {WM_PAINT}).empty()) << "a new colour repaints";
  EXPECT_EQ(SendMessageW(hwnd, OCM_CTLCOLORSTATIC, wdc, self), reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH)));
  EXPECT_EQ(GetTextColor(dc), RGB(255, 0, 0));
  spy_.Clear();
  bar->SetTextColor(RGB(255, 0, 0));
  t::Pump();
  EXPECT_TRUE(spy_.Of(hwnd, {WM_PAINT, WM_ERASEBKGND}).empty()) << "the same colour again does nothing";
  DeleteDC(dc);

  // On the screen: the back colour behind, the ticks in the text colour.
  RECT thumb{};
  SendMessageW(hwnd, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  EXPECT_EQ(t::Pixel(hwnd, POINT{0, 0}), RGB(0, 90, 0));
  RECT client{};
  GetClientRect(hwnd, &client);
  int red = 0;
  for (int x = 0; x < client.right; ++x) red += t::Pixel(hwnd, POINT{x, thumb.bottom + 2}) == RGB(255, 0, 0);
  EXPECT_GT(red, 2);
}

}  // namespace
