// The paint cycle: message order, update regions, clipping by pixel probes,
// printing, redraw switches, scrolling, cross-thread invalidation and the
// composed screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/thread.h"
#include "platform/ui/paint.h"
#include "platform/ui/tests/wm_fixture.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

using namespace wmtest;
namespace t = plat::ui::test;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 160, 0);

class PaintTest : public WmTest {
 protected:
  void TearDown() override {
    LockWindowUpdate(nullptr);
    WmTest::TearDown();
  }
  // WM_PAINT (and WM_PRINTCLIENT) of hwnd fills its client area with colour.
  static void Fill(HWND hwnd, COLORREF colour) {
    auto paint = [colour](HWND h, HDC dc) {
      RECT r{};
      GetClientRect(h, &r);
      HBRUSH b = CreateSolidBrush(colour);
      FillRect(dc, &r, b);
      DeleteObject(b);
    };
    On(hwnd, WM_PAINT, [paint](HWND h, WPARAM, LPARAM) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      paint(h, dc);
      EndPaint(h, &ps);
      return LRESULT{0};
    });
    On(hwnd, WM_PRINTCLIENT, [paint](HWND h, WPARAM w, LPARAM) {
      paint(h, reinterpret_cast<HDC>(w));
      return LRESULT{0};
    });
  }
  // The pixel at x, y of dc as a BitBlt from it into a compatible bitmap copies it.
  static COLORREF BlitPixel(HDC dc, int x, int y) {
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bm = CreateCompatibleBitmap(dc, 10, 10);
    HGDIOBJ old = SelectObject(mem, bm);
    const COLORREF out = BitBlt(mem, 0, 0, 10, 10, dc, x - 5, y - 5, SRCCOPY) ? GetPixel(mem, 5, 5) : CLR_INVALID;
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    return out;
  }
  static int Count(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }
};

TEST_F(PaintTest, TheScreenDcIsTheComposedScreenAt96Dpi) {
  plat::ui::SetMonitors({plat::ui::Monitor{{0, 0, 640, 480}, {0, 0, 640, 450}}});
  HWND top = Top(RECT{100, 50, 300, 150});
  Fill(top, kRed);
  t::Pump();
  for (HDC dc : {GetDC(nullptr), GetWindowDC(nullptr)}) {
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetPixel(dc, 150, 100), kRed);  // screen coordinates
    EXPECT_EQ(GetPixel(dc, 50, 100), GetSysColor(COLOR_BACKGROUND));
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc, &tm));
    EXPECT_GT(tm.tmHeight, 0);
    EXPECT_EQ(BlitPixel(dc, 150, 100), kRed);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  }
}

// A screen DC that only measures composes nothing; one read of it composes the
// screen once, as it is at that read.
TEST_F(PaintTest, TheScreenIsComposedOnlyWhenTheScreenDcsPixelsAreRead) {
  plat::ui::SetMonitors({plat::ui::Monitor{{0, 0, 640, 480}, {0, 0, 640, 450}}});
  HWND top = Top(RECT{100, 50, 300, 150});
  Fill(top, kRed);
  t::Pump();
  const std::uint64_t before = plat::ui::ScreenCompositions();
  for (int i = 0; i < 50; ++i) {
    HDC dc = GetDC(nullptr);
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, L"Lap time", 8, &size));
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc, &tm));
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 640);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 480);
    HBITMAP bm = CreateCompatibleBitmap(dc, 8, 8);
    HDC mem = CreateCompatibleDC(dc);
    DeleteDC(mem);
    DeleteObject(bm);
    ReleaseDC(nullptr, dc);
  }
  EXPECT_EQ(plat::ui::ScreenCompositions(), before) << "measuring composed the screen";

  // Taken before a change, read after it: the read sees the change, and reads again see the same picture.
  HDC dc = GetDC(nullptr);
  MoveWindow(top, 400, 300, 200, 100, TRUE);
  t::Pump();
  EXPECT_EQ(GetPixel(dc, 150, 100), GetSysColor(COLOR_BACKGROUND));
  EXPECT_EQ(GetPixel(dc, 450, 350), kRed);
  EXPECT_EQ(BlitPixel(dc, 450, 350), kRed);
  EXPECT_EQ(plat::ui::ScreenCompositions(), before + 1);
  // What is drawn on the screen DC stays in its own picture: it reaches no window.
  RECT r{440, 340, 460, 360};
  HBRUSH blue = CreateSolidBrush(kBlue);
  FillRect(dc, &r, blue);
  DeleteObject(blue);
  EXPECT_EQ(GetPixel(dc, 450, 350), kBlue);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(t::Pixel(top, POINT{50, 50}), kRed);

  // Each read after a change made just before it sees that change.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"moved", [&] { MoveWindow(top, 20, 20, 200, 100, TRUE); }},
      {"repainted", [&] {
         Fill(top, kGreen);
         InvalidateRect(top, nullptr, TRUE);
       }},
      {"hidden", [&] { ShowWindow(top, SW_HIDE); }},
      {"shown", [&] { ShowWindow(top, SW_SHOWNA); }},
  };
  const COLORREF desk = GetSysColor(COLOR_BACKGROUND);
  const std::vector<std::pair<COLORREF, COLORREF>> seen = {  // at (450, 350), then at (100, 100)
      {desk, kRed}, {desk, kGreen}, {desk, desk}, {desk, kGreen}};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i].second();
    t::Pump();
    HDC probe = GetDC(nullptr);
    EXPECT_EQ(GetPixel(probe, 450, 350), seen[i].first) << changes[i].first;
    EXPECT_EQ(GetPixel(probe, 100, 100), seen[i].second) << changes[i].first;
    ReleaseDC(nullptr, probe);
  }
  EXPECT_EQ(plat::ui::ScreenCompositions(), before + 1 + changes.size());
}

