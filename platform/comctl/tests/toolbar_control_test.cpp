/*
 * Drives a toolbar control with window messages and simulated mouse input, then checks its
 * answers, its notifications and the pixels it paints. The bars are children of the fixture's
 * frame, so what they send arrives there: commands collect in m_commands through a handler set up
 * once, while notifications go to m_onNotify, which a test replaces with its own. Some messages
 * take an item's index, which counts separators and hidden buttons too, and others take the
 * command id given to Button.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/comctl/tests/bars_fixture.h"
#include "platform/comctl/toolbar.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/ui_test.h"

namespace {

using barstest::BarsTest;
namespace t = plat::ui::test;

constexpr COLORREF kRed = RGB(220, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 220);
constexpr COLORREF kCyan = RGB(0, 255, 255);

// Two 16 x 16 pictures, red and blue squares on the cyan key, the outer two pixels empty.
HIMAGELIST Pictures() {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen DC, because a new memory DC holds a monochrome bitmap and one compatible
  // with it would lose the colours.
  HBITMAP strip = CreateCompatibleBitmap(screen, 32, 16);
  HGDIOBJ old = SelectObject(dc, strip);
  RECT all{0, 0, 32, 16};
  HBRUSH key = CreateSolidBrush(kCyan);
  FillRect(dc, &all, key);
  DeleteObject(key);
  for (int i = 0; i < 2; ++i) {
    // FillRect leaves out the right and bottom edges, so the second square covers x 18 to 29 of
    // the strip.
    RECT square{i * 16 + 2, 2, i * 16 + 14, 14};
    HBRUSH brush = CreateSolidBrush(i == 0 ? kRed : kBlue);
    FillRect(dc, &square, brush);
    DeleteObject(brush);
  }
  // The strip has to leave the DC before the image list can read it, and before the DC is deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  // The strip is cut at the list's width of 16 into index 0 (red) and index 1 (blue). The list
  // copies the pixels, so the strip can go.
  ImageList_AddMasked(list, strip, kCyan);
  DeleteObject(strip);
  return list;
}

// The text travels as a bare pointer, so it has to live until the record has been sent; the string
// literals used here do.
TBBUTTON Button(int id, int image = 0, BYTE style = BTNS_BUTTON, const wchar_t* text = nullptr,
                BYTE state = TBSTATE_ENABLED) {
  TBBUTTON b{};
  b.iBitmap = image;
  b.idCommand = id;
  b.fsState = state;
  b.fsStyle = style;
  // iString is either a pointer or the index of a string added with TB_ADDSTRING. Zero would name
  // the first such string, so no text is -1.
  b.iString = text ? reinterpret_cast<INT_PTR>(text) : -1;
  return b;
}
TBBUTTON Separator() { return Button(0, -1, BTNS_SEP); }

struct Command {
  WPARAM wParam;
  HWND from;
};

// Adds two shared pictures and a log of the commands to the frame and notification hook used from
// BarsTest.
class ToolbarControlTest : public BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    m_images = Pictures();
    On(m_frame, WM_COMMAND, [this](HWND, WPARAM wParam, LPARAM lParam) {
      m_commands.push_back(Command{wParam, reinterpret_cast<HWND>(lParam)});
      return LRESULT{0};
    });
  }
  void TearDown() override {
    // The base cleans up first, so that the pictures outlive that step; the bars only borrow them.
    BarsTest::TearDown();
    ImageList_Destroy(m_images);
  }
  // Makes a bar that keeps the rectangle it is given: CCS_NORESIZE stops it from fitting itself to
  // the parent, so client coordinates in the tests hold. The control id 77 comes back as idFrom in
  // notifications.
  HWND Bar(DWORD style = TBSTYLE_FLAT, RECT r = RECT{10, 10, 410, 60}) {
    HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_NODIVIDER | CCS_NORESIZE | style,
                               r.left, r.top, r.right - r.left, r.bottom - r.top, m_frame,
                               reinterpret_cast<HMENU>(static_cast<std::intptr_t>(77)), nullptr, nullptr);
    EXPECT_NE(bar, nullptr);
    m_windows.push_back(bar);
    // The bar has to know the record size before it reads a TBBUTTON array.
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images));
    return bar;
  }
  // The assertion returns from this helper only, so the calling test goes on after a failure here.
  static void Add(HWND bar, std::vector<TBBUTTON> buttons) {
    ASSERT_TRUE(SendMessageW(bar, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data())));
  }
  // Takes an index, not a command id. The sides start at -1, so a message that fills nothing
  // cannot pass for an item at the origin.
  static RECT ItemRect(HWND bar, int index) {
    RECT r{-1, -1, -1, -1};
    SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    return r;
  }
  static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  void ClickAt(HWND bar, POINT client) {
    t::Click(Screen(bar, client));
    plat::ui::PumpMessages();
  }
  // The notifications of one code the frame received, as records the handler copied.
  template <class T>
  void Keep(UINT code, std::vector<T>& into, LRESULT answer = 0) {
    // This replaces the frame's handler, so one code can be kept at a time. T has to be the record
    // type of that code, since the cast is not checked, and into has to outlive the handler, which
    // refers to it. Records are copied because the pointer is good only during the call.
    m_onNotify = [code, &into, answer](const NMHDR* hdr) -> LRESULT {
      if (hdr->code != code) return 0;
      into.push_back(*reinterpret_cast<const T*>(hdr));
      return answer;
    };
  }
  // UpdateWindow sends WM_PAINT at once instead of waiting for the message loop, so pixels can be
  // read right after this returns.
  static void Paint(HWND bar) {
    InvalidateRect(bar, nullptr, TRUE);
    UpdateWindow(bar);
  }

  HIMAGELIST m_images = nullptr;
  std::vector<Command> m_commands;
};

TEST_F(ToolbarControlTest, ButtonsAndSeparatorsAreLaidOutInRowsBrokenAtWraps) {
  HWND bar = Bar();
  Add(bar, {Button(1), Button(2), Separator(), Button(3)});
  std::vector<int> widths;
  for (int i = 0; i < 4; ++i) widths.push_back(ItemRect(bar, i).right - ItemRect(bar, i).left);
  EXPECT_EQ(widths, (std::vector<int>{23, 23, 8, 23}));
  EXPECT_EQ(ItemRect(bar, 0).bottom - ItemRect(bar, 0).top, 22);
  // Items follow one another without gaps: 23 + 23 + 8 = 54, and the last button's own 23 make the
  // 77 below.
  EXPECT_EQ(ItemRect(bar, 3).left, 54);
  SIZE max{};
  ASSERT_TRUE(SendMessageW(bar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&max)));
  EXPECT_EQ(max.cx, 77);
  EXPECT_EQ(max.cy, 22);
  EXPECT_EQ(SendMessageW(bar, TB_GETROWS, 0, 0), 1);

  // A bigger button size, and rows at TBSTATE_WRAP: one button a row in a vertical bar.
  HWND vertical = Bar(TBSTYLE_FLAT | CCS_VERT, RECT{10, 80, 60, 300});
  // TBSTATE_WRAP ends the row after its item, so three wrapped items make four rows and the last
  // button needs none.
  Add(vertical, {Button(1, 0, BTNS_BUTTON, nullptr, TBSTATE_ENABLED | TBSTATE_WRAP),
                 Button(2, 0, BTNS_BUTTON, nullptr, TBSTATE_ENABLED | TBSTATE_WRAP),
                 Button(0, -1, BTNS_SEP, nullptr, TBSTATE_WRAP), Button(3, 1, BTNS_BUTTON, nullptr, TBSTATE_ENABLED)});
  SendMessageW(vertical, TB_SETBUTTONSIZE, 0, MAKELONG(30, 26));
  EXPECT_EQ(SendMessageW(vertical, TB_GETROWS, 0, 0), 4);
  // In a row of its own the separator spends its 8 pixels on height, from y 52 to 60, at the full
  // button width.
  const RECT expected[] = {{0, 0, 30, 26}, {0, 26, 30, 52}, {0, 52, 30, 60}, {0, 60, 30, 86}};
  for (int i = 0; i < 4; ++i) {
    const RECT r = ItemRect(vertical, i);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
              (std::vector<LONG>{expected[i].left, expected[i].top, expected[i].right, expected[i].bottom}))
        << "item " << i;
  }
  // A hidden button takes no room and has no rectangle.
  SendMessageW(bar, TB_HIDEBUTTON, 2, TRUE);
  RECT r{};
  // TB_HIDEBUTTON took command id 2, which is index 1 here. Hidden items keep their index, so the
  // last button is still item 3, now at 54 - 23 = 31.
  EXPECT_FALSE(SendMessageW(bar, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
  EXPECT_EQ(ItemRect(bar, 3).left, 31);
}

TEST_F(ToolbarControlTest, TextGoesUnderThePictureOrBesideItInListStyleAndAloneWithoutAPicture) {
  HWND plain = Bar();
  Add(plain, {Button(1, 0, BTNS_BUTTON, L"Open"), Button(2, I_IMAGENONE, BTNS_BUTTON, L"Text only")});
  HWND list = Bar(TBSTYLE_FLAT | TBSTYLE_LIST, RECT{10, 80, 410, 130});
  Add(list, {Button(1, 0, BTNS_BUTTON | BTNS_AUTOSIZE, L"Open")});
  UpdateWindow(m_frame);
  const RECT under = ItemRect(plain, 0);
  const RECT beside = ItemRect(list, 0);
  EXPECT_GT(under.bottom - under.top, 22) << "room for a text line under the picture";
  EXPECT_GT(beside.right - beside.left, 23 + 10) << "the text widens the button";
  EXPECT_LT(beside.bottom - beside.top, under.bottom - under.top);

  // Counts text pixels, where the three channels are all under 80. The pictures do not count, as
  // red and blue each have 220 in one channel.
  auto darkIn = [](HWND bar, RECT area) {
    int dark = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) {
        const COLORREF c = t::Pixel(bar, POINT{x, y});
        dark += GetRValue(c) < 80 && GetGValue(c) < 80 && GetBValue(c) < 80;
      }
    return dark;
  };
  // Below the picture in the plain bar; right of it (from x = 3 + 16) in the list bar, and nothing under it.
  EXPECT_GT(darkIn(plain, RECT{under.left, 3 + 16 + 1, under.right, under.bottom}), 10);
  EXPECT_GT(darkIn(list, RECT{3 + 16 + 2, beside.top, beside.right, beside.bottom}), 10);
  EXPECT_EQ(darkIn(list, RECT{beside.left, beside.top, 3 + 16, beside.bottom}), 0);
  // The text-only button shows its text without a picture.
  const RECT alone = ItemRect(plain, 1);
  EXPECT_GT(darkIn(plain, alone), 10);
  // Widths are whole numbers, so this means at least as wide as the first button.
  EXPECT_GT(alone.right - alone.left, under.right - under.left - 1);

  // A list-style bar without images leaves no room for pictures, as one of bitmap size 0 x 0.
  HWND bare = Bar(TBSTYLE_FLAT | TBSTYLE_LIST, RECT{10, 140, 410, 190});
  SendMessageW(bare, TB_SETIMAGELIST, 0, 0);
  Add(bare, {Button(1, 0, BTNS_AUTOSIZE, L"File")});
  HWND sized = Bar(TBSTYLE_FLAT | TBSTYLE_LIST, RECT{10, 200, 410, 250});
  // This bar keeps the image list Bar gave it, yet a bitmap size of 0 x 0 reserves no room for
  // pictures.
  SendMessageW(sized, TB_SETBITMAPSIZE, 0, MAKELONG(0, 0));
  Add(sized, {Button(1, I_IMAGENONE, BTNS_AUTOSIZE, L"File")});
  EXPECT_EQ(ItemRect(bare, 0).right, ItemRect(sized, 0).right);
  EXPECT_LT(ItemRect(bare, 0).right, 16 + 7 + 20);
}

TEST_F(ToolbarControlTest, HitTestAnswersTheButtonOrMinusOneMinusTheNearest) {
  HWND bar = Bar();
  Add(bar, {Button(1), Button(2), Separator(), Button(3)});
  // Answers are indexes, or -1 - index for a separator or a miss. x 48 lies on the separator, item
  // 2, giving -3; x 300 is past the row and nearest to item 3, giving -4; y 40 is below item 0,
  // giving -1.
  struct Case {
    POINT pt;
    LRESULT expected;
  } cases[] = {{{5, 5}, 0}, {{30, 10}, 1}, {{48, 10}, -3}, {{60, 10}, 3}, {{300, 10}, -4}, {{10, 40}, -1}};
  for (const Case& c : cases) {
    POINT pt = c.pt;
    EXPECT_EQ(SendMessageW(bar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&pt)), c.expected) << pt.x << "," << pt.y;
  }
}

TEST_F(ToolbarControlTest, AClickSendsOneCommandAPressDraggedOutNoneAndACheckButtonToggles) {
  HWND bar = Bar();
  Add(bar, {Button(101), Button(102, 1, BTNS_CHECK), Button(103, 0, BTNS_BUTTON, nullptr, 0)});
  ClickAt(bar, Centre(ItemRect(bar, 0)));
  ASSERT_EQ(m_commands.size(), 1u);
  EXPECT_EQ(m_commands[0].wParam, MAKEWPARAM(101, 0));
  EXPECT_EQ(m_commands[0].from, bar);

  // The three buttons end at 3 x 23 = 69, so x 200 is still inside the bar but on no button.
  t::Drag(Screen(bar, Centre(ItemRect(bar, 0))), Screen(bar, POINT{200, 10}));
  plat::ui::PumpMessages();
  EXPECT_EQ(m_commands.size(), 1u) << "released outside: no command";
  EXPECT_EQ(GetCapture(), nullptr);

  ClickAt(bar, Centre(ItemRect(bar, 1)));
  EXPECT_EQ(SendMessageW(bar, TB_ISBUTTONCHECKED, 102, 0), TRUE);
  ClickAt(bar, Centre(ItemRect(bar, 1)));
  EXPECT_EQ(SendMessageW(bar, TB_ISBUTTONCHECKED, 102, 0), FALSE);
  ASSERT_EQ(m_commands.size(), 3u);
  EXPECT_EQ(LOWORD(m_commands[2].wParam), 102);

  ClickAt(bar, Centre(ItemRect(bar, 2)));
  EXPECT_EQ(m_commands.size(), 3u) << "a disabled button does nothing";
}

TEST_F(ToolbarControlTest, TheArrowPartOrAWholeDropDownSendsDropDownAndTheMainPartACommand) {
  HWND bar = Bar();
  // With this style a BTNS_DROPDOWN button gets an arrow part of 14 pixels beside the usual 23, so
  // item 1 spans x 23 to 60 and its arrow starts at 46.
  SendMessageW(bar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
  Add(bar, {Button(1), Button(2, 0, BTNS_DROPDOWN), Button(3, 1, BTNS_WHOLEDROPDOWN)});
  const RECT split = ItemRect(bar, 1);
  EXPECT_EQ(split.right - split.left, 23 + 14);
  std::vector<NMTOOLBARW> drops;
  Keep(TBN_DROPDOWN, drops);

  ClickAt(bar, POINT{split.right - 5, 10});
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].iItem, 2);
  EXPECT_EQ(drops[0].hdr.hwndFrom, bar);
  EXPECT_EQ(drops[0].hdr.idFrom, 77u);
  EXPECT_EQ((std::vector<LONG>{drops[0].rcButton.left, drops[0].rcButton.right}),
            (std::vector<LONG>{split.left, split.right}));
  EXPECT_TRUE(m_commands.empty());

  ClickAt(bar, POINT{split.left + 5, 10});
  EXPECT_EQ(drops.size(), 1u);
  ASSERT_EQ(m_commands.size(), 1u);
  EXPECT_EQ(LOWORD(m_commands[0].wParam), 2);

  ClickAt(bar, POINT{ItemRect(bar, 2).left + 4, 10});
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[1].iItem, 3);
  EXPECT_EQ(m_commands.size(), 1u);

  // The keyboard: VK_DOWN on a hot drop-down drops it; on a plain button nothing.
  SendMessageW(bar, TB_SETHOTITEM, 1, 0);
  SendMessageW(bar, WM_KEYDOWN, VK_DOWN, 0);
  ASSERT_EQ(drops.size(), 3u);
  // The hot item was set by index 1, and the notification names it by command id 2.
  EXPECT_EQ(drops[2].iItem, 2);
  SendMessageW(bar, TB_SETHOTITEM, 0, 0);
  SendMessageW(bar, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(drops.size(), 3u);
}

TEST_F(ToolbarControlTest, HotTrackingAsksTheParentWhichMayRefuse) {
  HWND bar = Bar();
  Add(bar, {Button(11), Button(12), Button(13, 0, BTNS_BUTTON, nullptr, 0)});
  std::vector<NMTBHOTITEM> changes;
  // The handler refers to this variable, so the test can change the reply later without installing
  // another handler.
  LRESULT answer = 0;
  m_onNotify = [&](const NMHDR* hdr) -> LRESULT {
    if (hdr->code != TBN_HOTITEMCHANGE) return 0;
    changes.push_back(*reinterpret_cast<const NMTBHOTITEM*>(hdr));
    return answer;
  };
  t::MoveMouse(Screen(bar, Centre(ItemRect(bar, 0))));
  t::MoveMouse(Screen(bar, Centre(ItemRect(bar, 1))));
  t::MoveMouse(Screen(bar, Centre(ItemRect(bar, 2))));  // disabled: never hot
  t::MoveMouse(Screen(m_frame, POINT{300, 200}));
  plat::ui::PumpMessages();
  // Four moves give three records: going from the second button over the disabled one to the frame
  // is reported once, as leaving.
  ASSERT_EQ(changes.size(), 3u);
  struct Expect {
    int idOld, idNew;
    DWORD flags;
  } expected[] = {{0, 11, HICF_MOUSE | HICF_ENTERING}, {11, 12, HICF_MOUSE}, {12, 0, HICF_MOUSE | HICF_LEAVING}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(changes[i].idOld, expected[i].idOld) << i;
    EXPECT_EQ(changes[i].idNew, expected[i].idNew) << i;
    EXPECT_EQ(changes[i].dwFlags, expected[i].flags) << i;
  }
  EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), -1);

  t::MoveMouse(Screen(bar, Centre(ItemRect(bar, 0))));
  EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), 0);
  // From here the parent refuses: the pointer goes over item 1 while item 0 stays hot, until the
  // answer is 0 again.
  answer = 1;
  t::MoveMouse(Screen(bar, Centre(ItemRect(bar, 1))));
  EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), 0) << "a refusing answer keeps the old item";
  // TB_SETHOTITEM asks too (HICF_OTHER) and answers the previous index.
  answer = 0;
  EXPECT_EQ(SendMessageW(bar, TB_SETHOTITEM, 1, 0), 0);
  EXPECT_EQ(changes.back().dwFlags, HICF_OTHER);
  EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), 1);
  // The arrow keys move it past disabled buttons and around the end.
  SendMessageW(bar, WM_KEYDOWN, VK_RIGHT, 0);
  // Right from item 1 skips the disabled item 2 and wraps to 0; left from 0 goes round the same
  // way back to 1.
  EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), 0);
  EXPECT_EQ(changes.back().dwFlags, HICF_ARROWKEYS);
  SendMessageW(bar, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), 1);
  // With anchor highlighting the hot item stays when the pointer leaves.
  SendMessageW(bar, TB_SETANCHORHIGHLIGHT, TRUE, 0);
  t::MoveMouse(Screen(m_frame, POINT{300, 200}));
  plat::ui::PumpMessages();
  EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), 1);
}

TEST_F(ToolbarControlTest, MnemonicsMapToTheirButtonsAndHidePrefixRemovesTheUnderline) {
  HWND bar = Bar(TBSTYLE_FLAT | TBSTYLE_LIST);
  SendMessageW(bar, TB_SETBITMAPSIZE, 0, MAKELONG(0, 0));
  Add(bar, {Button(21, I_IMAGENONE, BTNS_AUTOSIZE, L"&File"), Button(22, I_IMAGENONE, BTNS_AUTOSIZE, L"Save && &Quit"),
            Button(23, I_IMAGENONE, BTNS_AUTOSIZE, L"Plain")});
  // Only the letter after a single & counts, in either case. In "Save && &Quit" the doubled && is
  // a literal ampersand, so Q is found and S is not; "Plain" has no mnemonic at all.
  struct Case {
    wchar_t ch;
    BOOL found;
    UINT id;
  } cases[] = {{L'f', TRUE, 21}, {L'F', TRUE, 21}, {L'q', TRUE, 22}, {L's', FALSE, 0}, {L'p', FALSE, 0}};
  for (const Case& c : cases) {
    UINT id = 0;
    EXPECT_EQ(SendMessageW(bar, TB_MAPACCELERATORW, c.ch, reinterpret_cast<LPARAM>(&id)), c.found) << char(c.ch);
    EXPECT_EQ(id, c.id) << char(c.ch);
  }

  // "&File" with DT_HIDEPREFIX draws like "File"; without it, it does not (the underline).
  HWND same = Bar(TBSTYLE_FLAT | TBSTYLE_LIST, RECT{10, 80, 410, 130});
  SendMessageW(same, TB_SETBITMAPSIZE, 0, MAKELONG(0, 0));
  Add(same, {Button(21, I_IMAGENONE, BTNS_AUTOSIZE, L"File")});
  auto picture = [](HWND h, RECT r) {
    std::vector<COLORREF> pixels;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) pixels.push_back(t::Pixel(h, POINT{x, y}));
    return pixels;
  };
  Paint(bar);
  Paint(same);
  const RECT r = ItemRect(same, 0);
  // The & must not add to the width, or one rectangle could not serve to compare both bars.
  ASSERT_EQ(ItemRect(bar, 0).right, r.right);
  EXPECT_NE(picture(bar, r), picture(same, r));
  // wParam is the mask of flags to change and lParam their new values; the answer is the flags
  // from before, none so far.
  EXPECT_EQ(SendMessageW(bar, TB_SETDRAWTEXTFLAGS, DT_HIDEPREFIX, DT_HIDEPREFIX), 0);
  Paint(bar);
  EXPECT_EQ(picture(bar, r), picture(same, r));
}

TEST_F(ToolbarControlTest, CustomDrawAsksPerButtonAndSkipDefaultLeavesTheParentsPixels) {
  HWND bar = Bar();
  Add(bar, {Button(31), Separator(), Button(32, 1, BTNS_CHECK, nullptr, TBSTATE_ENABLED | TBSTATE_CHECKED),
            Button(33, 0, BTNS_BUTTON, nullptr, 0)});
  SendMessageW(bar, TB_SETHOTITEM, 0, 0);
  struct Stage {
    DWORD stage;
    DWORD_PTR id;
    UINT state;
  };
  std::vector<Stage> stages;
  HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
  m_onNotify = [&](const NMHDR* hdr) -> LRESULT {
    if (hdr->code != NM_CUSTOMDRAW) return 0;
    const auto* cd = reinterpret_cast<const NMTBCUSTOMDRAW*>(hdr);
    stages.push_back(Stage{cd->nmcd.dwDrawStage, cd->nmcd.dwItemSpec, cd->nmcd.uItemState});
    // The per-button stages come only because the whole-bar stage is answered with this flag.
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd->nmcd.dwItemSpec == 32) {
      FillRect(cd->nmcd.hdc, &cd->nmcd.rc, green);
      return CDRF_SKIPDEFAULT;
    }
    return CDRF_DODEFAULT;
  };
  Paint(bar);
  // One stage for the whole bar and one for each of the three buttons; the separator is not asked
  // about.
  ASSERT_EQ(stages.size(), 4u);
  EXPECT_EQ(stages[0].stage, CDDS_PREPAINT);
  EXPECT_EQ(stages[1].stage, CDDS_ITEMPREPAINT);
  EXPECT_EQ(stages[1].id, 31u);
  EXPECT_EQ(stages[1].state, static_cast<UINT>(CDIS_HOT));
  EXPECT_EQ(stages[2].id, 32u);
  EXPECT_EQ(stages[2].state, static_cast<UINT>(CDIS_CHECKED));
  EXPECT_EQ(stages[3].id, 33u);
  EXPECT_EQ(stages[3].state, static_cast<UINT>(CDIS_DISABLED));
  // Only the parent's green in the skipped button, its frame and picture left out; the hot one drawn.
  const RECT skipped = ItemRect(bar, 2);
  for (int y = skipped.top; y < skipped.bottom; ++y)
    for (int x = skipped.left; x < skipped.right; ++x)
      ASSERT_EQ(t::Pixel(bar, POINT{x, y}), RGB(0, 200, 0)) << x << "," << y;
  // The picture starts 3 pixels in, so its red square covers 5 to 16 and the centre, 11, lies in
  // it.
  EXPECT_EQ(t::Pixel(bar, Centre(ItemRect(bar, 0))), kRed);
  DeleteObject(green);
}

TEST_F(ToolbarControlTest, DisabledPicturesComeFromTheDisabledListElseEmbossedGrey) {
  HWND bar = Bar();
  Add(bar, {Button(41, 0), Button(42, 0, BTNS_BUTTON, nullptr, 0)});
  Paint(bar);
  const POINT normal = Centre(ItemRect(bar, 0));
  const POINT greyed = Centre(ItemRect(bar, 1));
  EXPECT_EQ(t::Pixel(bar, normal), kRed);
  const COLORREF grey = t::Pixel(bar, greyed);
  // Equal channels make it a grey, whatever the shade, so the test does not depend on the exact
  // colour.
  EXPECT_EQ(GetRValue(grey), GetGValue(grey));
  EXPECT_EQ(GetGValue(grey), GetBValue(grey));
  EXPECT_NE(grey, GetSysColor(COLOR_BTNFACE)) << "the shape is drawn";
  // Empty pixels of the picture show the face.
  const RECT r = ItemRect(bar, 1);
  // Four pixels in is pixel 1 of the picture, within its two-pixel empty edge.
  EXPECT_EQ(t::Pixel(bar, POINT{r.left + 4, r.top + 4}), GetSysColor(COLOR_BTNFACE));

  // With a disabled list its picture of the index; TB_CHANGEBITMAP shows another picture.
  HIMAGELIST disabled = Pictures();
  SendMessageW(bar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(disabled));
  // The id comes first, then the picture index. Index 1 is blue in both lists, so the disabled
  // button turns from grey to the plain blue of its own list.
  SendMessageW(bar, TB_CHANGEBITMAP, 42, 1);
  SendMessageW(bar, TB_CHANGEBITMAP, 41, 1);
  EXPECT_EQ(SendMessageW(bar, TB_GETBITMAP, 41, 0), 1);
  Paint(bar);
  EXPECT_EQ(t::Pixel(bar, greyed), kBlue);
  EXPECT_EQ(t::Pixel(bar, normal), kBlue);
  SendMessageW(bar, TB_ENABLEBUTTON, 42, TRUE);
  EXPECT_EQ(SendMessageW(bar, TB_ISBUTTONENABLED, 42, 0), TRUE);
  EXPECT_EQ(SendMessageW(bar, TB_ENABLEBUTTON, 999, TRUE), FALSE);
  DestroyWindow(bar);
  ImageList_Destroy(disabled);
}

TEST_F(ToolbarControlTest, ATransparentBarShowsTheParentsBackgroundAtItsPlace) {
  // The parent erases its left half red and its right half blue.
  On(m_frame, WM_ERASEBKGND, [](HWND hwnd, WPARAM wParam, LPARAM) {
    RECT client{};
    GetClientRect(hwnd, &client);
    // The split at parent x 150 is x 50 in a bar placed at 100. Background drawn without that
    // shift would be red at both x 40 and x 60.
    RECT left{0, 0, 150, client.bottom}, right{150, 0, client.right, client.bottom};
    HBRUSH red = CreateSolidBrush(kRed), blue = CreateSolidBrush(kBlue);
    FillRect(reinterpret_cast<HDC>(wParam), &left, red);
    FillRect(reinterpret_cast<HDC>(wParam), &right, blue);
    DeleteObject(red);
    DeleteObject(blue);
    return LRESULT{1};
  });
  HWND bar = Bar(TBSTYLE_FLAT | TBSTYLE_TRANSPARENT, RECT{100, 10, 400, 60});
  Add(bar, {Button(1, I_IMAGENONE)});
  HWND opaque = Bar(TBSTYLE_FLAT, RECT{100, 80, 400, 130});
  Paint(bar);
  Paint(opaque);
  EXPECT_EQ(t::Pixel(bar, POINT{40, 40}), kRed);   // parent x 140
  EXPECT_EQ(t::Pixel(bar, POINT{60, 40}), kBlue);  // parent x 160
  EXPECT_EQ(t::Pixel(opaque, POINT{40, 40}), GetSysColor(COLOR_BTNFACE));
}

TEST_F(ToolbarControlTest, StructuresOfAnotherSizeAndBadIndexesAreRefused) {
  HWND bar = Bar();
  Add(bar, {Button(1)});
  TBBUTTON b = Button(2);
  // While the declared size is wrong the bar must neither read b nor fill out; the count below
  // shows that nothing was added.
  SendMessageW(bar, TB_BUTTONSTRUCTSIZE, 20, 0);
  EXPECT_FALSE(SendMessageW(bar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&b)));
  EXPECT_FALSE(SendMessageW(bar, TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&b)));
  TBBUTTON out{};
  EXPECT_FALSE(SendMessageW(bar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&out)));
  SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 1);

  EXPECT_FALSE(SendMessageW(bar, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&out)));
  EXPECT_FALSE(SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&out)));
  EXPECT_FALSE(SendMessageW(bar, TB_DELETEBUTTON, 5, 0));
  EXPECT_FALSE(SendMessageW(bar, TB_ADDBUTTONSW, 3, 0)) << "no array";
  // Zero buttons need no array, so null is accepted here, unlike for the three above.
  EXPECT_TRUE(SendMessageW(bar, TB_ADDBUTTONSW, 0, 0));
  EXPECT_EQ(SendMessageW(bar, TB_COMMANDTOINDEX, 77, 0), -1);

  TBBUTTONINFOW info{};
  // A wrong size is refused with -1 when reading, because a successful read answers the button's
  // index, which can be 0; writing answers FALSE.
  info.cbSize = sizeof info - 8;
  info.dwMask = TBIF_IMAGE;
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 1, reinterpret_cast<LPARAM>(&info)), -1);
  EXPECT_FALSE(SendMessageW(bar, TB_SETBUTTONINFOW, 1, reinterpret_cast<LPARAM>(&info)));
  info.cbSize = sizeof info;
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 1, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 9, reinterpret_cast<LPARAM>(&info)), -1);
  // With TBIF_BYINDEX the wParam is an index instead of a command id, and 3 is past the single
  // button.
  info.dwMask = TBIF_BYINDEX | TBIF_COMMAND;
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 3, reinterpret_cast<LPARAM>(&info)), -1);

  // A null text is no text; texts round-trip through the info, cut to the buffer.
  info = TBBUTTONINFOW{};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_TEXT;
  info.pszText = nullptr;
  EXPECT_TRUE(SendMessageW(bar, TB_SETBUTTONINFOW, 1, reinterpret_cast<LPARAM>(&info)));
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONTEXTW, 1, 0), 0);
  wchar_t text[] = L"Record";
  info.pszText = text;
  EXPECT_TRUE(SendMessageW(bar, TB_SETBUTTONINFOW, 1, reinterpret_cast<LPARAM>(&info)));
  wchar_t cut[4] = {};
  info.pszText = cut;
  // The count includes the terminator, which leaves room for three letters of "Record".
  info.cchText = 4;
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 1, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(std::wstring(cut), L"Rec");
  wchar_t whole[16] = {};
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONTEXTW, 1, reinterpret_cast<LPARAM>(whole)), 6);
  EXPECT_EQ(std::wstring(whole), L"Record");
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONTEXTW, 42, 0), -1);

  // Strings added once serve buttons by index.
  EXPECT_EQ(SendMessageW(bar, TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(L"One\0Two\0")), 0);
  // A list of strings ends with an empty one, for which the literal's own terminator serves. The
  // first call added indexes 0 and 1, so this one starts at 2.
  EXPECT_EQ(SendMessageW(bar, TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(L"Three\0")), 2);
  EXPECT_EQ(SendMessageW(bar, TB_ADDSTRINGW, 0, 0), -1);
  TBBUTTON indexed = Button(5);
  indexed.iString = 1;
  ASSERT_TRUE(SendMessageW(bar, TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&indexed)));
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONTEXTW, 5, reinterpret_cast<LPARAM>(whole)), 3);
  EXPECT_EQ(std::wstring(whole), L"Two");
  ASSERT_TRUE(SendMessageW(bar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&out)));
  EXPECT_EQ(out.iString, 1);
  EXPECT_EQ(out.idCommand, 5);
}

// Large counts must not overflow the layout: the last button starts at 9999 x 23 = 229977, which
// does not fit in 16 bits.
TEST_F(ToolbarControlTest, TenThousandButtonsInOneCallAndRemovedOneByOne) {
  HWND bar = Bar();
  std::vector<TBBUTTON> many;
  for (int i = 0; i < 10000; ++i) many.push_back(Button(1000 + i, i % 2));
  Add(bar, many);
  EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 10000);
  EXPECT_EQ(ItemRect(bar, 9999).left, 9999 * 23);
  EXPECT_EQ(SendMessageW(bar, TB_COMMANDTOINDEX, 10999, 0), 9999);
  // Deleting index 0 moves the remaining items down by one on each pass, so the new first button
  // must again start at x 0.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(SendMessageW(bar, TB_DELETEBUTTON, 0, 0));
  EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 9900);
  EXPECT_EQ(ItemRect(bar, 0).left, 0);
}

TEST_F(ToolbarControlTest, TheTipHasAToolPerButtonAndItsTextRequestsReachTheParent) {
  HWND bar = Bar(TBSTYLE_FLAT | TBSTYLE_TOOLTIPS);
  HWND tip = reinterpret_cast<HWND>(SendMessageW(bar, TB_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  m_windows.push_back(tip);
  EXPECT_EQ(GetWindowLongPtrW(tip, GWLP_USERDATA), 0) << "left to the owner";
  Add(bar, {Button(51), Separator(), Button(52), Button(53)});
  // The separator gets no tool, so four items make three.
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 3);
  SendMessageW(bar, TB_DELETEBUTTON, 3, 0);
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);

  std::vector<UINT_PTR> asked;
  // Static, as the tip gets the bare pointer and may read it after the handler has returned.
  static wchar_t answer[] = L"Save the file (Ctrl+S)";
  m_onNotify = [&](const NMHDR* hdr) -> LRESULT {
    if (hdr->code != TTN_GETDISPINFOW) return 0;
    EXPECT_EQ(hdr->hwndFrom, tip);
    asked.push_back(hdr->idFrom);
    // The reply goes back inside the record itself, so the const of the hook's parameter has to be
    // cast away.
    const_cast<NMTTDISPINFOW*>(reinterpret_cast<const NMTTDISPINFOW*>(hdr))->lpszText = answer;
    return 0;
  };
  t::MoveMouse(Screen(bar, Centre(ItemRect(bar, 2))));
  Wait(static_cast<std::uint64_t>(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0)));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), 52u);
  EXPECT_TRUE(IsWindowVisible(tip));
  DestroyWindow(bar);
  EXPECT_FALSE(IsWindow(tip)) << "the bar's own tip goes with it";
}

TEST_F(ToolbarControlTest, AutoSizeFitsTheButtonsAndImageListsAreOwnedOnlyWhenMade) {
  // Not made with Bar, because CCS_NORESIZE would keep TB_AUTOSIZE from changing the 10 x 10
  // window.
  HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NODIVIDER, 0, 0, 10,
                             10, m_frame, nullptr, nullptr, nullptr);
  m_windows.push_back(bar);
  SendMessageW(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images));
  Add(bar, {Button(1), Button(2)});
  SendMessageW(bar, TB_AUTOSIZE, 0, 0);
  RECT r = wmtest::ClientRect(bar);
  EXPECT_EQ(r.right, 500) << "the parent's width";
  EXPECT_EQ(r.bottom, 22);
  // Without parent alignment the width comes from the buttons: 2 x 23 = 46.
  SetWindowLongW(bar, GWL_STYLE, GetWindowLongW(bar, GWL_STYLE) | CCS_NOPARENTALIGN);
  SendMessageW(bar, TB_AUTOSIZE, 0, 0);
  EXPECT_EQ(wmtest::ClientRect(bar).right, 46);

  // A list the bar made goes back to whoever replaces it.
  const std::size_t lists = plat::gdi::ImageListLiveCount();
  HWND other = Bar();
  // Drops the shared list, so that loading has to make one of the bar's own.
  SendMessageW(other, TB_SETIMAGELIST, 0, 0);
  EXPECT_EQ(SendMessageW(other, TB_LOADIMAGES, IDB_STD_SMALL_COLOR, reinterpret_cast<LPARAM>(HINST_COMMCTRL)), 0);
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists + 1);
  // Replacing the list hands the old one to the caller, who must destroy it; destroying the bar
  // then leaves it alone.
  auto made = reinterpret_cast<HIMAGELIST>(SendMessageW(other, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images)));
  ASSERT_NE(made, nullptr);
  DestroyWindow(other);
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists + 1) << "the caller has it now";
  ImageList_Destroy(made);
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
}

}  // namespace
