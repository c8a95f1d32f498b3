// The progress bar over real windows: the range, position and step messages with every position kept inside
// the range, the blocks it paints for a position, the marquee moving on the clock's timer, and printing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/progress.h"
#include "platform/comctl/tests/bars_fixture.h"

namespace {

namespace t = plat::ui::test;

class ProgressTest : public barstest::BarsTest {
 protected:
  HWND Bar(DWORD style, int width = 200, int height = 20) {
    HWND h = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | style, 10, 10, width, height, m_frame,
                             nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  // Which columns of the bar's middle row show the highlight colour, as a string of '#' and '.'.
  std::string Row(HWND bar) {
    t::Pump();
    RECT r{};
    GetClientRect(bar, &r);
    std::string row;
    for (int x = 0; x < r.right; ++x)
      row += t::Pixel(bar, {x, r.bottom / 2}) == GetSysColor(COLOR_HIGHLIGHT) ? '#' : '.';
    return row;
  }
};

TEST_F(ProgressTest, EveryMessageKeepsThePositionInsideTheRange) {
  HWND bar = Bar(0);
  struct Step {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;  // the previous value the message gives back
    int pos;         // PBM_GETPOS afterwards
  } steps[] = {
      {"the default range is 0..100", PBM_SETPOS, 40, 0, 0, 40},
      {"a delta", PBM_DELTAPOS, 25, 0, 40, 65},
      {"a delta past the top stops there", PBM_DELTAPOS, 1000, 0, 65, 100},
      {"a negative delta past the bottom", PBM_DELTAPOS, static_cast<WPARAM>(-500), 0, 100, 0},
      {"a position above the range", PBM_SETPOS, 250, 0, 0, 100},
      {"a negative position", PBM_SETPOS, static_cast<WPARAM>(-3), 0, 100, 0},
      {"the default step is 10", PBM_STEPIT, 0, 0, 0, 10},
      {"a new step answers the old", PBM_SETSTEP, 45, 0, 10, 10},
      {"stepping", PBM_STEPIT, 0, 0, 10, 55},
      {"stepping past the top stops there", PBM_STEPIT, 0, 0, 55, 100},
      {"a negative step", PBM_SETSTEP, static_cast<WPARAM>(-30), 0, 45, 100},
      {"steps down", PBM_STEPIT, 0, 0, 100, 70},
      {"a narrower range pulls the position in", PBM_SETRANGE, 0, MAKELPARAM(10, 50), MAKELONG(0, 100), 50},
      {"a 32-bit range", PBM_SETRANGE32, static_cast<WPARAM>(-100000), 200000, MAKELONG(10, 50), 50},
      {"a position far below", PBM_SETPOS, static_cast<WPARAM>(-150000), 0, 50, -100000},
      {"a reversed range is refused", PBM_SETRANGE32, 10, 5, 0, -100000},
      {"a range of one value", PBM_SETRANGE32, 7, 7, MAKELONG(static_cast<WORD>(-100000), static_cast<WORD>(200000)),
       7},
      {"stepping inside it stays", PBM_STEPIT, 0, 0, 7, 7},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(SendMessageW(bar, s.message, s.wParam, s.lParam), s.answer) << s.what;
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), s.pos) << s.what;
  }
  PBRANGE range{};
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 7);
  EXPECT_EQ(range.iLow, 7);
  EXPECT_EQ(range.iHigh, 7);
}

TEST_F(ProgressTest, BlocksFillThePartUpToThePositionInsideASunkenFrame) {
  HWND bar = Bar(0, 200, 20);
  EXPECT_EQ(Row(bar).find('#'), std::string::npos) << "empty at the bottom of the range";
  SendMessageW(bar, PBM_SETPOS, 50, 0);
  const std::string half = Row(bar);
  // Interior 196 px from x 2; half of it is 98 px; blocks of 10 (16 * 2 / 3) and gaps of 2 start before it.
  EXPECT_EQ(half.substr(0, 14), "..##########..") << half;
  EXPECT_EQ(half.find_last_of('#'), 107u) << half;  // the ninth block starts before 98 px and ends at x 107
  EXPECT_EQ(half.substr(120).find('#'), std::string::npos) << half;
  // The frame: the sunken outer edge's dark line on top and its light line at the bottom.
  EXPECT_EQ(t::Pixel(bar, {100, 0}), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(t::Pixel(bar, {100, 19}), GetSysColor(COLOR_BTNHIGHLIGHT));
  SendMessageW(bar, PBM_SETPOS, 100, 0);
  const std::string full = Row(bar);
  EXPECT_EQ(full.substr(2, 196).find('.') != std::string::npos, true) << "gaps between blocks";
  EXPECT_EQ(full[197], '#') << full << " the last block is cut at the frame";
  EXPECT_EQ(full[198], '.') << full;
  HWND smooth = Bar(PBS_SMOOTH, 200, 20);
  SendMessageW(smooth, PBM_SETPOS, 50, 0);
  EXPECT_EQ(Row(smooth), std::string(2, '.') + std::string(98, '#') + std::string(100, '.'));
}

TEST_F(ProgressTest, TheMarqueeMovesOnlyWhileOnAndOnlyWithItsStyle) {
  HWND bar = Bar(PBS_MARQUEE, 200, 20);
  EXPECT_EQ(Row(bar).find('#'), std::string::npos) << "nothing before the marquee starts";
  EXPECT_EQ(SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0), TRUE);
  std::vector<std::string> rows{Row(bar)};
  for (int tick = 0; tick < 4; ++tick) {
    Wait(29);
    EXPECT_EQ(Row(bar), rows.back()) << "the default step time is 30 ms";
    Wait(1);
    rows.push_back(Row(bar));
    EXPECT_NE(rows.back(), rows[rows.size() - 2]) << "tick " << tick;
  }
  EXPECT_NE(rows.back().find('#'), std::string::npos);
  // A whole round brings the group back to the start.
  for (int tick = 0; tick < 200 && Row(bar) != rows[0]; ++tick) Wait(30);
  EXPECT_EQ(Row(bar), rows[0]);
  EXPECT_EQ(SendMessageW(bar, PBM_SETMARQUEE, TRUE, 100), TRUE);
  const std::string started = Row(bar);
  Wait(99);
  EXPECT_EQ(Row(bar), started) << "lParam is the step time";
  Wait(1);
  EXPECT_NE(Row(bar), started);
  SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
  const std::string stopped = Row(bar);
  EXPECT_EQ(stopped.find('#'), std::string::npos);
  Wait(500);
  EXPECT_EQ(Row(bar), stopped);
  HWND plain = Bar(0, 200, 20);
  EXPECT_EQ(SendMessageW(plain, PBM_SETMARQUEE, TRUE, 0), FALSE) << "no marquee without PBS_MARQUEE";
}

TEST_F(ProgressTest, PrintingDrawsWhatThePaintShows) {
  HWND bar = Bar(0, 120, 18);
  SendMessageW(bar, PBM_SETPOS, 70, 0);
  t::Pump();
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 120, 18);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  int differ = 0;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 120; ++x) differ += GetPixel(memory, x, y) != t::Pixel(bar, {x, y});
  EXPECT_EQ(differ, 0);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

}  // namespace