TEST_F(PaintTest, OneEraseThenOnePaintAndNothingTwice) {
  HWND top = Top(RECT{0, 0, 200, 100});
  t::Pump();
  RECT rcPaint{};
  On(top, WM_PAINT, [&](HWND h, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    rcPaint = ps.rcPaint;
    EndPaint(h, &ps);
    return LRESULT{0};
  });
  Spy().Clear();
  InvalidateRect(top, nullptr, TRUE);
  EXPECT_TRUE(UpdateWindow(top));
  // The spy records a message as it arrives: the erase is BeginPaint's, inside WM_PAINT, before its painting.
  EXPECT_EQ(Names(top, {WM_ERASEBKGND, WM_PAINT, WM_NCPAINT}), (std::vector<std::string>{"WM_PAINT", "WM_ERASEBKGND"}));
  Spy().Clear();
  EXPECT_TRUE(UpdateWindow(top));
  t::Pump();
  EXPECT_TRUE(Spy().Of(top, {WM_PAINT, WM_ERASEBKGND}).empty());
  // Three invalidations before the pump: one WM_PAINT over their union, no erase asked.
  RECT a{10, 10, 20, 20}, b{50, 5, 60, 15}, c{30, 40, 35, 90};
  InvalidateRect(top, &a, FALSE);
  InvalidateRect(top, &b, FALSE);
  InvalidateRect(top, &c, FALSE);
  RECT pending{};
  EXPECT_TRUE(GetUpdateRect(top, &pending, FALSE));
  EXPECT_EQ(pending, (RECT{10, 5, 60, 90}));
  t::Pump();
  EXPECT_EQ(Names(top, {WM_ERASEBKGND, WM_PAINT}), (std::vector<std::string>{"WM_PAINT"}));
  EXPECT_EQ(rcPaint, (RECT{10, 5, 60, 90}));
  EXPECT_FALSE(GetUpdateRect(top, &pending, FALSE));
}

TEST_F(PaintTest, PaintComesAfterPostsAndQuitBeforeTimersParentsFirst) {
  HWND top = Top(RECT{0, 0, 200, 100});
  HWND child = Child(top, RECT{10, 10, 50, 50});
  t::Pump();
  SetTimer(top, 7, 10, nullptr);
  m_clock->Advance(20);
  InvalidateRect(child, nullptr, FALSE);
  InvalidateRect(top, nullptr, FALSE);
  PostMessageW(top, WM_APP + 3, 0, 0);
  PostQuitMessage(5);
  std::vector<std::pair<HWND, UINT>> order;
  MSG msg;
  for (int i = 0; i < 6 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    order.emplace_back(msg.hwnd, msg.message);
    if (msg.message != WM_QUIT) DispatchMessageW(&msg);
    if (msg.message == WM_TIMER) break;
  }
  KillTimer(top, 7);
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{
                       {top, WM_APP + 3}, {nullptr, WM_QUIT}, {top, WM_PAINT}, {child, WM_PAINT}, {top, WM_TIMER}}));
  // A filter that leaves WM_PAINT out skips it.
  InvalidateRect(top, nullptr, FALSE);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER + 10, PM_NOREMOVE));
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  t::Pump();
}

// Many windows to paint come one by one in the walk's order, each once; a
// window invalidated again by another's paint comes again, in its place.
TEST_F(PaintTest, ManyChildrenPaintOnceEachParentFirstAndRepaintWhenInvalidatedAgain) {
  HWND top = Top(RECT{0, 0, 400, 400});
  std::vector<HWND> kids;
  for (int i = 0; i < 2000; ++i) kids.push_back(Child(top, RECT{(i % 40) * 10, (i / 40) * 8, (i % 40) * 10 + 10, (i / 40) * 8 + 8}));
  t::Pump();
  Spy().Clear();
  for (HWND k : kids) InvalidateRect(k, nullptr, FALSE);
  InvalidateRect(top, nullptr, FALSE);
  // While the tenth child paints, the third is invalidated again.
  On(kids[9], WM_PAINT, [&](HWND h, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    InvalidateRect(kids[2], nullptr, FALSE);
    return LRESULT{0};
  });
  t::Pump();
  std::vector<HWND> painted;
  for (const auto& m : Spy().All())
    if (m.message == WM_PAINT) painted.push_back(m.hwnd);
  std::vector<HWND> expected{top};
  expected.insert(expected.end(), kids.begin(), kids.begin() + 10);
  expected.push_back(kids[2]);
  expected.insert(expected.end(), kids.begin() + 10, kids.end());
  ASSERT_EQ(painted.size(), expected.size());
  EXPECT_EQ(painted, expected);
  // A child shown again paints, though nothing else changed.
  ShowWindow(kids[5], SW_HIDE);
  t::Pump();
  Spy().Clear();
  ShowWindow(kids[5], SW_SHOW);
  t::Pump();
  EXPECT_EQ(Count(Names(kids[5]), "WM_PAINT"), 1);
}

