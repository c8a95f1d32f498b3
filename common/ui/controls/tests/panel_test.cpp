// The windowed panels: their class, background, edges and shading read back from the screen, the paint
// handlers, layout on size changes (at once, posted, or left to the parent), handing notifications back to
// the child controls, tool tips' text requests, printing, and the description names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ui/controls/button.h"
#include "common/ui/controls/color_button.h"
#include "common/ui/controls/command_buttons.h"
#include "common/ui/controls/group_box.h"
#include "common/ui/controls/info_panel.h"
#include "common/ui/controls/radio_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/splitter.h"
#include "common/ui/controls/switch_panel.h"
#include "common/ui/controls/tab_panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/gradient.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/core/vrn_custom.h"
#include "platform/ui/ui_test.h"
#include "tests/ui/golden.h"
#include "tests/ui_harness/panel_scene.h"

namespace {

using controlstest::Leaf;

using plat::ui::test::Pixel;

// The common controls' notification codes are negative numbers kept in an unsigned field, so 0u -
// 530u wraps to 0xFFFFFDEE, the value that NMHDR::code carries and compares equal to.
constexpr UINT kTipTextRequest = 0u - 530u;  // TTN_GETDISPINFOW

// The largest difference of one channel.
int Distance(COLORREF a, COLORREF b) {
  // Taking the maximum instead of a sum lets one tolerance bound every channel separately:
  // RGB(10,20,30) against RGB(12,15,30) gives 5. GetRValue and its siblings yield bytes, so the
  // differences are formed as int and may go negative before abs.
  return std::max({std::abs(int(GetRValue(a)) - int(GetRValue(b))), std::abs(int(GetGValue(a)) - int(GetGValue(b))),
                   std::abs(int(GetBValue(a)) - int(GetBValue(b)))});
}

// Weights of 3:6:1 without dividing, so the range is 0 to 2550 and results are useful only against
// each other. Pure green gives 1530, pure blue 255.
int Luma(COLORREF c) { return GetRValue(c) * 3 + GetGValue(c) * 6 + GetBValue(c); }

// A COLORREF keeps red in its low byte, so the digits read blue, green, red: RGB(0,200,0) becomes
// 00C800 and RGB(255,0,0) becomes 0000FF. Comparing these strings makes a failed check print
// readable colours.
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

// The client rectangle of a window starts at 0,0, so right and bottom are its width and height.
// This asks the window itself and ignores the edges, unlike the panel's own GetClientRect, which
// leaves them out. If the call fails, the size is 0 by 0.
SIZE ClientSize(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return SIZE{r.right, r.bottom};
}

// A panel that counts its arranges.
class CCountingPanel : public CVrnPanel {
 public:
  // Counts calls, not effects: the number rises before the real layout runs. The layout tests
  // compare it before and after a request to tell an immediate arrange from a posted one.
  void Arrange(UINT flags) override {
    ++arranges;
    CVrnPanel::Arrange(flags);
  }
  int arranges = 0;
};

// A control that answers its reflected notifications with numbers of its own.
class CNotifiedControl : public CVrnWindowImpl<CNotifiedControl> {
 public:
  // Both reflected messages end in the same handler, which records them; the rest is chained to
  // the base so that the control otherwise behaves as usual.
  BEGIN_MSG_MAP(CNotifiedControl)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflected)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflected)
    CHAIN_MSG_MAP(CVrnWindowImpl<CNotifiedControl>)
  END_MSG_MAP()
  struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  // Grows with each reflected message and is never emptied here, so a test clears it before a send
  // whose count it checks.
  std::vector<Seen> seen;

 private:
  // The two answers differ from each other and from 0, the default procedure's usual result. A
  // test that gets 77 or 55 back from the parent therefore knows that the control's own answer
  // came through, and for which message.
  LRESULT OnReflected(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    seen.push_back({message, wParam, lParam});
    return message == OCM_COMMAND ? 77 : 55;
  }
};

// The answer 99 cannot be confused with the 0 that DefWindowProcW gives for a message it does not
// know, so it proves that the request reached this window.
LRESULT TipOwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VRN_TOOLTIP_TEXT) return 99;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class PanelTest : public controlstest::TopLevelTest {
 protected:
  // A static function of the same name hides the base's, so the base setup has to be called
  // explicitly. The window class must be registered before a test creates a window of it; gtest
  // runs this once ahead of the suite's first test.
  static void SetUpTestSuite() {
    TopLevelTest::SetUpTestSuite();
    uitest::RegisterTestClass(L"PanelTestTipOwner", TipOwnerProc);
  }
};

