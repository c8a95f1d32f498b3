/*
 * Checks what the system calls report about monitors and settings, and how messages travel between
 * windows and threads. The monitor test feeds a layout in through SetMonitors and reads it back by
 * metrics, point, window, rectangle and enumeration. The settings test writes through
 * SystemParametersInfoW and looks for the result in GetSystemMetrics, in a child's client area and
 * in the messages of a top-level window, so its steps build on one another. The rest cover
 * registered message ids, a wait that answers sent messages meanwhile, and a theme change that is
 * posted. The fixture's spy tells what has reached a window.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd_event.h"
#include "platform/base/thread.h"
#include "platform/ui/tests/wm_fixture.h"
#include "platform/ui/theme_change.h"

using namespace wmtest;

TEST_F(WmTest, MonitorsWithNegativeOriginsAreFound) {
  plat::ui::SetMonitors({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}},
                         {RECT{-1920, 0, 0, 1080}, RECT{-1920, 0, 0, 1080}},
                         {RECT{1920, -300, 3200, 724}, RECT{1920, -300, 3200, 724}}});
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 3);
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1920);
  EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), -300);
  // The virtual screen is the box around all three monitors: from -1920 to 3200 is 5120 wide, and
  // from -300 to 1080 is 1380 high.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 5120);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1380);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);  // the primary one

  // The point (0, -100) is above monitor 1 and left of monitor 3, which starts at x 1920, so it
  // lies in the virtual screen but on no monitor and the flag decides. (-1900, -50) is 50 pixels
  // above monitor 2, its nearest.
  struct Case {
    POINT pt;
    DWORD flags;
    int monitor;  // 1-based, 0: none
  } cases[] = {
      {{-10, 10}, MONITOR_DEFAULTTONULL, 2},     {{10, 10}, MONITOR_DEFAULTTONULL, 1},
      {{2000, -100}, MONITOR_DEFAULTTONULL, 3},  {{0, -100}, MONITOR_DEFAULTTONULL, 0},
      {{0, -100}, MONITOR_DEFAULTTOPRIMARY, 1},  {{-1900, -50}, MONITOR_DEFAULTTONEAREST, 2},
      {{5000, 0}, MONITOR_DEFAULTTONEAREST, 3},
  };
  for (const Case& c : cases) {
    HMONITOR m = MonitorFromPoint(c.pt, c.flags);
    // A monitor's handle is its 1-based place in the list given to SetMonitors, and null means
    // none.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m), static_cast<std::uintptr_t>(c.monitor)) << c.pt.x << "," << c.pt.y;
  }
  MONITORINFOEXW info{};
  // The size tells the call which structure it was given: this one has room for szDevice, the
  // plain MONITORINFO below has not.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{-10, 10}, MONITOR_DEFAULTTONULL), &info));
  EXPECT_EQ(info.rcMonitor, (RECT{-1920, 0, 0, 1080}));
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(std::wstring(info.szDevice), L"\\\\.\\DISPLAY2");
  MONITORINFO primary{sizeof primary, {}, {}, 0};
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{5, 5}, MONITOR_DEFAULTTONULL), &primary));
  EXPECT_EQ(primary.rcWork, (RECT{0, 0, 1920, 1040}));
  EXPECT_EQ(primary.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(std::uintptr_t{9}), &primary));

  // A window belongs to the monitor it overlaps most.
  HWND w = Top(RECT{-300, 100, 100, 200});
  // Of the window's 400 pixels of width, 300 lie left of x 0 on monitor 2 and 100 on monitor 1.
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), MonitorFromPoint(POINT{-10, 10}, MONITOR_DEFAULTTONULL));
  RECT off{10000, 10000, 10010, 10010};
  EXPECT_EQ(MonitorFromRect(&off, MONITOR_DEFAULTTONULL), nullptr);

  std::vector<RECT> seen;
  RECT clip{-100, 0, 100, 10};
  EnumDisplayMonitors(
      nullptr, &clip,
      [](HMONITOR, HDC, RECT* r, LPARAM p) {
        // The callback is a plain function pointer and cannot capture, so the vector travels
        // through the LPARAM.
        reinterpret_cast<std::vector<RECT>*>(p)->push_back(*r);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  // Each rectangle is the monitor's part of the clip, in list order. The clip splits at x 0, and
  // monitor 3 does not meet it, so it gets no call.
  EXPECT_EQ(seen, (std::vector<RECT>{{0, 0, 100, 10}, {-100, 0, 0, 10}}));
}

TEST_F(WmTest, SystemParametersShareTheMetricsTableAndAnnounceChanges) {
  HWND top = Top(RECT{0, 0, 100, 100});
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
  EXPECT_EQ(ncm.iScrollWidth, GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(std::wstring(ncm.lfMessageFont.lfFaceName), L"Segoe UI");
  EXPECT_EQ(ncm.lfMessageFont.lfHeight, -12);
  NONCLIENTMETRICSW wrongSize{};
  wrongSize.cbSize = 10;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 10, &wrongSize, 0));

  BOOL cues = TRUE, flat = TRUE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cues, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETFLATMENU, 0, &flat, 0));
  EXPECT_FALSE(cues);
  EXPECT_FALSE(flat);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, (RECT{0, 0, 1920, 1080}));

  // A change reaches the metrics and, asked for, the top-level windows.
  Spy().Clear();
  // The structure still holds what the GET call filled in, so setting it changes the scroll width
  // alone.
  ncm.iScrollWidth = 21;
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof ncm, &ncm, SPIF_SENDCHANGE));
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 21);
  auto changes = Spy().Of(top, {WM_SETTINGCHANGE});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].wParam, SPI_SETNONCLIENTMETRICS);
  HWND scrolled = Child(top, RECT{0, 0, 50, 50}, 0, WS_VISIBLE | WS_VSCROLL);
  // The new width applies to a window made after the change: 50 - 21 leaves 29.
  EXPECT_EQ(ClientRect(scrolled), (RECT{0, 0, 29, 50}));
  ncm.iScrollWidth = 17;
  SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);

  RECT smaller{0, 0, 1920, 1040};
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &smaller, SPIF_SENDCHANGE));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, smaller);
  RECT outside{0, 0, 4000, 1040};
  // The rectangle is 4000 wide on a screen of 1920, so it is refused.
  EXPECT_FALSE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &outside, 0));
  EXPECT_FALSE(SystemParametersInfoW(0xFFFF, 0, &work, 0));
  // The two are the scroll width of 21 and the smaller work area, both set with SPIF_SENDCHANGE.
  // Putting the width back to 17 passed no flag and announced nothing.
  EXPECT_EQ(Spy().Of(top, {WM_SETTINGCHANGE}).size(), 2u);
}

TEST(RegisteredMessages, OneIdPerNameIgnoringCase) {
  UINT a = RegisterWindowMessageW(L"Q7TestMessage");
  // Registered messages have the range from 0xC000 up, clear of WM_USER and WM_APP numbers. An id
  // of 0 means failure, as for the empty and null names below.
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"q7testmessage"), a);
  UINT b = RegisterWindowMessageW(L"Q7OtherMessage");
  EXPECT_NE(b, a);
  EXPECT_GE(b, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

TEST_F(WmTest, WaitServingSentAnswersOtherThreadsAndTimesOutOnTheClock) {
  HWND w = Make(0, RECT{0, 0, 0, 0}, HWND_MESSAGE);
  std::atomic<DWORD> servedOn{0};
  On(w, WM_USER + 3, [&](HWND, WPARAM wParam, LPARAM) {
    servedOn = plat::CurrentThreadId();
    return static_cast<LRESULT>(wParam + 1);
  });
  PostMessageW(w, WM_APP, 0, 0);  // stays queued through the wait
  plat::FdEvent done(false);
  std::atomic<LRESULT> answer{0};
  std::thread worker([&] {
    // This blocks until the window's own thread runs the handler, and done is set only afterwards.
    // A wait that did not serve sent messages would therefore never see the event.
    answer = SendMessageW(w, WM_USER + 3, 41, 0);
    done.Set();
  });
  EXPECT_TRUE(plat::ui::WaitServingSent(done, 0xFFFFFFFFu));
  worker.join();
  EXPECT_EQ(answer.load(), 42);
  EXPECT_EQ(servedOn.load(), plat::CurrentThreadId());
  EXPECT_FALSE(done.IsSet());  // the auto-reset event was taken
  EXPECT_TRUE(Spy().Of(w, {WM_APP}).empty());
  // The one message pumped is the WM_APP from before the wait, which served sent messages without
  // dispatching posted ones.
  EXPECT_EQ(plat::ui::PumpMessages(), 1);

  // Nothing comes: the time-out is on the test's clock, which another thread moves.
  std::atomic<bool> stop{false};
  // The test's thread is blocked inside the wait, so another has to move the clock. At 100 ms a
  // step, 5000 ms pass in 50 steps.
  std::thread ticker([&] {
    while (!stop) {
      m_clock->Advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::uint64_t start = m_clock->NowMs();
  // Uses the same event again, which can time out only because the first wait took its signal.
  EXPECT_FALSE(plat::ui::WaitServingSent(done, 5000));
  EXPECT_GE(m_clock->NowMs() - start, 5000u);
  EXPECT_FALSE(plat::ui::WaitServingSent(-1, 1000));
  // The ticker loops until it sees this, so it must be set before the join.
  stop = true;
  ticker.join();
}

TEST_F(WmTest, AThemeChangeIsPostedToEveryTopLevelAndNoChild) {
  HWND a = Top(RECT{0, 0, 200, 100});
  HWND b = Top(RECT{300, 0, 500, 100});
  HWND child = Child(a, RECT{0, 0, 50, 50});
  Spy().Clear();
  // A lower bound, so that top-level windows other than these two do not matter.
  EXPECT_GE(plat::ui::PostThemeChanged(), 2);
  EXPECT_TRUE(Spy().Of(a, {plat::ui::kThemeChangedMessage}).empty()) << "posted, not sent";
  plat::ui::PumpMessages();
  EXPECT_EQ(Spy().Of(a, {plat::ui::kThemeChangedMessage}).size(), 1u);
  EXPECT_EQ(Spy().Of(b, {plat::ui::kThemeChangedMessage}).size(), 1u);
  EXPECT_TRUE(Spy().Of(child, {plat::ui::kThemeChangedMessage}).empty());
}