// Siblings that clip each other: where two overlap, the upper one shows, however many there are, and
// after a move, a hiding or a showing what each uncovers or covers is right again.
TEST_F(PaintTest, ClippedSiblingsShowTheUpperOneAfterMovesAndVisibilityChanges) {
  HWND top = Top(RECT{0, 0, 420, 300});
  Fill(top, kBlue);
  // A grid of 20 x 12 boxes, each 2 pixels over its right and lower neighbours; the first made is on top.
  std::vector<HWND> grid;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      HWND c = Child(top, RECT{x * 20, y * 20, x * 20 + 22, y * 20 + 22}, 0, WS_VISIBLE | WS_CLIPSIBLINGS);
      Fill(c, (x + y) % 2 ? kRed : kGreen);
      grid.push_back(c);
    }
  // One wide box below them all, showing only where no box is.
  HWND wide = Child(top, RECT{0, 0, 420, 300}, 0, WS_VISIBLE | WS_CLIPSIBLINGS);
  Fill(wide, RGB(200, 200, 0));
  t::Pump();
  auto expectGrid = [&](const char* when) {
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) {
        const COLORREF mine = (x + y) % 2 ? kRed : kGreen;
        // The pixel under the overlap with the right and lower neighbours is this box's: it is above them.
        EXPECT_EQ(t::Pixel(top, POINT{x * 20 + 21, y * 20 + 21}), mine) << when << " " << x << "," << y;
        EXPECT_EQ(t::Pixel(top, POINT{x * 20 + 10, y * 20 + 10}), mine) << when << " " << x << "," << y;
      }
  };
  expectGrid("first");
  EXPECT_EQ(t::Pixel(top, POINT{410, 290}), RGB(200, 200, 0));
  // The box at (3, 2) moves away (its size kept): the wide one shows where it was, except where its neighbours
  // overlapped.
  HWND moved = grid[2 * 20 + 3];
  MoveWindow(moved, 395, 275, 22, 22, TRUE);
  t::Pump();
  EXPECT_EQ(t::Pixel(top, POINT{70, 50}), RGB(200, 200, 0));
  EXPECT_EQ(t::Pixel(top, POINT{405, 285}), kRed) << "above the wide box at its new place";
  MoveWindow(moved, 60, 40, 22, 22, TRUE);
  t::Pump();
  expectGrid("moved back");
  ShowWindow(grid[0], SW_HIDE);
  t::Pump();
  EXPECT_EQ(t::Pixel(top, POINT{10, 10}), RGB(200, 200, 0));
  EXPECT_EQ(t::Pixel(top, POINT{21, 10}), kRed) << "the right neighbour shows where they overlapped";
  ShowWindow(grid[0], SW_SHOW);
  t::Pump();
  expectGrid("shown again");
}

// However many rectangles are invalidated, one paint covers every pixel of them.
TEST_F(PaintTest, AHundredThousandScatteredInvalidationsArePaintedInOnePaint) {
  HWND top = Top(RECT{0, 0, 640, 480});
  Fill(top, kRed);
  t::Pump();
  Fill(top, kBlue);
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> x(0, 630), y(0, 470), side(1, 10);
  std::vector<RECT> rects;
  for (int i = 0; i < 100000; ++i) {
    const int l = x(rng), tp = y(rng);
    rects.push_back(RECT{l, tp, l + side(rng), tp + side(rng)});
    InvalidateRect(top, &rects.back(), FALSE);
  }
  HRGN update = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetUpdateRgn(top, update, FALSE), ERROR);
  EXPECT_LT((GetRegionData(update, 0, nullptr) - sizeof(RGNDATAHEADER)) / sizeof(RECT), 1000u) << "the update region stays small";
  DeleteObject(update);
  Spy().Clear();
  t::Pump();
  EXPECT_EQ(Count(Names(top), "WM_PAINT"), 1);
  for (std::size_t i = 0; i < rects.size(); i += 97) {
    const RECT& r = rects[i];
    for (POINT p : {POINT{r.left, r.top}, POINT{r.right - 1, r.bottom - 1}})
      ASSERT_EQ(t::Pixel(top, p), kBlue) << "rectangle " << i << " at " << p.x << "," << p.y;
  }
}