TEST_F(PanelTest, ItsWindowIsOfItsOwnClassAndAControlParent) {
  CVrnPanel panel;
  // The styles are read before there is a window: they are what creation will use. Masking keeps
  // the check to these four bits, whatever else is set.
  EXPECT_EQ(panel.GetStyle() & (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  RECT r{};
  EXPECT_FALSE(panel.GetClientRect(&r));  // no window yet
  ASSERT_NE(panel.Create(m_top), nullptr);
  wchar_t name[32] = {};
  GetClassNameW(panel.GetHwnd(), name, 32);
  EXPECT_EQ(std::wstring(name), L"VrnPanel");
  WNDCLASSEXW wc{};
  // GetClassInfoExW requires the structure's size to be filled in beforehand.
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"VrnPanel", &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
  // A class can name a system colour in place of a brush by storing the colour's index plus one;
  // the one keeps index 0 distinct from a null brush.
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1)));
  // This bit lets keyboard navigation in dialogs step into the panel's children. It is looked up
  // on the window because the panel's own stored extended style does not include it.
  EXPECT_TRUE(GetWindowLongW(panel.GetHwnd(), GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  EXPECT_FALSE(panel.GetExStyle() & WS_EX_CONTROLPARENT);  // added at creation only
}

TEST_F(PanelTest, EdgesShrinkTheClientRectangleAndAreDrawnOnTheirSides) {
  q7test::PanelScene scene(POINT{0, 0});
  // Painting happens when messages are processed; without this the pixels would be read before the
  // panels had drawn themselves.
  plat::ui::test::Pump();
  // The left column of each edge combination: the outer line, then the inner one, then the fill.
  const COLORREF none = q7test::PanelScene::kEdgeFill;
  // The index is the edge value: 0 for none, 1 for raised, 2 for sunken. Raised edges show the
  // light system colours on the left side and sunken ones the dark.
  const COLORREF outerLeft[3] = {none, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_BTNSHADOW)};
  const COLORREF innerLeft[3] = {none, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW)};
  for (int inner = 0; inner < 3; ++inner)
    for (int outer = 0; outer < 3; ++outer) {
      SCOPED_TRACE("inner " + std::to_string(inner) + " outer " + std::to_string(outer));
      // The nine panels lie in rows by inner edge: inner 2 with outer 1 is element 7.
      CVrnPanel* p = scene.edges[static_cast<std::size_t>(3 * inner + outer)];
      // Each edge that is present takes one pixel on all four sides, so the layout rectangle is
      // inset by 0, 1 or 2.
      const int lines = (inner ? 1 : 0) + (outer ? 1 : 0);
      RECT client{};
      ASSERT_TRUE(p->GetClientRect(&client));
      const SIZE size = ClientSize(p->GetHwnd());
      EXPECT_EQ(client.left, lines);
      EXPECT_EQ(client.top, lines);
      EXPECT_EQ(client.right, size.cx - lines);
      EXPECT_EQ(client.bottom, size.cy - lines);
      // Builds the colours from the left border inwards. For inner 2 and outer 1 that is the 3-D
      // light colour at x = 0, the dark shadow at x = 1 and the fill at x = 2; with no edges the
      // fill already starts at x = 0.
      std::vector<COLORREF> expected;
      if (outer) expected.push_back(outerLeft[outer]);
      if (inner) expected.push_back(innerLeft[inner]);
      expected.push_back(none);
      for (int x = 0; x < static_cast<int>(expected.size()); ++x)
        EXPECT_EQ(Hex(Pixel(p->GetHwnd(), {x, size.cy / 2})), Hex(expected[static_cast<std::size_t>(x)])) << x;
    }

  // Inner sunken, outer raised on the left, top and right only: the layout rectangle still loses 2 px a side.
  CVrnPanel* p = scene.threeSides;
  HWND h = p->GetHwnd();
  const SIZE size = ClientSize(h);
  RECT client{};
  ASSERT_TRUE(p->GetClientRect(&client));
  EXPECT_EQ(client.left, 2);
  EXPECT_EQ(client.top, 2);
  EXPECT_EQ(client.right, size.cx - 2);
  EXPECT_EQ(client.bottom, size.cy - 2);
  // Left and top show the raised outer line light and the sunken inner line dark. On the right
  // side the lighting reverses, so the outermost column is dark and the one beside it light.
  const COLORREF light = GetSysColor(COLOR_3DLIGHT), dark = GetSysColor(COLOR_3DDKSHADOW);
  EXPECT_EQ(Hex(Pixel(h, {0, size.cy / 2})), Hex(light));
  EXPECT_EQ(Hex(Pixel(h, {1, size.cy / 2})), Hex(dark));
  EXPECT_EQ(Hex(Pixel(h, {size.cx / 2, 0})), Hex(light));
  EXPECT_EQ(Hex(Pixel(h, {size.cx / 2, 1})), Hex(dark));
  EXPECT_EQ(Hex(Pixel(h, {size.cx - 1, size.cy / 2})), Hex(dark));
  EXPECT_EQ(Hex(Pixel(h, {size.cx - 2, size.cy / 2})), Hex(light));
  // The bottom side is switched off, so its last row is plain fill. The probes keep clear of the
  // first two and last two columns, where the left and right lines run down to the bottom.
  for (int x : {2, size.cx / 2, size.cx - 3}) EXPECT_EQ(Hex(Pixel(h, {x, size.cy - 1})), Hex(none)) << x;
}

