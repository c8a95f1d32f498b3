/*
 * Checks the tool tip control from outside, through window messages, pointer moves and the
 * notifications it sends back. A test makes its tip with the fixture's ToolTip, describes a tool
 * with Tool, hands the structure over with Send and rests the pointer on the tool before reading
 * visibility, size or pixels. Time moves through Wait, so both sides of a delay can be tested.
 * What the tool's window was told collects in m_notices. The structures Tool builds share one text
 * buffer, so a later call changes the text an earlier structure points at.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/comctl/tests/bars_fixture.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/ui_test.h"

namespace {

using barstest::BarsTest;
namespace t = plat::ui::test;

// Adds tool descriptions and a resting pointer to the shared bar fixture, which supplies the
// frame, the notices and the waiting.
class ToolTipTest : public BarsTest {
 protected:
  // Builds a full-size structure whose text points into m_text, so that pointer holds until the
  // next call. The default rectangle spans 10 to 110 across and 10 to 60 down in client
  // coordinates; tests pick points inside or outside it.
  TTTOOLINFOW Tool(UINT flags, HWND hwnd, UINT_PTR id, const wchar_t* text, RECT r = RECT{10, 10, 110, 60}) {
    // The callback marker is a pointer value and no readable string, so it must be sorted out
    // before the text is copied.
    m_text = text && text != LPSTR_TEXTCALLBACKW ? text : L"";
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = flags;
    ti.hwnd = hwnd;
    ti.uId = id;
    ti.rect = r;
    // The marker goes through unchanged and a null stays null instead of becoming an empty string,
    // because the control is tested on both.
    ti.lpszText = text == LPSTR_TEXTCALLBACKW ? LPSTR_TEXTCALLBACKW : (text ? m_text.data() : nullptr);
    return ti;
  }
  // The structure is taken by plain reference because TTM_GETTOOLINFOW writes its answer into it.
  static LRESULT Send(HWND tip, UINT message, WPARAM wParam, TTTOOLINFOW& ti) {
    return SendMessageW(tip, message, wParam, reinterpret_cast<LPARAM>(&ti));
  }
  // Rests the pointer at the client point of hwnd for the initial delay.
  void Rest(HWND tip, HWND hwnd, POINT client) {
    // The move comes before the wait, since the initial delay counts from the pointer's arrival.
    t::MoveMouse(Screen(hwnd, client));
    // The delay is asked of the tip itself, so the helper follows whatever delay that tip uses.
    Wait(static_cast<std::uint64_t>(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0)));
  }
  std::wstring m_text;
};

TEST_F(ToolTipTest, ATipIsATopmostPopupThatNeverActivatesAndLetsThePointerThrough) {
  HWND tip = ToolTip(TTS_ALWAYSTIP, m_frame);
  const DWORD ex = static_cast<DWORD>(GetWindowLongW(tip, GWL_EXSTYLE));
  // Masking and comparing with the same three bits demands that they are all set; a plain truth
  // test would pass with one of them.
  EXPECT_EQ(ex & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE),
            WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
  EXPECT_EQ(GetWindow(tip, GW_OWNER), m_frame);
  // HTTRANSPARENT makes the system look further, to the window beneath in the same thread, which
  // the WindowFromPoint check below relies on.
  EXPECT_EQ(SendMessageW(tip, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  EXPECT_EQ(GetWindowLongPtrW(tip, GWLP_USERDATA), 0) << "the user data is the owner's";
  // A recognisable value goes in before the tip is shown and is read back at the end, so a control
  // that kept its own state in this slot would be caught.
  SetWindowLongPtrW(tip, GWLP_USERDATA, 0x5150);

  // The frame is made active first; otherwise the later check could not tell whether showing the
  // tip took the activation.
  SetActiveWindow(m_frame);
  TTTOOLINFOW ti = Tool(TTF_SUBCLASS, m_frame, 1, L"Hello");
  ASSERT_TRUE(Send(tip, TTM_ADDTOOLW, 0, ti));
  Rest(tip, m_frame, POINT{20, 20});
  ASSERT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetActiveWindow(), m_frame);
  // The pointer over the tip reaches the frame beneath it.
  RECT shown = wmtest::WindowRect(tip);
  // Two pixels in from the corner is surely inside the tip's rectangle, yet the frame is the
  // window found.
  EXPECT_EQ(WindowFromPoint(POINT{shown.left + 2, shown.top + 2}), m_frame);
  EXPECT_EQ(GetWindowLongPtrW(tip, GWLP_USERDATA), 0x5150);
}

// The hover cycle: rest shows it, the auto-pop delay hides it (TTN_POP to the tool's window) and it stays
// away until the pointer leaves the tool; a press hides it; leaving hides it.
TEST_F(ToolTipTest, AHoverTipShowsAfterRestAndGoesOnAutoPopOnAPressAndOnLeaving) {
  HWND tip = ToolTip(TTS_ALWAYSTIP, m_frame);
  TTTOOLINFOW ti = Tool(TTF_SUBCLASS, m_frame, 7, L"Hover text");
  ASSERT_TRUE(Send(tip, TTM_ADDTOOLW, 0, ti));
  const int initial = static_cast<int>(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
  const int autoPop = static_cast<int>(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
  EXPECT_EQ(initial, static_cast<int>(GetDoubleClickTime()));
  EXPECT_EQ(autoPop, 10 * initial);

  t::MoveMouse(Screen(m_frame, POINT{30, 30}));
  // Stopping one millisecond short and then waiting that one pins the delay from both sides.
  Wait(static_cast<std::uint64_t>(initial - 1));
  EXPECT_FALSE(IsWindowVisible(tip)) << "not before the initial delay";
  Wait(1);
  ASSERT_TRUE(IsWindowVisible(tip));
  Wait(static_cast<std::uint64_t>(autoPop));
  EXPECT_FALSE(IsWindowVisible(tip));
  // This has to be an ASSERT, because back() on an empty list of notices would be undefined.
  ASSERT_EQ(Count(TTN_POP), 1u);
  EXPECT_EQ(m_notices.back().id, 7u);
  EXPECT_EQ(m_notices.back().from, tip);
  // One pixel further is still inside the same tool, so the move must not start a new hover.
  t::MoveMouse(Screen(m_frame, POINT{31, 31}));
  Wait(static_cast<std::uint64_t>(initial));
  EXPECT_FALSE(IsWindowVisible(tip)) << "popped: not again until the tool is left";

  // Out and back in: it shows again; a press hides it.
  t::MoveMouse(Screen(m_frame, POINT{300, 200}));
  // The point (300, 200) is outside the tool's rectangle, so coming back to (40, 40) counts as a
  // new entry.
  Rest(tip, m_frame, POINT{40, 40});
  ASSERT_TRUE(IsWindowVisible(tip));
  t::Click(Screen(m_frame, POINT{40, 40}));
  EXPECT_FALSE(IsWindowVisible(tip));

  // Leaving for another window hides it within the leave poll.
  t::MoveMouse(Screen(m_frame, POINT{300, 200}));
  Rest(tip, m_frame, POINT{50, 40});
  ASSERT_TRUE(IsWindowVisible(tip));
  // The new window covers the point (750, 150). Once the pointer is over it the frame gets no more
  // mouse moves, so the tip has to find out by itself that the pointer has left.
  Top(RECT{700, 100, 800, 200});
  t::MoveMouse(POINT{750, 150});
  Wait(100);
  EXPECT_FALSE(IsWindowVisible(tip));
}

// A tool that is a whole window (TTF_IDISHWND), watched by the control itself.
TEST_F(ToolTipTest, AWindowToolShowsOverTheWholeWindow) {
  HWND child = Child(m_frame, RECT{200, 100, 260, 140});
  HWND tip = ToolTip(TTS_ALWAYSTIP, m_frame);
  // With TTF_IDISHWND the id carries the child's handle and the area is that window's, so the
  // rectangle can stay empty.
  TTTOOLINFOW ti = Tool(TTF_IDISHWND | TTF_SUBCLASS, m_frame, reinterpret_cast<UINT_PTR>(child), L"Child", RECT{});
  ASSERT_TRUE(Send(tip, TTM_ADDTOOLW, 0, ti));
  Rest(tip, m_frame, POINT{20, 20});
  EXPECT_FALSE(IsWindowVisible(tip)) << "the frame itself is no tool";
  // The child is 60 by 40 pixels, so (55, 35) in its own coordinates lies close to its far corner;
  // an area measured from the frame's origin would miss it.
  Rest(tip, child, POINT{55, 35});
  EXPECT_TRUE(IsWindowVisible(tip));
}

// Without TTF_SUBCLASS the owner relays its mouse messages; a callback text is asked of the tool's window.
TEST_F(ToolTipTest, RelayedMessagesShowACallbackTextTheToolsWindowGives) {
  HWND tip = ToolTip(TTS_ALWAYSTIP, m_frame);
  // The hook captures this string by reference, so assigning to it later changes the next answer,
  // and it outlives the messages that point into it.
  std::wstring answer = L"A";
  m_onNotify = [&](const NMHDR* hdr) -> LRESULT {
    if (hdr->code != TTN_GETDISPINFOW) return 0;
    // The hook receives a const header, but this notification is answered by writing into the
    // structure.
    auto* info = const_cast<NMTTDISPINFOW*>(reinterpret_cast<const NMTTDISPINFOW*>(hdr));
    info->lpszText = answer.data();
    return 0;
  };
  TTTOOLINFOW ti = Tool(0, m_frame, 3, LPSTR_TEXTCALLBACKW);
  ASSERT_TRUE(Send(tip, TTM_ADDTOOLW, 0, ti));
  auto relayAt = [&](POINT client) {
    t::MoveMouse(Screen(m_frame, client));  // not seen by the tip: nobody subclassed
    // The message is filled in by hand as the owner's message loop would have it: client
    // coordinates in lParam, screen coordinates in the point.
    MSG msg{m_frame, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y), 0, Screen(m_frame, client)};
    SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    Wait(static_cast<std::uint64_t>(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0)));
  };
  t::MoveMouse(Screen(m_frame, POINT{20, 20}));
  Wait(1000);
  EXPECT_FALSE(IsWindowVisible(tip)) << "a message nobody relayed shows nothing";
  relayAt(POINT{21, 21});
  ASSERT_TRUE(IsWindowVisible(tip));
  // The count is asserted first, because front() below needs at least one notice.
  ASSERT_GE(Count(TTN_GETDISPINFOW), 1u);
  EXPECT_EQ(m_notices.front().id, 3u);
  const LONG narrow = wmtest::WindowRect(tip).right - wmtest::WindowRect(tip).left;

  // The tip is popped and the pointer taken out of the tool before it returns, so that the second
  // showing has to ask for the text again.
  SendMessageW(tip, TTM_POP, 0, 0);
  answer = L"A much longer text from the tool's window";
  relayAt(POINT{200, 200});  // out of the tool
  relayAt(POINT{22, 22});
  ASSERT_TRUE(IsWindowVisible(tip));
  // The margin of 100 pixels rules out a tip that kept the width measured for the one-letter
  // answer.
  EXPECT_GT(wmtest::WindowRect(tip).right - wmtest::WindowRect(tip).left, narrow + 100);

  TTTOOLINFOW back = Tool(0, m_frame, 3, nullptr);
  ASSERT_TRUE(Send(tip, TTM_GETTOOLINFOW, 0, back));
  // Reading the tool back gives the marker, not the text the window last answered with.
  EXPECT_EQ(back.lpszText, LPSTR_TEXTCALLBACKW);
}

TEST_F(ToolTipTest, AnInactiveControlShowsNothingAndHidesWhatItShowed) {
  HWND tip = ToolTip(TTS_ALWAYSTIP, m_frame);
  TTTOOLINFOW ti = Tool(TTF_SUBCLASS, m_frame, 1, L"Tip");
  ASSERT_TRUE(Send(tip, TTM_ADDTOOLW, 0, ti));
  Rest(tip, m_frame, POINT{20, 20});
  ASSERT_TRUE(IsWindowVisible(tip));
  SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
  EXPECT_FALSE(IsWindowVisible(tip));
  t::MoveMouse(Screen(m_frame, POINT{300, 200}));
  // The pointer leaves and comes back while the control is inactive, so this is a complete new
  // hover that still shows nothing.
  Rest(tip, m_frame, POINT{30, 30});
  EXPECT_FALSE(IsWindowVisible(tip));
  SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
  // Leaving first gives the reactivated control a fresh entry into the tool to react to.
  t::MoveMouse(Screen(m_frame, POINT{300, 200}));
  Rest(tip, m_frame, POINT{30, 30});
  EXPECT_TRUE(IsWindowVisible(tip));
}

// What a caller reads back never runs past its buffer; short structures, null texts and unknown tools
// are refused or read as empty.
TEST_F(ToolTipTest, ToolInfoIsCutToTheCallersBufferAndBadStructuresAreRefused) {
  HWND tip = ToolTip(0, m_frame);
  const std::wstring longText(200, L'x');
  // A later call to Tool empties m_text, so the 200 characters read back below must come from a
  // copy the control made.
  TTTOOLINFOW ti = Tool(0, m_frame, 1, longText.c_str());
  ti.lParam = 42;
  ASSERT_TRUE(Send(tip, TTM_ADDTOOLW, 0, ti));

  struct Case {
    WPARAM room;
    std::size_t expect;
  };
  // A room of 4 holds 3 characters and the terminator, a room of 0 is taken as 80 and gives 79,
  // and 512 is enough for the whole 200.
  for (const Case& c : {Case{4, 3}, Case{0, 79}, Case{512, 200}}) {
    // Eight more characters than the room are filled with '#', so a write past the end lands on a
    // known value.
    std::vector<wchar_t> buffer(std::max<std::size_t>(c.room ? c.room : 80, 1) + 8, L'#');
    TTTOOLINFOW back = Tool(0, m_frame, 1, nullptr);
    back.lpszText = buffer.data();
    ASSERT_TRUE(Send(tip, TTM_GETTOOLINFOW, c.room, back));
    EXPECT_EQ(std::wstring(buffer.data()).size(), c.expect) << "room " << c.room;
    // With a room of 4 the terminator is at index 3, so index 4 must still hold the filler.
    EXPECT_EQ(buffer[c.expect + 1], L'#') << "nothing written after the terminator";
    EXPECT_EQ(back.lParam, 42);
    EXPECT_EQ(back.rect.right, 110);
  }

  TTTOOLINFOW unknown = Tool(0, m_frame, 99, nullptr);
  EXPECT_FALSE(Send(tip, TTM_GETTOOLINFOW, 0, unknown));
  // Deleting an unknown tool must leave the one known tool alone, which the count below shows.
  Send(tip, TTM_DELTOOLW, 0, unknown);
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);

  TTTOOLINFOW shortOne = Tool(0, m_frame, 2, L"short");
  // One byte less than the oldest accepted layout is the largest size that has to be refused.
  shortOne.cbSize = TTTOOLINFOW_V1_SIZE - 1;
  EXPECT_FALSE(Send(tip, TTM_ADDTOOLW, 0, shortOne));
  EXPECT_FALSE(SendMessageW(tip, TTM_ADDTOOLW, 0, 0));
  TTTOOLINFOW oldSize = Tool(0, m_frame, 2, L"old");
  oldSize.cbSize = TTTOOLINFOW_V1_SIZE;  // no lParam: not read
  // This member lies beyond the size the structure declares, so the 77 must not come back.
  oldSize.lParam = 77;
  EXPECT_TRUE(Send(tip, TTM_ADDTOOLW, 0, oldSize));
  TTTOOLINFOW read = Tool(0, m_frame, 2, nullptr);
  ASSERT_TRUE(Send(tip, TTM_GETTOOLINFOW, 0, read));
  EXPECT_EQ(read.lParam, 0);

  TTTOOLINFOW nullText = Tool(TTF_SUBCLASS, m_frame, 5, nullptr);
  EXPECT_TRUE(Send(tip, TTM_ADDTOOLW, 0, nullText));
  SendMessageW(tip, TTM_SETTITLEW, TTI_INFO, 0);
  Rest(tip, m_frame, POINT{20, 20});  // tool 1 is first under the pointer: it has a text
  // Tools 1, 2 and 5 were accepted; the unknown id and the two bad structures added nothing.
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 3);
}

TEST_F(ToolTipTest, AMaximumWidthWrapsTheTextAndATitleAddsARow) {
  HWND tip = ToolTip(TTS_ALWAYSTIP, m_frame);
  TTTOOLINFOW ti = Tool(TTF_SUBCLASS, m_frame, 1,
                        L"The data link of car seven dropped twice in the last lap; the logger kept recording.");
  ASSERT_TRUE(Send(tip, TTM_ADDTOOLW, 0, ti));
  Rest(tip, m_frame, POINT{20, 20});
  ASSERT_TRUE(IsWindowVisible(tip));
  const RECT one = wmtest::WindowRect(tip);
  // The answer is the previous limit, and -1 stands for none. The visible tip is laid out again at
  // once, so its rectangle can be read without another hover.
  EXPECT_EQ(SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 150), -1);
  const RECT wrapped = wmtest::WindowRect(tip);
  // The limit applies to the text but the window is measured, so 16 pixels are allowed for what
  // surrounds it.
  EXPECT_LE(wrapped.right - wrapped.left, 150 + 16);
  EXPECT_GE(wrapped.bottom - wrapped.top, 3 * (one.bottom - one.top) / 2) << "more than one line";
  EXPECT_EQ(SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), 150);
  EXPECT_TRUE(SendMessageW(tip, TTM_SETTITLEW, TTI_WARNING, reinterpret_cast<LPARAM>(L"Link")));
  EXPECT_GT(wmtest::WindowRect(tip).bottom - wmtest::WindowRect(tip).top, wrapped.bottom - wrapped.top + 10);
}

// A tracked balloon: shown by TTM_TRACKACTIVATE, its stem's tip at the tracked point (above it when there is
// room, else below); hiding it tells the tool's window.
TEST_F(ToolTipTest, ATrackedBalloonPointsItsStemAtThePosition) {
  HWND tip = ToolTip(TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON, m_frame);
  TTTOOLINFOW ti = Tool(TTF_TRACK, m_frame, 4, L"Balloon");
  ASSERT_TRUE(Send(tip, TTM_ADDTOOLW, 0, ti));
  struct Case {
    POINT at;
    bool stemDown;
  };
  // At y 300 there is room above, so the balloon stands over the point with its stem down; at y 5
  // there is none, so it hangs below with the stem up.
  for (const Case& c : {Case{POINT{300, 300}, true}, Case{POINT{300, 5}, false}}) {
    SCOPED_TRACE(c.at.y);
    Send(tip, TTM_TRACKACTIVATE, TRUE, ti);
    SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(c.at.x, c.at.y));
    plat::ui::PumpMessages();
    ASSERT_TRUE(IsWindowVisible(tip));
    const RECT r = wmtest::WindowRect(tip);
    // The bottom of a rectangle is exclusive, so a stem pointing down has its last pixel row at
    // bottom - 1.
    EXPECT_EQ(c.stemDown ? r.bottom - 1 : r.top, c.at.y);
    // Pixels are read relative to the tip, so the tracked screen point is moved by the window's
    // origin.
    const POINT tipPixel{c.at.x - r.left, c.at.y - r.top};
    EXPECT_EQ(t::Pixel(tip, tipPixel), GetSysColor(COLOR_INFOTEXT)) << "the stem's tip";
    // The corner is taken on the side away from the stem, where the rounded box begins.
    const POINT corner{0, c.stemDown ? 0 : r.bottom - r.top - 1};
    EXPECT_EQ(t::Pixel(tip, corner), RGB(255, 0, 255)) << "outside the rounded box: the transparent colour";
    Send(tip, TTM_TRACKACTIVATE, FALSE, ti);
    EXPECT_FALSE(IsWindowVisible(tip));
  }
  // Two rounds were shown and hidden, and each hiding tells the window once.
  EXPECT_EQ(Count(TTN_POP), 2u);
  // Tracked tools never show on hover.
  Rest(tip, m_frame, POINT{20, 20});
  EXPECT_FALSE(IsWindowVisible(tip));
}

// The watch on a subclassed window goes with the last of its tools; several tips may watch one window.
TEST_F(ToolTipTest, DeletingTheLastToolGivesTheWindowItsProcedureBack) {
  // The frame's procedure is remembered before a tip touches it; comparing with it later shows
  // whether a watch is in place.
  const LONG_PTR original = GetWindowLongPtrW(m_frame, GWLP_WNDPROC);
  HWND a = ToolTip(TTS_ALWAYSTIP, m_frame);
  HWND b = ToolTip(TTS_ALWAYSTIP, m_frame);
  TTTOOLINFOW one = Tool(TTF_SUBCLASS, m_frame, 1, L"one", RECT{0, 0, 50, 50});
  TTTOOLINFOW two = Tool(TTF_SUBCLASS, m_frame, 2, L"two", RECT{100, 0, 150, 50});
  ASSERT_TRUE(Send(a, TTM_ADDTOOLW, 0, one));
  ASSERT_TRUE(Send(b, TTM_ADDTOOLW, 0, two));
  EXPECT_NE(GetWindowLongPtrW(m_frame, GWLP_WNDPROC), original);
  // The point (120, 20) is inside the second tool's rectangle and outside the first's, so just one
  // of the two tips may react.
  Rest(a, m_frame, POINT{120, 20});
  EXPECT_FALSE(IsWindowVisible(a));
  EXPECT_TRUE(IsWindowVisible(b));
  Send(a, TTM_DELTOOLW, 0, one);
  EXPECT_NE(GetWindowLongPtrW(m_frame, GWLP_WNDPROC), original) << "b still watches";
  // Destroying the tip with its tool still registered must take the watch away just as deleting
  // the tool does.
  DestroyWindow(b);
  EXPECT_EQ(GetWindowLongPtrW(m_frame, GWLP_WNDPROC), original);
  // A watched window that goes first leaves its tip sound.
  HWND child = Child(m_frame, RECT{0, 0, 50, 50});
  TTTOOLINFOW childTool = Tool(TTF_SUBCLASS | TTF_IDISHWND, m_frame, reinterpret_cast<UINT_PTR>(child), L"c");
  ASSERT_TRUE(Send(a, TTM_ADDTOOLW, 0, childTool));
  DestroyWindow(child);
  // The pointer rests where the destroyed child stood; the tip must neither show nor touch the
  // dead window.
  Rest(a, m_frame, POINT{10, 10});
  EXPECT_FALSE(IsWindowVisible(a));
  DestroyWindow(a);
}

}  // namespace