TEST_F(PaintTest, ClippingByPixelProbes) {
  struct Case {
    const char* what;
    DWORD parentStyle;
    COLORREF atChild;
  };
  const Case cases[] = {
      {"a clip-children parent never touches its child", WS_CLIPCHILDREN, kBlue},
      {"without the style the child paints after its parent and wins", 0, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND top = Top(RECT{0, 0, 200, 200}, WS_VISIBLE | WS_POPUP | c.parentStyle);
    HWND child = Child(top, RECT{50, 50, 100, 100});
    Fill(top, kRed);
    Fill(child, kBlue);
    t::Pump();
    EXPECT_EQ(t::Pixel(top, {10, 10}), kRed);
    EXPECT_EQ(t::Pixel(top, {60, 60}), c.atChild);
    EXPECT_EQ(t::Pixel(child, {0, 0}), kBlue);
    // Painting the parent alone: with the style its fill stops at the child.
    Spy().Clear();
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_NOCHILDREN | RDW_UPDATENOW);
    EXPECT_EQ(t::Pixel(top, {60, 60}), c.parentStyle ? kBlue : kRed);
    EXPECT_TRUE(Spy().Of(child, {WM_PAINT}).empty());
    // Invalidating the parent without the style invalidates the child under it too.
    InvalidateRect(top, nullptr, FALSE);
    t::Pump();
    EXPECT_EQ(Spy().Of(child, {WM_PAINT}).size(), c.parentStyle ? 0u : 1u);
    EXPECT_EQ(t::Pixel(top, {60, 60}), kBlue);
    DestroyWindow(top);
  }
  // Of two overlapping clip-siblings siblings the upper one keeps its pixels.
  HWND top = Top(RECT{0, 0, 200, 200});
  HWND upper = Child(top, RECT{10, 10, 110, 110}, 0, WS_VISIBLE | WS_CLIPSIBLINGS);
  HWND lower = Child(top, RECT{60, 60, 160, 160}, 0, WS_VISIBLE | WS_CLIPSIBLINGS);
  ASSERT_EQ(GetWindow(top, GW_CHILD), upper);
  Fill(top, kRed);
  Fill(upper, kBlue);
  Fill(lower, kGreen);
  t::Pump();
  InvalidateRect(lower, nullptr, TRUE);
  UpdateWindow(lower);
  EXPECT_EQ(t::Pixel(top, {80, 80}), kBlue);
  EXPECT_EQ(t::Pixel(top, {150, 150}), kGreen);
  // Drawing outside the update region changes nothing.
  RECT part{0, 0, 10, 10};
  On(upper, WM_PAINT, [](HWND h, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT all{0, 0, 100, 100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(h, &ps);
    return LRESULT{0};
  });
  InvalidateRect(upper, &part, FALSE);
  t::Pump();
  EXPECT_EQ(t::Pixel(upper, {5, 5}), RGB(0, 0, 0));
  EXPECT_EQ(t::Pixel(upper, {15, 5}), kBlue);
  EXPECT_EQ(t::Pixel(upper, {50, 50}), kBlue);
}

TEST_F(PaintTest, PrintOfATreeEqualsTheScreen) {
  HWND top = Top(RECT{20, 30, 220, 180});
  HWND mid = Child(top, RECT{10, 10, 150, 120}, 0, WS_VISIBLE | WS_CLIPSIBLINGS);
  HWND leaf = Child(mid, RECT{20, 30, 80, 70});
  HWND hidden = Child(top, RECT{0, 0, 200, 150}, 0, 0);
  Fill(top, kRed);
  Fill(mid, kGreen);
  Fill(leaf, kBlue);
  Fill(hidden, RGB(255, 255, 0));
  t::Pump();
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, 200, 150);
  HGDIOBJ old = SelectObject(mem, bm);
  SendMessageW(top, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_CHILDREN | PRF_ERASEBKGND);
  int differing = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x)
      if (GetPixel(mem, x, y) != GetPixel(screen, 20 + x, 30 + y)) ++differing;
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(GetPixel(mem, 10 + 20 + 5, 10 + 30 + 5), kBlue);
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

TEST_F(PaintTest, RedrawOffPaintsNothingUntilSwitchedOnAndRedrawn) {
  HWND top = Top(RECT{0, 0, 200, 100});
  HWND child = Child(top, RECT{0, 0, 50, 50});
  t::Pump();
  Spy().Clear();
  SendMessageW(top, WM_SETREDRAW, FALSE, 0);
  InvalidateRect(top, nullptr, TRUE);
  InvalidateRect(child, nullptr, TRUE);
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  UpdateWindow(top);
  t::Pump();
  EXPECT_TRUE(Spy().Of(top, {WM_PAINT}).empty());
  EXPECT_TRUE(Spy().Of(child, {WM_PAINT}).empty());
  SendMessageW(top, WM_SETREDRAW, TRUE, 0);
  t::Pump();
  EXPECT_TRUE(Spy().Of(top, {WM_PAINT}).empty()) << "what came while off was dropped";
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_EQ(Spy().Of(top, {WM_PAINT}).size(), 1u);
}

TEST_F(PaintTest, LockedWindowPaintsOnUnlock) {
  HWND top = Top(RECT{0, 0, 200, 100});
  HWND other = Top(RECT{300, 0, 400, 100});
  t::Pump();
  Spy().Clear();
  EXPECT_TRUE(LockWindowUpdate(top));
  EXPECT_FALSE(LockWindowUpdate(other));
  RECT r{5, 5, 25, 25};
  InvalidateRect(top, &r, TRUE);
  t::Pump();
  EXPECT_TRUE(Spy().Of(top, {WM_PAINT}).empty());
  HDC dc = GetDC(top);
  RECT box{};
  EXPECT_EQ(GetClipBox(dc, &box), NULLREGION);
  ReleaseDC(top, dc);
  RECT pending{};
  EXPECT_TRUE(LockWindowUpdate(nullptr));
  EXPECT_TRUE(GetUpdateRect(top, &pending, FALSE));
  EXPECT_EQ(pending, r);
  t::Pump();
  EXPECT_EQ(Spy().Of(top, {WM_PAINT}).size(), 1u);

  // What was waiting before a lock or a redraw switch paints once the window can be reached again, though
  // nothing new was invalidated meanwhile.
  struct Case {
    const char* what;
    std::function<void(bool)> block;  // true: blocks, false: lets through
  };
  const Case cases[] = {{"locked", [&](bool on) { LockWindowUpdate(on ? top : nullptr); }},
                        {"redraw off", [&](bool on) { SendMessageW(top, WM_SETREDRAW, on ? FALSE : TRUE, 0); }}};
  for (const Case& c : cases) {
    HWND child = Child(top, RECT{50, 10, 90, 50});
    t::Pump();
    InvalidateRect(child, nullptr, TRUE);
    c.block(true);
    t::Pump();
    Spy().Clear();
    c.block(false);
    t::Pump();
    EXPECT_EQ(Spy().Of(child, {WM_PAINT}).size(), 1u) << c.what;
    DestroyWindow(child);
  }
}