TEST_F(PanelTest, PaintHandlersRunFirstAndOneThatTakesTheBackgroundOverLeavesOnlyItsColour) {
  q7test::PanelScene scene(POINT{0, 0});
  plat::ui::test::Pump();
  // Only a lower bound, since a window may be asked to paint more often than once.
  EXPECT_GE(scene.handlerCalls, 2);
  const SIZE size = ClientSize(scene.handled->GetHwnd());
  // Two opposite corners and the middle: an edge or a shading left under or over the handler's
  // colour would show at one of them.
  for (POINT at : {POINT{0, 0}, POINT{size.cx / 2, size.cy / 2}, POINT{size.cx - 1, size.cy - 1}}) {
    EXPECT_EQ(Hex(Pixel(scene.handled->GetHwnd(), at)), Hex(q7test::PanelScene::kHandlerColor));
    EXPECT_EQ(Hex(Pixel(scene.paintedOver->GetHwnd(), at)), Hex(q7test::PanelScene::kShadeBase));
  }
}

TEST_F(PanelTest, ShadingRunsBetweenTheBaseColoursShadesInEitherDirection) {
  q7test::PanelScene scene(POINT{0, 0});
  plat::ui::test::Pump();
  COLORREF light = 0, dark = 0;
  // Gives the two shades that the gradients run between, derived from the base colour. They must
  // differ, or the checks on the ends could not tell one direction of a gradient from the other.
  BevelShades(q7test::PanelScene::kShadeBase, 0, light, dark);
  ASSERT_NE(light, dark);
  // Style 50 from left to right: light at both ends, darkest half-way.
  for (bool horizontal : {true, false}) {
    SCOPED_TRACE(horizontal ? "left to right" : "top to bottom");
    // Slot 5 of both arrays holds the panel with style 50; slots 0 to 4 hold the styles of the
    // same number, as the second loop uses them.
    HWND h = (horizontal ? scene.horizontal : scene.vertical)[5]->GetHwnd();
    const SIZE size = ClientSize(h);
    // Walks along the gradient on the panel's centre line, so the same checks serve both
    // directions.
    auto at = [&](int along) {
      return Pixel(h, horizontal ? POINT{along, size.cy / 2} : POINT{size.cx / 2, along});
    };
    const int extent = horizontal ? size.cx : size.cy;
    EXPECT_LE(Distance(at(0), light), 8) << Hex(at(0));
    EXPECT_LE(Distance(at(extent - 1), light), 16) << Hex(at(extent - 1));
    EXPECT_LE(Distance(at(extent / 2), dark), 16) << Hex(at(extent / 2));
    // Compares the middle with both quarter points: at an extent of 100 the pixel at 50 must be
    // darker than those at 25 and 75. Together with the ends this shows a dip, not a one-way run.
    EXPECT_LT(Luma(at(extent / 2)), Luma(at(extent / 4)));
    EXPECT_LT(Luma(at(extent / 2)), Luma(at(3 * extent / 4)));
    // Across the other direction nothing changes.
    if (horizontal) EXPECT_EQ(Pixel(h, {extent / 4, 0}), Pixel(h, {extent / 4, size.cy - 1}));
    else EXPECT_EQ(Pixel(h, {0, extent / 4}), Pixel(h, {size.cx - 1, extent / 4}));
  }
  // Styles 0-4 from top to bottom: plain, light to dark, dark to light, dark then light, light then dark.
  struct Ends {
    COLORREF top, bottom;
  };
  // Only the first and last pixels are compared with this table, so styles 1 and 4 have the same
  // ends, and so do 2 and 3; for style 0 both are the unshaded base colour.
  const Ends ends[5] = {{q7test::PanelScene::kShadeBase, q7test::PanelScene::kShadeBase},
                        {light, dark},
                        {dark, light},
                        {dark, light},
                        {light, dark}};
  for (int style = 0; style < 5; ++style) {
    SCOPED_TRACE("style " + std::to_string(style));
    for (bool horizontal : {false, true}) {
      HWND h = (horizontal ? scene.horizontal : scene.vertical)[style]->GetHwnd();
      const SIZE size = ClientSize(h);
      const COLORREF first = horizontal ? Pixel(h, {0, size.cy / 2}) : Pixel(h, {size.cx / 2, 0});
      const COLORREF last =
          horizontal ? Pixel(h, {size.cx - 1, size.cy / 2}) : Pixel(h, {size.cx / 2, size.cy - 1});
      EXPECT_LE(Distance(first, ends[style].top), 8) << horizontal << " " << Hex(first);
      EXPECT_LE(Distance(last, ends[style].bottom), 16) << horizontal << " " << Hex(last);
    }
  }
  // A white panel cannot get lighter: both shades lie below white.
  HWND w = scene.white->GetHwnd();
  const SIZE size = ClientSize(w);
  // The amount is in tenths of a percent, so -100 with scaling lowers the luminance by 10 percent.
  // The dark shade is taken from the light one, not from white, which puts it two steps down.
  const COLORREF whiteLight = ColorAdjustLuma(RGB(255, 255, 255), -100, TRUE);
  const COLORREF whiteDark = ColorAdjustLuma(whiteLight, -100, TRUE);
  EXPECT_EQ(Hex(Pixel(w, {size.cx / 2, 0})), Hex(whiteLight));
  EXPECT_LE(Distance(Pixel(w, {size.cx / 2, size.cy - 1}), whiteLight), 16);
  EXPECT_LE(Distance(Pixel(w, {size.cx / 2, size.cy / 2}), whiteDark), 16);
}

