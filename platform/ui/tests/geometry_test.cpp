/*
 * Checks where windows end up and which messages tell them so. Each test builds a small tree of
 * windows through the fixture, acts on it with the Win32 calls, then compares rectangles, return
 * values and the messages the fixture's spy has kept. The spy also holds what creation sent, so
 * tests clear it before the step they measure or allow for those messages in their counts.
 * Handlers set with On stand in for a class's own answer to a message, and take effect from the
 * next time that message is sent.
 */
#include <string>
#include <vector>

#include "platform/ui/tests/wm_fixture.h"

using namespace wmtest;

TEST_F(WmTest, ClientAreaLeavesRoomForBordersEdgesAndScrollBars) {
  HWND top = Top(RECT{100, 100, 500, 400}, WS_VISIBLE | WS_POPUP);
  EXPECT_EQ(ClientRect(top), (RECT{0, 0, 400, 300}));  // a popup without frame styles: all client
  struct Case {
    DWORD style;
    DWORD exStyle;
    // The child's window is (110, 120)-(160, 200) on the screen. A border or static edge takes 1
    // pixel from each side, a client edge 2, and they add up to 3. A scroll bar takes 17 more from
    // its side: with an edge and both bars the right is 160 - 2 - 17 = 141 and the bottom 200 - 2
    // - 17 = 181.
    RECT client;  // in screen coordinates
  } cases[] = {
      {0, 0, {110, 120, 160, 200}},
      {WS_BORDER, 0, {111, 121, 159, 199}},
      {0, WS_EX_CLIENTEDGE, {112, 122, 158, 198}},
      {0, WS_EX_STATICEDGE, {111, 121, 159, 199}},
      {WS_BORDER, WS_EX_CLIENTEDGE, {113, 123, 157, 197}},
      {WS_VSCROLL, 0, {110, 120, 143, 200}},
      {WS_HSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE, {112, 122, 141, 181}},
  };
  for (const Case& c : cases) {
    HWND child = Child(top, RECT{10, 20, 60, 100}, c.exStyle, WS_VISIBLE | c.style);
    POINT origin{0, 0};
    ClientToScreen(child, &origin);
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height to add
    // to the screen origin.
    RECT client = ClientRect(child);
    EXPECT_EQ((RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom}), c.client)
        << std::hex << c.style << " " << c.exStyle;
    EXPECT_EQ(WindowRect(child), (RECT{110, 120, 160, 200}));
  }

  // A class may answer WM_NCCALCSIZE itself (a caption of its own).
  HWND captioned = Make(WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 100}, top);
  // The handler comes after creation, when the client area has already been worked out; it counts
  // only once the frame is calculated again. The rectangle arrives as the whole window and is cut
  // down in place to the client area.
  On(captioned, WM_NCCALCSIZE, [](HWND, WPARAM, LPARAM l) {
    reinterpret_cast<RECT*>(l)->top += 18;
    return LRESULT{0};
  });
  // SWP_FRAMECHANGED forces that calculation although place and size stay as they are; the zeros
  // are ignored because of the other flags. The height becomes 100 - 18 = 82.
  SetWindowPos(captioned, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  EXPECT_EQ(ClientRect(captioned), (RECT{0, 0, 100, 82}));
}