TEST_F(PaintTest, ScrollMovesPixelsAndInvalidatesTheUncoveredBand) {
  HWND top = Top(RECT{0, 0, 100, 100});
  // Rows of colour by y, so a move shows.
  On(top, WM_PAINT, [](HWND h, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    for (int y = 0; y < 100; ++y) {
      RECT row{0, y, 100, y + 1};
      HBRUSH b = CreateSolidBrush(RGB(y * 2, 0, 0));
      FillRect(dc, &row, b);
      DeleteObject(b);
    }
    EndPaint(h, &ps);
    return LRESULT{0};
  });
  t::Pump();
  ASSERT_EQ(t::Pixel(top, {5, 30}), RGB(60, 0, 0));
  HRGN uncovered = CreateRectRgn(0, 0, 0, 0);
  RECT band{};
  EXPECT_EQ(ScrollWindowEx(top, 0, -10, nullptr, nullptr, uncovered, &band, SW_INVALIDATE), SIMPLEREGION);
  EXPECT_EQ(band, (RECT{0, 90, 100, 100}));
  EXPECT_EQ(t::Pixel(top, {5, 20}), RGB(60, 0, 0));
  EXPECT_EQ(t::Pixel(top, {5, 89}), RGB(198, 0, 0));
  RECT pending{};
  EXPECT_TRUE(GetUpdateRect(top, &pending, FALSE));
  EXPECT_EQ(pending, band);
  HRGN expected = CreateRectRgn(0, 90, 100, 100);
  EXPECT_TRUE(EqualRgn(uncovered, expected));
  DeleteObject(expected);
  DeleteObject(uncovered);
  // Sideways inside a scroll rectangle: only that part moves.
  t::Pump();
  RECT part{0, 0, 50, 50};
  EXPECT_EQ(ScrollWindowEx(top, 10, 0, &part, nullptr, nullptr, &band, 0), SIMPLEREGION);
  EXPECT_EQ(band, (RECT{0, 0, 10, 50}));
  EXPECT_FALSE(GetUpdateRect(top, &pending, FALSE)) << "no SW_INVALIDATE";
}

TEST_F(PaintTest, AnotherThreadsInvalidationIsPaintedByTheOwner) {
  HWND top = Top(RECT{0, 0, 100, 100});
  t::Pump();
  std::atomic<int> paints{0};
  std::atomic<DWORD> painter{0};
  On(top, WM_PAINT, [&](HWND h, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    painter = plat::CurrentThreadId();
    ++paints;
    return LRESULT{0};
  });
  std::thread worker([top] {
    for (int i = 0; i < 50; ++i) {
      RECT r{i, i, i + 10, i + 10};
      InvalidateRect(top, &r, TRUE);
      RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE);
    }
  });
  // The owner waits in its message loop: the worker's invalidation wakes it.
  EXPECT_TRUE(plat::ui::WaitForInput(5000));
  worker.join();
  t::Pump();
  EXPECT_GE(paints.load(), 1);
  EXPECT_EQ(painter.load(), plat::CurrentThreadId());
  RECT pending{};
  EXPECT_FALSE(GetUpdateRect(top, &pending, FALSE));
}