TEST_F(PanelTest, ThePanelsPictureMatchesItsGolden) {
  q7test::PanelScene scene(POINT{0, 0});
  plat::ui::test::Pump();
  EXPECT_TRUE(q7test::WindowMatchesGolden(scene.Hwnd(), Q7_TEST_SOURCE_DIR "/common/ui/controls/tests/golden",
                                          "panels.png"));
}

TEST_F(PanelTest, PrintingBackgroundAndChildrenIntoAMemoryDcGivesTheScreensPixels) {
  q7test::PanelScene scene(POINT{0, 0});
  plat::ui::test::Pump();
  HWND h = scene.Hwnd();
  const SIZE size = ClientSize(h);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // The bitmap is made compatible with the screen, not with the memory DC: a fresh memory DC holds
  // a 1 by 1 monochrome bitmap, and a bitmap made to match it would have no colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size.cx, size.cy);
  HGDIOBJ old = SelectObject(mem, bitmap);
  EXPECT_EQ(SendMessageW(h, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_ERASEBKGND | PRF_CHILDREN), 0);
  // Counts every differing pixel but describes only the first: the post-increment yields 0 once,
  // and the && keeps it from running for pixels that agree.
  int differing = 0;
  std::string first;
  for (int y = 0; y < size.cy; ++y)
    for (int x = 0; x < size.cx; ++x)
      if (GetPixel(mem, x, y) != Pixel(h, {x, y}) && differing++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": " + Hex(GetPixel(mem, x, y)) + " on screen " +
                Hex(Pixel(h, {x, y}));
  EXPECT_EQ(differing, 0) << "first at " << first;
  // A bitmap must not be deleted while it is selected into a DC, so the old one goes back first.
  // The created DC is deleted, the one obtained from GetDC released.
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

TEST_F(PanelTest, PrintingChildrenOnlyLeavesTheBackgroundAndGoesFromTheBottomOfTheZOrder) {
  CVrnPanel panel;
  panel.SetBackColor(RGB(0, 0, 255));
  std::vector<CVrnPanel*> children;
  // Three green children of 20 by 20 in neighbouring columns of a blue panel, so that any pixel
  // tells whether a child or the panel painted it.
  for (int i = 0; i < 3; ++i) {
    auto* child = new CVrnPanel();
    child->SetBackColor(RGB(0, 200, 0));
    child->SetLayoutColumn(i);
    child->SetPreferredWidth(20);
    child->SetPreferredHeight(20);
    panel.AddChild(child);
    children.push_back(child);
  }
  children[1]->SetVisible(false);
  panel.Create(m_top);
  panel.SetWindowRect(RECT{0, 0, 100, 40});
  plat::ui::test::Pump();
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 100, 40);
  HGDIOBJ old = SelectObject(mem, bitmap);
  // Fills the bitmap with a colour that neither the panel nor its children use; a pixel that still
  // has it afterwards was not painted.
  RECT all{0, 0, 100, 40};
  HBRUSH marker = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(mem, &all, marker);
  DeleteObject(marker);
  plat::ui::test::MessageSpy spy;
  SendMessageW(panel.GetHwnd(), WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CHILDREN);
  std::vector<HWND> printed;
  // The spy also records the request sent to the panel itself, which is filtered out here; what
  // remains are the children in the order they were printed.
  for (const auto& r : spy.All())
    if (r.message == WM_PRINT && r.hwnd != panel.GetHwnd()) printed.push_back(r.hwnd);
  // GW_CHILD gives the topmost child and GW_HWNDNEXT goes downwards, so inserting at the front
  // reverses the walk. Printing from the bottom up lets a higher sibling cover a lower one, as on
  // the screen.
  std::vector<HWND> bottomFirst;
  for (HWND c = GetWindow(panel.GetHwnd(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) bottomFirst.insert(bottomFirst.begin(), c);
  EXPECT_EQ(printed, bottomFirst);
  EXPECT_EQ(printed.size(), 2u);  // the hidden one is left out
  EXPECT_EQ(Hex(GetPixel(mem, 99, 39)), Hex(RGB(255, 0, 255)));  // no background
  // Each child printed only what it was asked for: nothing of its own background either.
  EXPECT_EQ(Hex(GetPixel(mem, 5, 5)), Hex(RGB(255, 0, 255)));
  // With the background the children's own backgrounds land at their places, the hidden one's does not.
  SendMessageW(panel.GetHwnd(), WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CHILDREN | PRF_ERASEBKGND);
  // GetWindowRect answers in screen coordinates. Mapping the rectangle as two points brings it
  // into the panel's own, which are also those of the bitmap.
  RECT placed{};
  GetWindowRect(children[2]->GetHwnd(), &placed);
  MapWindowPoints(nullptr, panel.GetHwnd(), reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(Hex(GetPixel(mem, placed.left + 3, placed.top + 3)), Hex(RGB(0, 200, 0)));
  GetWindowRect(children[1]->GetHwnd(), &placed);
  MapWindowPoints(nullptr, panel.GetHwnd(), reinterpret_cast<POINT*>(&placed), 2);
  // The place of the hidden child shows the panel's blue, so its window was passed over by the
  // printing.
  EXPECT_EQ(Hex(GetPixel(mem, placed.left + 3, placed.top + 3)), Hex(RGB(0, 0, 255)));
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

TEST_F(PanelTest, ARootPanelWithDeferredLayoutPostsOneRequestEachAndRelaysOutWhenItArrives) {
  CCountingPanel root;
  root.SetDeferredLayout(true);
  CVrnCustom* leaf = new CVrnCustom();
  leaf->SetPreferredWidth(30);
  leaf->SetPreferredHeight(10);
  // Filling its cell, with a weight that hands the column the spare width, makes the leaf's width
  // follow the root's. That is how the end of the test sees that the layout really ran.
  leaf->SetAlignX(kAlignFill);
  leaf->SetWeightX(1);
  root.AddChild(leaf);
  root.Create(m_top);
  // Works off whatever creation left in the queue, so that neither the count nor the spy picks up
  // earlier requests.
  plat::ui::test::Pump();
  plat::ui::test::MessageSpy spy;
  const int before = root.arranges;
  root.RequestLayout();
  root.RequestLayout();
  EXPECT_EQ(root.arranges, before);  // posted, not run
  plat::ui::test::Pump();
  // Requests are not merged: two calls put two messages in the queue, and each leads to its own
  // arrange.
  EXPECT_EQ(spy.Of(root.GetHwnd(), {WM_VRN_LAYOUT}).size(), 2u);
  EXPECT_EQ(root.arranges, before + 2);
  // A size change goes the same way, and the relayout fits the child to the new width.
  spy.Clear();
  root.SetWindowRect(RECT{0, 0, 120, 30});
  // The spy has nothing yet because the message is still waiting in the queue; it shows up once
  // the pump has delivered it.
  EXPECT_EQ(spy.Of(root.GetHwnd(), {WM_VRN_LAYOUT}).size(), 0u);
  plat::ui::test::Pump();
  EXPECT_EQ(spy.Of(root.GetHwnd(), {WM_VRN_LAYOUT}).size(), 1u);
  RECT r{};
  GetClientRect(leaf->GetHwnd(), &r);
  EXPECT_EQ(r.right, 120);
}

TEST_F(PanelTest, ARootPanelWithoutDeferredLayoutRelaysOutAtOnceAndNotWhileBeingCreated) {
  CCountingPanel root;
  root.AddChild(new CVrnCustom());
  root.Create(m_top);
  // Creation alone must not arrange the tree, so an owner that needs positions has to ask for a
  // layout or set a size afterwards.
  EXPECT_EQ(root.arranges, 0);  // the owner lays the tree out after creation
  plat::ui::test::MessageSpy spy;
  root.SetWindowRect(RECT{0, 0, 50, 50});
  // Counted before any pumping: the arrange ran inside SetWindowRect. The check after the pump
  // then confirms that no request was posted in addition.
  EXPECT_EQ(root.arranges, 1);
  plat::ui::test::Pump();
  EXPECT_EQ(spy.Of(root.GetHwnd(), {WM_VRN_LAYOUT}).size(), 0u);
}

TEST_F(PanelTest, ANestedPanelPostsNothingAndIsArrangedOncePerParentArrange) {
  CCountingPanel outer;
  // A container without a window of its own lies between the two panels, so the nested one is
  // placed through an intermediate layout and not directly by the outer panel.
  auto* middle = new CVrnWindowlessPanel();
  auto* nested = new CCountingPanel();
  nested->SetDeferredLayout(true);  // matters only for a panel no container places
  nested->SetAlignX(kAlignFill);
  nested->SetWeightX(1);
  auto* leaf = new CVrnCustom();
  outer.AddChild(middle);
  middle->SetAlignX(kAlignFill);
  middle->SetWeightX(1);
  middle->AddChild(nested);
  nested->AddChild(leaf);
  outer.Create(m_top);
  plat::ui::test::Pump();
  plat::ui::test::MessageSpy spy;
  // Each width differs from the one before, since a window is told of a size change only when
  // there is one.
  for (int width : {100, 140, 90}) {
    SCOPED_TRACE(width);
    const int before = nested->arranges;
    outer.SetWindowRect(RECT{0, 0, width, 40});  // its size changes, so the nested one's does
    plat::ui::test::Pump();
    // Exactly one more: the parent's arrange resizes the nested window, and that size change must
    // not start a second arrange on top of the one the parent runs.
    EXPECT_EQ(nested->arranges, before + 1);
    EXPECT_EQ(ClientSize(nested->GetHwnd()).cx, width);
  }
  nested->RequestLayout();
  plat::ui::test::Pump();
  EXPECT_EQ(spy.Of(nested->GetHwnd(), {WM_VRN_LAYOUT}).size(), 0u);
}

TEST_F(PanelTest, EveryFourthLevelOfNestedPanelsDefersItsLayout) {
  CVrnPanel outer;
  std::vector<CVrnPanel*> panels = {&outer};
  // Builds a single chain of nine panels, each the only child of the one before; the added panels
  // belong to their parents and are not deleted here.
  for (int i = 1; i < 9; ++i) {
    auto* p = new CVrnPanel();
    panels.back()->AddChild(p);
    panels.push_back(p);
  }
  outer.AssignLayoutRoots(4, 0);
  std::vector<int> deferred;
  // Levels are reported counting from 1 at the outermost panel, so index 2 appears as 3.
  for (std::size_t i = 0; i < panels.size(); ++i)
    if (panels[i]->GetDeferredLayout()) deferred.push_back(static_cast<int>(i) + 1);
  // In this chain the outer two panels do not defer; from the third level on, every second one
  // does.
  EXPECT_EQ(deferred, (std::vector<int>{3, 5, 7, 9}));
}

TEST_F(PanelTest, ChildNotificationsAreHandedBackToTheControlWhoseAnswerIsTheResult) {
  CVrnPanel panel;
  auto* inner = new CVrnWindowlessPanel();  // its controls report to the panel's window
  auto* control = new CNotifiedControl();
  panel.AddChild(inner);
  inner->AddChild(control);
  panel.Create(m_top);
  HWND child = control->GetHwnd();
  // The windowless panel has no window to be a parent, so the control's window sits directly under
  // the outer panel and its notifications arrive there.
  ASSERT_EQ(GetParent(child), panel.GetHwnd());
  const int id = GetDlgCtrlID(child);
  for (WORD code : {WORD{0}, WORD{0x0300}}) {  // a click goes to the commands first, nobody takes it
    SCOPED_TRACE(code);
    control->seen.clear();
    // The control's identifier goes in the low word and the notification code in the high word.
    // The reflected message must carry both unchanged, along with the child's handle.
    const WPARAM wParam = MAKEWPARAM(id, code);
    EXPECT_EQ(SendMessageW(panel.GetHwnd(), WM_COMMAND, wParam, reinterpret_cast<LPARAM>(child)), 77);
    ASSERT_EQ(control->seen.size(), 1u);
    EXPECT_EQ(control->seen[0].message, OCM_COMMAND);
    EXPECT_EQ(control->seen[0].wParam, wParam);
    EXPECT_EQ(control->seen[0].lParam, reinterpret_cast<LPARAM>(child));
  }
  control->seen.clear();
  // The header may live on the stack because SendMessageW returns only after the panel and the
  // control have dealt with it.
  NMHDR header{child, static_cast<UINT_PTR>(id), 0u - 12u};
  EXPECT_EQ(SendMessageW(panel.GetHwnd(), WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header)), 55);
  ASSERT_EQ(control->seen.size(), 1u);
  EXPECT_EQ(control->seen[0].message, OCM_NOTIFY);
  EXPECT_EQ(control->seen[0].lParam, reinterpret_cast<LPARAM>(&header));
  // A message that names no control goes to the default procedure.
  control->seen.clear();
  // With no window handle in lParam there is no control to hand the message to, so the result is
  // the default procedure's 0 and not the control's 77.
  EXPECT_EQ(SendMessageW(panel.GetHwnd(), WM_COMMAND, MAKEWPARAM(4321, 0x0300), 0), 0);
  EXPECT_TRUE(control->seen.empty());
}

TEST_F(PanelTest, AToolTipsTextRequestGoesToTheWindowItsUserDataNames) {
  CVrnPanel panel;
  panel.Create(m_top);
  HWND owner = CreateWindowExW(0, L"PanelTestTipOwner", nullptr, WS_CHILD, 0, 0, 10, 10, panel.GetHwnd(), nullptr,
                               nullptr, nullptr);
  // A plain popup is enough to play the tool tip: the panel goes by the notification's code and by
  // the user data of the window named as sender.
  HWND tip = CreateWindowExW(0, L"ControlsTestTop", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(tip, nullptr);
  NMHDR request{tip, 7, kTipTextRequest};
  const LPARAM lParam = reinterpret_cast<LPARAM>(&request);
  plat::ui::test::MessageSpy spy;
  // The user data of a new window is 0, so there is nobody to forward to and the request yields 0.
  EXPECT_EQ(SendMessageW(panel.GetHwnd(), WM_NOTIFY, 7, lParam), 0);  // no window named
  SetWindowLongPtrW(tip, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  EXPECT_EQ(SendMessageW(panel.GetHwnd(), WM_NOTIFY, 7, lParam), 99);
  // The window named receives the request under a message of its own, with the tip's identifier
  // and the pointer to the original structure passed on, so it can fill in the text in place.
  const auto forwarded = spy.Of(owner, {WM_VRN_TOOLTIP_TEXT});
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].wParam, 7u);
  EXPECT_EQ(forwarded[0].lParam, lParam);
  // The tip's user data still holds the old handle. The panel has to cope with that and answer 0,
  // as if no window had been named.
  DestroyWindow(owner);  // a handle that names no window any more
  EXPECT_EQ(SendMessageW(panel.GetHwnd(), WM_NOTIFY, 7, lParam), 0);
  // The popup has no owner window, so destroying the panel would not take it along.
  DestroyWindow(tip);
}

TEST_F(PanelTest, SettersStoreAndRepaintOnlyWhenTheValueChanges) {
  CVrnPanel panel;
  // 0x10032 loses its upper half and leaves 0x0032, which is 50. The kept half is signed, so -3
  // survives the same cut.
  panel.SetGradientStyle(0x10032);  // kept as its low 16 bits
  EXPECT_EQ(panel.GetGradientStyle(), 50);
  panel.SetGradientStyle(-3);
  EXPECT_EQ(panel.GetGradientStyle(), -3);
  panel.Create(m_top);
  panel.SetWindowRect(RECT{0, 0, 30, 30});
  plat::ui::test::Pump();
  plat::ui::test::MessageSpy spy;
  // These three set what the panel already has: all sides and direction 0 are the initial values,
  // and -3 was set above. Each must return without invalidating.
  panel.SetEdgeSides(BF_RECT);
  panel.SetGradientStyle(-3);
  panel.SetGradientDirection(0);
  panel.SetInnerEdge(2);  // no repaint
  plat::ui::test::Pump();
  // Erasing the background is the sign of a repaint; the pump before the check gives any
  // invalidated area the chance to be painted.
  EXPECT_TRUE(spy.Of(panel.GetHwnd(), {WM_ERASEBKGND}).empty());
  panel.SetEdgeSides(BF_LEFT);
  plat::ui::test::Pump();
  EXPECT_EQ(spy.Of(panel.GetHwnd(), {WM_ERASEBKGND}).size(), 1u);
  // The inner edge set above without a repaint was stored nonetheless; 2 stands for the sunken
  // form.
  EXPECT_EQ(panel.GetEdgeStyle(), static_cast<UINT>(BDR_SUNKENINNER));
  panel.SetOuterEdge(1);
  EXPECT_EQ(panel.GetEdgeStyle(), static_cast<UINT>(BDR_SUNKENINNER | BDR_RAISEDOUTER));
  panel.SetOuterEdge(3);  // draws nothing, yet takes its pixel from the layout
  EXPECT_EQ(panel.GetEdgeStyle(), static_cast<UINT>(BDR_SUNKENINNER));
  RECT r{};
  ASSERT_TRUE(panel.GetClientRect(&r));
  // One pixel for the inner edge and one for the outer value 3: the inset counts any value other
  // than 0, whether or not it has a drawn form.
  EXPECT_EQ(r.left, 2);
}

TEST_F(PanelTest, FocusFallsToThePanelItselfWhenNoChildTakesIt) {
  CVrnPanel panel;
  // The result is the window that received the focus, or null if there is none, and not the
  // previous holder that the Win32 function of this name returns.
  EXPECT_EQ(panel.SetFocus(), nullptr);
  panel.Create(m_top);
  EXPECT_EQ(panel.SetFocus(), panel.GetHwnd());
  EXPECT_EQ(GetFocus(), panel.GetHwnd());
  auto* leaf = new CVrnCustom();
  panel.AddChild(leaf);
  EXPECT_EQ(panel.SetFocus(), leaf->GetHwnd());
}

// The description names: each library binds its own, and the framework's registration runs them all.
TEST_F(PanelTest, DescriptionsNameTheRealPanels) {
  // A table of its own, apart from the shared factory, shows exactly what this one library
  // registers. A control added to the library has to be added to the list below too.
  CVrnCtrlFactoryImpl table;
  vrn::ui::controls::RegisterControls(table);
  std::vector<std::string> names;
  table.GetClassNames(names);
  // Sorting makes the check independent of registration order. It goes by character code, capitals
  // before small letters, which puts CVrnHSplitterPanel ahead of CVrnHexEdit.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CVrnBitmapButton",
                                            "CVrnButton", "CVrnCheckBox", "CVrnCheckedGroupBox", "CVrnColorButton", "CVrnColorSwatch",
                                            "CVrnComboBox", "CVrnComboBoxOwnerDrawn", "CVrnCommandButton", "CVrnDateTime",
                                            "CVrnEdit", "CVrnFloatEdit", "CVrnFloatSpinEdit",
                                            "CVrnFontSelect",
                                            "CVrnGroupBox", "CVrnHSplitterPanel", "CVrnHexEdit", "CVrnHorizontalRule",
                                            "CVrnHyperLink",
                                            "CVrnInfoPanel", "CVrnIntEdit", "CVrnIntSpinEdit",
                                            "CVrnListBox", "CVrnPanel", "CVrnPathEdit", "CVrnProgressBar",
                                            "CVrnRadioButton", "CVrnRichEdit", "CVrnSplitButton", "CVrnStatic", "CVrnStaticEdit", "CVrnSwitchPanel",
                                            "CVrnTabPanel", "CVrnVSplitterPanel", "CVrnVerticalRule",
                                            "CVrnWindowlessPanel"}));

  auto creatable = [](const char* name) {
    IVrnWindow* w = GetCtrlFactory().Create(name);
    if (w) w->Delete();
    return w != nullptr;
  };
  // The shared factory needs both libraries here: CVrnCustom is not among the names that the
  // controls library registers.
  vrn::ui::core::RegisterControls(GetCtrlFactory());
  vrn::ui::controls::RegisterControls(GetCtrlFactory());
  // Pairs a name with a type test. The lambdas capture nothing, so they convert to plain function
  // pointers.
  struct Named {
    const char* name;
    bool (*is)(IVrnWindow*);
  };
  for (const Named& n : std::vector<Named>{
           {"CVrnCustom", [](IVrnWindow* w) { return dynamic_cast<CVrnCustom*>(w) != nullptr; }},
           {"CVrnPanel", [](IVrnWindow* w) { return dynamic_cast<CVrnPanel*>(w) != nullptr; }},
           {"CVrnWindowlessPanel", [](IVrnWindow* w) { return dynamic_cast<CVrnWindowlessPanel*>(w) != nullptr; }},
           {"CVrnSwitchPanel", [](IVrnWindow* w) { return dynamic_cast<CVrnSwitchPanel*>(w) != nullptr; }},
           {"CVrnTabPanel", [](IVrnWindow* w) { return dynamic_cast<CVrnTabPanel*>(w) != nullptr; }},
           {"CVrnInfoPanel", [](IVrnWindow* w) { return dynamic_cast<CVrnInfoPanel*>(w) != nullptr; }},
           {"CVrnButton", [](IVrnWindow* w) { return dynamic_cast<CVrnButton*>(w) != nullptr; }},
           {"CVrnCheckBox", [](IVrnWindow* w) { return dynamic_cast<CVrnCheckBox*>(w) != nullptr; }},
           {"CVrnCommandButton", [](IVrnWindow* w) { return dynamic_cast<CVrnCommandButton*>(w) != nullptr; }},
           {"CVrnSplitButton", [](IVrnWindow* w) { return dynamic_cast<CVrnSplitButton*>(w) != nullptr; }},
           {"CVrnColorButton", [](IVrnWindow* w) { return dynamic_cast<CVrnColorButton*>(w) != nullptr; }},
           {"CVrnColorSwatch", [](IVrnWindow* w) { return dynamic_cast<CVrnColorSwatch*>(w) != nullptr; }},
           {"CVrnRadioButton", [](IVrnWindow* w) { return dynamic_cast<CVrnRadioButton*>(w) != nullptr; }},
           {"CVrnStatic", [](IVrnWindow* w) { return dynamic_cast<CVrnStatic*>(w) != nullptr; }},
           {"CVrnHorizontalRule", [](IVrnWindow* w) { return dynamic_cast<CVrnHorizontalRule*>(w) != nullptr; }},
           {"CVrnVerticalRule", [](IVrnWindow* w) { return dynamic_cast<CVrnVerticalRule*>(w) != nullptr; }},
           {"CVrnGroupBox", [](IVrnWindow* w) { return dynamic_cast<CVrnGroupBox*>(w) != nullptr; }},
           {"CVrnCheckedGroupBox",
            [](IVrnWindow* w) { return dynamic_cast<CVrnCheckedGroupBox*>(w) != nullptr; }},
           {"CVrnVSplitterPanel",
            [](IVrnWindow* w) { return dynamic_cast<CVrnVSplitterPanel*>(w) != nullptr; }},
           {"CVrnHSplitterPanel",
            [](IVrnWindow* w) { return dynamic_cast<CVrnHSplitterPanel*>(w) != nullptr; }}}) {
    IVrnWindow* made = GetCtrlFactory().Create(n.name);
    // Must stop the test on null, because the object is used right after it.
    ASSERT_NE(made, nullptr) << n.name;
    EXPECT_TRUE(n.is(made)) << n.name;
    std::string type;
    // The cast alone would also accept a derived class; the object's own type name has to equal
    // the name it was created by.
    made->GetTypeName(type);
    EXPECT_EQ(type, n.name);
    made->Delete();
  }
  EXPECT_TRUE(creatable("CVrnStatic"));  // the labels are bound here
}

}  // namespace