TEST_F(WmTest, ChildrenSitInTheirParentsClientArea) {
  HWND top = Top(RECT{100, 100, 500, 400});
  HWND edged = Child(top, RECT{10, 10, 210, 210}, WS_EX_CLIENTEDGE);
  // On the screen its corner is 100 + 10 + 2 + 5 = 117 both ways: the top, the edged child, its
  // edge, and its own place.
  HWND inner = Child(edged, RECT{5, 5, 25, 25});
  // The child's origin is its parent's client origin, inside the edge.
  EXPECT_EQ(WindowRect(inner), (RECT{117, 117, 137, 137}));
  POINT p{0, 0};
  ClientToScreen(inner, &p);
  EXPECT_EQ(p, (POINT{117, 117}));
  ASSERT_TRUE(ScreenToClient(edged, &p));
  EXPECT_EQ(p, (POINT{5, 5}));
  POINT pts[2] = {{0, 0}, {-3, 4}};
  // Both points move by the same (17, 17), from 10 + 2 + 5, so (-3, 4) becomes (14, 21). The
  // result packs the shift, horizontal part in the low word, which is read as a signed short
  // because a shift may be negative.
  int shift = MapWindowPoints(inner, top, pts, 2);
  EXPECT_EQ(pts[0], (POINT{17, 17}));
  EXPECT_EQ(pts[1], (POINT{14, 21}));
  EXPECT_EQ(static_cast<short>(LOWORD(static_cast<std::uintptr_t>(shift))), 17);
  POINT back{17, 17};
  MapWindowPoints(top, inner, &back, 1);
  EXPECT_EQ(back, (POINT{0, 0}));
  POINT screen{0, 0};
  // A null window stands for the screen.
  MapWindowPoints(inner, nullptr, &screen, 1);
  EXPECT_EQ(screen, (POINT{117, 117}));

  // Moving the top-level window carries the tree along.
  MoveWindow(top, -50, 0, 400, 300, TRUE);
  // The same 17 is added to the new corner (-50, 0), so the left is -33: coordinates off the
  // screen's left stay negative and are not clamped.
  EXPECT_EQ(WindowRect(inner), (RECT{-33, 17, -13, 37}));
}

TEST_F(WmTest, MoveWindowSendsThePositionMessagesAndDefWindowProcsSizeAndMove) {
  HWND top = Top(RECT{0, 0, 400, 300});
  HWND child = Child(top, RECT{10, 10, 110, 60}, WS_EX_CLIENTEDGE);
  // Drops the messages of creation, so the order below is that of the move alone.
  Spy().Clear();
  ASSERT_TRUE(MoveWindow(child, 20, 30, 200, 100, TRUE));
  // WM_MOVE and WM_SIZE come last because DefWindowProc sends them when it gets
  // WM_WINDOWPOSCHANGED; a window that answers that message itself would not see them.
  EXPECT_EQ(Names(child, {WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}),
            (std::vector<std::string>{"WM_WINDOWPOSCHANGING", "WM_NCCALCSIZE", "WM_WINDOWPOSCHANGED", "WM_MOVE",
                                      "WM_SIZE"}));
  auto size = Spy().Of(child, {WM_SIZE});
  ASSERT_EQ(size.size(), 1u);
  // The client size, not the window's: 200 by 100 less the 2-pixel edge on both sides.
  EXPECT_EQ(size[0].lParam, MAKELPARAM(196, 96));
  auto move = Spy().Of(child, {WM_MOVE});
  ASSERT_EQ(move.size(), 1u);
  EXPECT_EQ(move[0].lParam, MAKELPARAM(22, 32));  // the client origin in the parent's client area

  // Only a move: no WM_SIZE; nothing changed: neither.
  Spy().Clear();
  MoveWindow(child, 25, 30, 200, 100, TRUE);
  EXPECT_EQ(Names(child, {WM_MOVE, WM_SIZE, WM_NCCALCSIZE}), (std::vector<std::string>{"WM_MOVE"}));
  Spy().Clear();
  MoveWindow(child, 25, 30, 200, 100, TRUE);
  EXPECT_EQ(Names(child, {WM_MOVE, WM_SIZE}), (std::vector<std::string>{}));
  // Even a call that changes nothing is reported once with WM_WINDOWPOSCHANGED; only the move and
  // size messages are left out.
  auto changed = Spy().Of(child, {WM_WINDOWPOSCHANGED});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(reinterpret_cast<WINDOWPOS*>(changed[0].lParam) != nullptr, true);

  // WM_WINDOWPOSCHANGING may change what is applied.
  On(child, WM_WINDOWPOSCHANGING, [](HWND, WPARAM, LPARAM l) {
    // Only the width is overridden, so the 300 by 40 asked for ends as 50 by 40.
    reinterpret_cast<WINDOWPOS*>(l)->cx = 50;
    return LRESULT{0};
  });
  MoveWindow(child, 0, 0, 300, 40, TRUE);
  EXPECT_EQ(WindowRect(child), (RECT{0, 0, 50, 40}));
}