TEST_F(PaintTest, DefaultFramesErasesAndColours) {
  HWND top = Top(RECT{0, 0, 200, 200});
  Fill(top, kRed);
  HWND bordered = Child(top, RECT{10, 10, 60, 60}, 0, WS_VISIBLE | WS_BORDER);
  HWND edged = Child(top, RECT{70, 10, 120, 60}, WS_EX_CLIENTEDGE);
  HWND stat = Child(top, RECT{130, 10, 180, 60}, WS_EX_STATICEDGE);
  t::Pump();
  EXPECT_EQ(t::Pixel(top, {10, 10}), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(t::Pixel(top, {59, 30}), GetSysColor(COLOR_WINDOWFRAME));
  // Sunken: shadow then dark shadow on the top-left, highlight then light on the bottom-right.
  EXPECT_EQ(t::Pixel(top, {70, 30}), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(t::Pixel(top, {71, 30}), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(t::Pixel(top, {119, 30}), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(t::Pixel(top, {118, 30}), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(t::Pixel(top, {130, 30}), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(t::Pixel(top, {179, 30}), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(ClientRect(edged), (RECT{0, 0, 46, 46}));
  (void)bordered;
  (void)stat;
  // The class brush erases, a COLOR_x + 1 value included.
  static const wchar_t kBrushed[] = L"PaintBrushed";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kBrushed;
  RegisterClassExW(&wc);
  HWND brushed = Make(WS_CHILD | WS_VISIBLE, RECT{10, 100, 60, 150}, top, 0, kBrushed);
  t::Pump();
  EXPECT_EQ(t::Pixel(brushed, {25, 25}), GetSysColor(COLOR_BTNFACE));
  // The control colours.
  HDC dc = GetDC(top);
  struct Colour {
    UINT message;
    int back;
  };
  for (Colour c : {Colour{WM_CTLCOLOREDIT, COLOR_WINDOW}, Colour{WM_CTLCOLORLISTBOX, COLOR_WINDOW},
                   Colour{WM_CTLCOLORSTATIC, COLOR_BTNFACE}, Colour{WM_CTLCOLORBTN, COLOR_BTNFACE},
                   Colour{WM_CTLCOLORDLG, COLOR_BTNFACE}}) {
    SCOPED_TRACE(t::MessageName(c.message));
    LRESULT r = DefWindowProcW(top, c.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(top));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(r), GetSysColorBrush(c.back));
    EXPECT_EQ(GetBkColor(dc), GetSysColor(c.back));
    EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
  }
  ReleaseDC(top, dc);
  DestroyWindow(brushed);
  UnregisterClassW(kBrushed, nullptr);
}

TEST_F(PaintTest, LayeredWindowsAndMonitorsInTheScreenImage) {
  plat::ui::SetMonitors({plat::ui::Monitor{{0, 0, 400, 300}, {0, 0, 400, 300}},
                         plat::ui::Monitor{{-200, 0, 0, 300}, {-200, 0, 0, 300}}});
  HWND white = Top(RECT{0, 0, 100, 100});
  Fill(white, RGB(255, 255, 255));
  HWND black = Make(WS_POPUP | WS_VISIBLE, RECT{50, 50, 150, 150}, nullptr, WS_EX_LAYERED);
  Fill(black, RGB(0, 0, 0));
  EXPECT_TRUE(SetLayeredWindowAttributes(black, 0, 128, LWA_ALPHA));
  HWND keyed = Make(WS_POPUP | WS_VISIBLE, RECT{-150, 20, -50, 120}, nullptr, WS_EX_LAYERED);
  On(keyed, WM_PAINT, [](HWND h, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT all{0, 0, 100, 100}, hole{0, 0, 50, 100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HBRUSH key = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(dc, &hole, key);
    DeleteObject(key);
    EndPaint(h, &ps);
    return LRESULT{0};
  });
  EXPECT_TRUE(SetLayeredWindowAttributes(keyed, RGB(255, 0, 255), 0, LWA_COLORKEY));
  t::Pump();
  EXPECT_EQ(plat::ui::VirtualScreen(), (RECT{-200, 0, 400, 300}));
  cairo_surface_t* img = plat::ui::ComposeScreen();
  ASSERT_EQ(cairo_image_surface_get_width(img), 600);
  auto at = [&](int screenX, int screenY) {
    const unsigned char* row = cairo_image_surface_get_data(img) + screenY * cairo_image_surface_get_stride(img);
    std::uint32_t w = reinterpret_cast<const std::uint32_t*>(row)[screenX + 200];
    return RGB(static_cast<BYTE>(w >> 16), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w));
  };
  COLORREF grey = at(75, 75);
  EXPECT_NEAR(GetRValue(grey), 127, 1);
  EXPECT_NEAR(GetGValue(grey), 127, 1);
  EXPECT_EQ(at(75, 25), RGB(255, 255, 255));
  COLORREF overDesk = at(125, 125);  // half of the desktop colour
  EXPECT_NEAR(GetBValue(overDesk), GetBValue(GetSysColor(COLOR_BACKGROUND)) / 2, 1);
  EXPECT_EQ(at(-125, 50), GetSysColor(COLOR_BACKGROUND)) << "the key colour shows what is below";
  EXPECT_EQ(at(-75, 50), RGB(255, 255, 255));
  EXPECT_EQ(at(-160, 50), GetSysColor(COLOR_BACKGROUND));
  cairo_surface_destroy(img);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  EXPECT_TRUE(GetLayeredWindowAttributes(black, &key, &alpha, &flags));
  EXPECT_EQ(alpha, 128);
  EXPECT_EQ(flags, LWA_ALPHA);
  EXPECT_FALSE(SetLayeredWindowAttributes(white, 0, 10, LWA_ALPHA)) << "not layered";
}

TEST_F(PaintTest, ValidationAndTheUpdateRegion) {
  HWND top = Top(RECT{0, 0, 200, 100});
  HWND hidden = Make(WS_POPUP, RECT{0, 0, 50, 50});
  t::Pump();
  RECT r{};
  // A hidden window keeps nothing to paint.
  InvalidateRect(hidden, nullptr, TRUE);
  EXPECT_FALSE(GetUpdateRect(hidden, &r, FALSE));
  // Validating part of the region leaves the rest; the region reads back in client coordinates.
  RECT a{0, 0, 100, 50};
  InvalidateRect(top, &a, TRUE);
  RECT left{0, 0, 50, 50};
  ValidateRect(top, &left);
  HRGN got = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetUpdateRgn(top, got, FALSE), SIMPLEREGION);
  HRGN want = CreateRectRgn(50, 0, 100, 50);
  EXPECT_TRUE(EqualRgn(got, want));
  // GetUpdateRect with erase sends the pending erase once, over the update region only.
  Spy().Clear();
  EXPECT_TRUE(GetUpdateRect(top, &r, TRUE));
  EXPECT_EQ(r, (RECT{50, 0, 100, 50}));
  EXPECT_TRUE(GetUpdateRect(top, &r, TRUE));
  EXPECT_EQ(Spy().Of(top, {WM_ERASEBKGND}).size(), 1u);
  ValidateRgn(top, nullptr);
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
  // An internal paint asks for WM_PAINT with nothing to paint.
  Spy().Clear();
  RedrawWindow(top, nullptr, nullptr, RDW_INTERNALPAINT);
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
  t::Pump();
  EXPECT_EQ(Spy().Of(top, {WM_PAINT}).size(), 1u);
  // RDW_ERASENOW erases and leaves the painting for later.
  Spy().Clear();
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW);
  EXPECT_EQ(Names(top, {WM_ERASEBKGND, WM_PAINT}), (std::vector<std::string>{"WM_ERASEBKGND"}));
  t::Pump();
  EXPECT_EQ(Names(top, {WM_ERASEBKGND, WM_PAINT}), (std::vector<std::string>{"WM_ERASEBKGND", "WM_PAINT"}));
  DeleteObject(got);
  DeleteObject(want);
  // A procedure that answers WM_PAINT without painting is not asked again and again.
  Answer(top, WM_PAINT, 0);
  InvalidateRect(top, nullptr, FALSE);
  Spy().Clear();
  t::Pump();
  t::Pump();
  EXPECT_EQ(Spy().Of(top, {WM_PAINT}).size(), 1u);
}

TEST_F(PaintTest, WhatAChildUncoversIsRepainted) {
  HWND top = Top(RECT{0, 0, 200, 200});
  HWND child = Child(top, RECT{10, 10, 60, 60});
  Fill(top, kRed);
  Fill(child, kBlue);
  t::Pump();
  ASSERT_EQ(t::Pixel(top, {20, 20}), kBlue);
  MoveWindow(child, 100, 100, 50, 50, TRUE);
  t::Pump();
  EXPECT_EQ(t::Pixel(top, {20, 20}), kRed) << "the old place";
  EXPECT_EQ(t::Pixel(top, {120, 120}), kBlue);
  ShowWindow(child, SW_HIDE);
  t::Pump();
  EXPECT_EQ(t::Pixel(top, {120, 120}), kRed);
  ShowWindow(child, SW_SHOW);
  t::Pump();
  EXPECT_EQ(t::Pixel(top, {120, 120}), kBlue);
  DestroyWindow(child);
  t::Pump();
  EXPECT_EQ(t::Pixel(top, {120, 120}), kRed);
  // A resized top-level gets a surface of its new size, painted whole.
  MoveWindow(top, 0, 0, 300, 250, TRUE);
  t::Pump();
  EXPECT_EQ(cairo_image_surface_get_width(plat::ui::BackingSurface(top)), 300);
  EXPECT_EQ(t::Pixel(top, {290, 240}), kRed);
}

TEST_F(PaintTest, ChildrenStayInsideTheirAncestorsAndPrintTheirFrames) {
  HWND top = Top(RECT{0, 0, 200, 200});
  HWND box = Child(top, RECT{20, 20, 100, 100}, 0, WS_VISIBLE | WS_BORDER);
  HWND wide = Child(box, RECT{40, 40, 160, 160});  // reaches past the box's client area
  Fill(top, kRed);
  Fill(box, kGreen);
  Fill(wide, kBlue);
  t::Pump();
  EXPECT_EQ(t::Pixel(top, {70, 70}), kBlue);
  EXPECT_EQ(t::Pixel(top, {99, 70}), GetSysColor(COLOR_WINDOWFRAME)) << "the box's border stays";
  EXPECT_EQ(t::Pixel(top, {120, 120}), kRed) << "nothing of the child outside its parent";
  // PRF_NONCLIENT prints the border, the client area inside it; PRF_CHECKVISIBLE skips a hidden window.
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, 80, 80);
  HGDIOBJ old = SelectObject(mem, bm);
  SendMessageW(box, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN);
  EXPECT_EQ(GetPixel(mem, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(GetPixel(mem, 10, 10), kGreen);
  EXPECT_EQ(GetPixel(mem, 60, 60), kBlue);
  RECT all{0, 0, 80, 80};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ShowWindow(box, SW_HIDE);
  SendMessageW(box, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CHECKVISIBLE | PRF_CLIENT);
  EXPECT_EQ(GetPixel(mem, 10, 10), RGB(255, 255, 255));
  SendMessageW(box, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
  EXPECT_EQ(GetPixel(mem, 10, 10), kGreen) << "without the flag a hidden window prints";
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  // A window's picture: a child is cut from its top-level's surface.
  ShowWindow(box, SW_SHOW);
  t::Pump();
  const std::string path = std::string(Q7_TEST_BINARY_DIR) + "/paint_child.png";
  ASSERT_TRUE(plat::ui::WriteWindowPng(box, path));
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 80);
  const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(png) +
                                                             10 * cairo_image_surface_get_stride(png));
  EXPECT_EQ(row[10] & 0xFFFFFF, 0x00A000u);  // kGreen as cairo keeps it
  cairo_surface_destroy(png);
  // The target is the user's: a FIFO there is refused without blocking, whichever picture goes to it.
  q7test::TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<const char*, std::function<bool()>> writers[] = {
      {"child", [&] { return plat::ui::WriteWindowPng(box, fifo); }},
      {"top-level", [&] { return plat::ui::WriteWindowPng(GetAncestor(box, GA_ROOT), fifo); }},
      {"screen", [&] { return plat::ui::WriteScreenPng(fifo); }},
  };
  for (const auto& [what, write] : writers)
    EXPECT_EQ(q7test::InChild([&] { return int(write()); }, 10), 0) << what << " (a signal: it blocked)";
}

// Positions, sizes and scrolls at the coordinate limits (as a placement read
// from damaged preferences may hold) saturate instead of overflowing; the
// sanitizer builds run these tables too.
bool Ordered(const RECT& r) { return r.left <= r.right && r.top <= r.bottom; }

// A child placed or moved to the extremes inside a visible parent: its rectangles stay ordered, and the
// parent, a normal sibling and what of the child lies inside the parent paint in their colours.
TEST_F(PaintTest, ChildrenAtTheLimitsPaintWhereTheyAreVisible) {
  struct Case {
    const char* what;
    int x, y, w, h;
    bool move;      // placed by SetWindowPos after a normal creation
    POINT visible;  // a parent client point the child covers; {-1, -1}: none
  };
  const Case cases[] = {
      {"as wide as can be", 0, 0, INT_MAX, INT_MAX, false, {150, 100}},
      {"far left, reaching in", INT_MIN + 100, 0, INT_MAX, 20, false, {50, 10}},
      {"just past the left limit", INT_MIN + 1, INT_MIN + 1, 10, 10, false, {-1, -1}},
      {"at the far corner", INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX, false, {-1, -1}},
      {"from the least corner", INT_MIN, INT_MIN, INT_MAX, INT_MAX, false, {-1, -1}},
      {"negative size", 10, 10, INT_MIN, -1, false, {-1, -1}},
      {"moved near the limit", INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX, true, {-1, -1}},
      {"moved to the least corner, reaching in", INT_MIN, -10, INT_MAX, 40, true, {-1, -1}},
      {"moved and sized past both ends", INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX, true, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND top = Top(RECT{100, 100, 300, 250});
    Fill(top, kBlue);
    HWND normal = Child(top, RECT{180, 130, 190, 140});
    Fill(normal, kGreen);
    // (clipped by its sibling, so that both show)
    HWND child = nullptr;
    if (c.move) {
      child = Child(top, RECT{5, 5, 15, 15}, 0, WS_VISIBLE | WS_CLIPSIBLINGS);
      ASSERT_TRUE(SetWindowPos(child, nullptr, c.x, c.y, c.w, c.h, SWP_NOZORDER));
    } else {
      child = CreateWindowExW(0, kPlain, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, c.x, c.y, c.w, c.h, top, nullptr,
                              nullptr, nullptr);
      ASSERT_NE(child, nullptr);
      m_windows.push_back(child);
    }
    Fill(child, kRed);
    t::Pump();
    RECT w = WindowRect(child), cl = ClientRect(child);
    EXPECT_TRUE(Ordered(w)) << w.left << "," << w.top << "," << w.right << "," << w.bottom;
    EXPECT_TRUE(Ordered(cl));
    POINT p{cl.right, cl.bottom};
    ClientToScreen(child, &p);
    ScreenToClient(top, &p);
    MapWindowPoints(child, top, &p, 1);
    // Scrolling the parent by the limits moves everything out and leaves nothing to overflow.
    ScrollWindowEx(top, INT_MAX, INT_MIN, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE | SW_SCROLLCHILDREN);
    ScrollWindowEx(top, INT_MIN, INT_MAX, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE | SW_SCROLLCHILDREN);
    t::Pump();
    EXPECT_TRUE(Ordered(WindowRect(child)));
    EXPECT_TRUE(Ordered(WindowRect(normal)));
    // Put back where it was asked, then everything repaints.
    SetWindowPos(normal, nullptr, 80, 30, 10, 10, SWP_NOZORDER);
    if (c.move) {
      SetWindowPos(child, nullptr, c.x, c.y, c.w, c.h, SWP_NOZORDER);
    } else {
      MoveWindow(child, c.x, c.y, c.w, c.h, TRUE);
    }
    InvalidateRect(top, nullptr, TRUE);
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    t::Pump();
    EXPECT_EQ(t::Pixel(normal, POINT{5, 5}), kGreen);
    if (c.visible.x >= 0) {
      EXPECT_EQ(t::Pixel(top, c.visible), kRed);
    } else {
      EXPECT_EQ(t::Pixel(top, POINT{2, 140}), kBlue);
    }
    DestroyWindow(top);
  }
}

// Top-level windows restored to any rectangle: they stay ordered, and a
// normal window beside them still paints.
TEST_F(PaintTest, TopLevelWindowsAtTheLimits) {
  struct Case {
    int x, y, w, h;
  };
  const Case cases[] = {{0, 0, INT_MAX, INT_MAX}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                        {INT_MIN + 1, 0, 100, 100}, {INT_MAX - 50, INT_MAX - 50, 100, 100}, {-100, -100, INT_MIN, INT_MIN}};
  HWND normal = Top(RECT{10, 10, 60, 60});
  Fill(normal, kGreen);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    HWND made = CreateWindowExW(0, kPlain, L"", WS_POPUP | WS_VISIBLE, c.x, c.y, c.w, c.h, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    m_windows.push_back(made);
    Fill(made, kRed);
    HWND moved = Top(RECT{200, 200, 220, 220});
    ASSERT_TRUE(SetWindowPos(moved, nullptr, c.x, c.y, c.w, c.h, SWP_NOZORDER | SWP_NOACTIVATE));
    ASSERT_TRUE(MoveWindow(moved, c.x, c.y, c.w, c.h, TRUE));
    t::Pump();
    EXPECT_TRUE(Ordered(WindowRect(made)));
    EXPECT_TRUE(Ordered(WindowRect(moved)));
    EXPECT_TRUE(Ordered(ClientRect(moved)));
    DestroyWindow(made);
    DestroyWindow(moved);
    InvalidateRect(normal, nullptr, TRUE);
    t::Pump();
    EXPECT_EQ(t::Pixel(normal, POINT{20, 20}), kGreen);
  }
}

}  // namespace