TEST_F(WmTest, MinMaxInfoBoundsTheSizeOfATopLevelWindow) {
  HWND top = Top(RECT{0, 0, 400, 300});
  On(top, WM_GETMINMAXINFO, [](HWND, WPARAM, LPARAM l) {
    auto* mmi = reinterpret_cast<MINMAXINFO*>(l);
    EXPECT_EQ(mmi->ptMaxSize.x, 1920);  // the defaults come filled in
    mmi->ptMinTrackSize = POINT{200, 100};
    mmi->ptMaxTrackSize = POINT{800, 600};
    return LRESULT{0};
  });
  // Too small grows to the minimum, too large is cut to the maximum, and a size between the two is
  // kept.
  struct Case {
    int cx, cy;
    RECT expected;
  } cases[] = {{50, 50, {0, 0, 200, 100}}, {1000, 1000, {0, 0, 800, 600}}, {300, 200, {0, 0, 300, 200}}};
  for (const Case& c : cases) {
    SetWindowPos(top, nullptr, 0, 0, c.cx, c.cy, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_EQ(WindowRect(top), c.expected) << c.cx;
  }
  // A child is not bounded.
  HWND child = Child(top, RECT{0, 0, 10, 10});
  // The handler fails the test if it is ever called. Its return type is spelled out because a
  // plain 0 would make it an int.
  On(child, WM_GETMINMAXINFO, [](HWND, WPARAM, LPARAM) -> LRESULT {
    ADD_FAILURE() << "a child was asked";
    return 0;
  });
  MoveWindow(child, 0, 0, 1, 1, TRUE);
  EXPECT_EQ(WindowRect(child), (RECT{0, 0, 1, 1}));
}

TEST_F(WmTest, DeferredPositionsApplyTogetherAtTheEnd) {
  HWND top = Top(RECT{0, 0, 400, 300});
  HWND a = Child(top, RECT{0, 0, 10, 10});
  HWND b = Child(top, RECT{0, 0, 10, 10});
  // The 2 is only a first guess at the number of entries, as three are added below. Each
  // DeferWindowPos may return another handle, so the result replaces d every time.
  HDWP d = BeginDeferWindowPos(2);
  ASSERT_NE(d, nullptr);
  d = DeferWindowPos(d, a, nullptr, 5, 5, 20, 20, SWP_NOZORDER);
  d = DeferWindowPos(d, b, nullptr, 30, 5, 20, 20, SWP_NOZORDER);
  d = DeferWindowPos(d, a, nullptr, 6, 6, 20, 20, SWP_NOZORDER);  // the later entry for a window wins
  ASSERT_NE(d, nullptr);
  // Nothing has moved yet: entries are only collected until EndDeferWindowPos.
  EXPECT_EQ(WindowRect(a), (RECT{0, 0, 10, 10}));
  ASSERT_TRUE(EndDeferWindowPos(d));
  EXPECT_EQ(WindowRect(a), (RECT{6, 6, 26, 26}));
  EXPECT_EQ(WindowRect(b), (RECT{30, 5, 50, 25}));
  EXPECT_EQ(Spy().Of(a, {WM_SIZE}).size(), 2u);  // creation, then once
  EXPECT_FALSE(EndDeferWindowPos(d));           // the handle is spent

  HDWP bad = BeginDeferWindowPos(1);
  HWND gone = Child(top, RECT{0, 0, 1, 1});
  DestroyWindow(gone);
  // A destroyed window is refused with a null handle.
  EXPECT_EQ(DeferWindowPos(bad, gone, nullptr, 0, 0, 1, 1, 0), nullptr);
}

TEST_F(WmTest, VisibilityGoesThroughTheAncestorsAndShowWindowAnswersTheOldState) {
  // Made without WS_VISIBLE, so the child can have its own visible style and still not be seen.
  HWND top = Make(WS_POPUP, RECT{0, 0, 100, 100});
  HWND child = Child(top, RECT{0, 0, 10, 10});
  EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
  Spy().Clear();
  // ShowWindow returns whether the window was visible before the call, not whether it worked:
  // FALSE here, and TRUE for the SW_SHOW below, which still activates the window.
  EXPECT_FALSE(ShowWindow(top, SW_SHOWNA));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(GetActiveWindow(), nullptr);  // shown without activation
  EXPECT_EQ(Names(top, {WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}),
            (std::vector<std::string>{"WM_SHOWWINDOW", "WM_WINDOWPOSCHANGING", "WM_WINDOWPOSCHANGED"}));
  EXPECT_TRUE(ShowWindow(top, SW_SHOW));
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_TRUE(ShowWindow(child, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_FALSE(ShowWindow(child, SW_HIDE));

  // Maximising fills the monitor's work area; restoring brings the old place back.
  SetWindowPos(top, nullptr, 10, 20, 300, 200, SWP_NOZORDER);
  ShowWindow(top, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(top));
  EXPECT_EQ(WindowRect(top), (RECT{0, 0, 1920, 1080}));
  auto sizes = Spy().Of(top, {WM_SIZE});
  ASSERT_FALSE(sizes.empty());
  // Earlier size messages are still in the spy, so the last one is the one from maximising.
  EXPECT_EQ(sizes.back().wParam, SIZE_MAXIMIZED);
  ShowWindow(top, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(top));
  EXPECT_EQ(WindowRect(top), (RECT{10, 20, 310, 220}));

  // Hiding the active window hands activation on.
  HWND other = Top(RECT{0, 0, 10, 10});
  EXPECT_EQ(GetActiveWindow(), other);
  ShowWindow(other, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), top);
}

TEST_F(WmTest, EnableWindowSendsWmEnableAndTakesTheFocusAway) {
  HWND top = Top(RECT{0, 0, 100, 100});
  HWND child = Child(top, RECT{0, 0, 10, 10});
  SetFocus(child);
  Spy().Clear();
  EXPECT_FALSE(EnableWindow(child, FALSE));  // it was enabled
  EXPECT_FALSE(IsWindowEnabled(child));
  // The focus goes to no window at all; it is not passed to the parent.
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(Names(child, {WM_KILLFOCUS, WM_ENABLE}), (std::vector<std::string>{"WM_KILLFOCUS", "WM_ENABLE"}));
  Spy().Clear();
  EXPECT_TRUE(EnableWindow(child, FALSE));  // no change: no message
  EXPECT_EQ(Names(child, {WM_ENABLE}), (std::vector<std::string>{}));
  // EnableWindow returns whether the window was disabled before, hence TRUE here and FALSE for the
  // first call above.
  EXPECT_TRUE(EnableWindow(child, TRUE));
  EXPECT_TRUE(IsWindowEnabled(child));
}

TEST_F(WmTest, DefWindowProcHitTestsTheFrameAndScrollBars) {
  HWND top = Top(RECT{0, 0, 300, 300});
  // Window (10, 10)-(110, 110); client (11, 11)-(92, 92) inside the border and both scroll bars.
  HWND child = Child(top, RECT{10, 10, 110, 110}, 0, WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL);
  // The client ends at 110 - 1 - 17 = 92, so x or y of 100 falls in a bar's strip. At (100, 100)
  // both strips meet, and that corner belongs to neither bar and answers as border.
  struct Case {
    POINT pt;
    LRESULT hit;
  } cases[] = {{{50, 50}, HTCLIENT}, {{10, 50}, HTBORDER}, {{100, 50}, HTVSCROLL},
               {{50, 100}, HTHSCROLL}, {{100, 100}, HTBORDER}, {{5, 5}, HTNOWHERE}};
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageW(child, WM_NCHITTEST, 0, MAKELPARAM(c.pt.x, c.pt.y)), c.hit) << c.pt.x << "," << c.pt.y;
  // Pointer input over the frame comes as non-client messages with the hit code and the screen point
  // (the corner between the bars: a press on a bar is the bar's until it is let go).
  Spy().Clear();
  plat::ui::test::Click(POINT{100, 100});
  auto nc = Spy().Of(child, {WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, WM_LBUTTONDOWN});
  // Two messages out of the three kinds asked for: the press and the release, and no client
  // WM_LBUTTONDOWN beside them.
  ASSERT_EQ(nc.size(), 2u);
  EXPECT_EQ(nc[0].message, WM_NCLBUTTONDOWN);
  EXPECT_EQ(nc[0].wParam, static_cast<WPARAM>(HTBORDER));
  // Screen coordinates: measured from the client origin at (11, 11) the point would be (89, 89).
  EXPECT_EQ(nc[0].lParam, MAKELPARAM(100, 100));
  EXPECT_EQ(nc[1].message, WM_NCLBUTTONUP);
}
