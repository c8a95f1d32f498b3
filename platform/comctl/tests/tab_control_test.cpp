// The tab control over real windows: its fixed metrics, its items and selection, what a user's click or
// arrow key tells the parent (and the parent's veto), hot tracking, and that it paints around its child
// windows without touching them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/tab_control.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// What the parent saw: each notification with the selection at the time it came.
struct Seen {
  // The notification code, such as TCN_SELCHANGING.
  UINT code;
  // Tells a notification sent before the change from one sent after it: the old index with
  // TCN_SELCHANGING, the new one with TCN_SELCHANGE.
  LRESULT selection;
};
// Global because a window procedure has no fixture to reach; SetUp empties it, and the tests clear
// it between steps.
std::vector<Seen> g_seen;
LRESULT g_answer = 0;  // the parent's answer to TCN_SELCHANGING

// Records every WM_NOTIFY without a filter, so the exact counts in the tests also fail on a
// notification too many. The selection is asked for while the control is still sending, which
// catches it at that very moment. A nonzero g_answer to TCN_SELCHANGING forbids the change.
LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    g_seen.push_back({header->code, SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)});
    return header->code == TCN_SELCHANGING ? g_answer : 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr COLORREF kChildColor = RGB(10, 160, 90);

// Fills the child with one colour the tests look for, so any spot the tab control painted over
// would show. Returning 1 says the background is done, which keeps the default erase away.
LRESULT ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) {
    RECT r{};
    GetClientRect(hwnd, &r);
    HBRUSH brush = CreateSolidBrush(kChildColor);
    FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
    DeleteObject(brush);
    return 1;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Lets a failed pixel check print readable digits. A COLORREF holds blue in its high byte, so
// RGB(10, 160, 90) reads 5AA00A, not 0AA05A.
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

// Measures the font apart from the control, so the expected row height does not come from the code
// under test. The old font goes back in before the DC is deleted, which leaves the caller's font
// free.
int TextHeight(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm.tmHeight;
}

// Gives each test a new parent of 320 x 220 with a tab control of 300 x 200 at its origin; the
// fixed pixel positions in the tests rest on these sizes.
class TabControlTest : public ::testing::Test {
 protected:
  // Runs once for the suite, since window classes last beyond a single test. One structure serves
  // both classes; only the procedure and the name change.
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"TabTestParent";
    RegisterClassExW(&wc);
    wc.lpfnWndProc = ChildProc;
    wc.lpszClassName = L"TabTestChild";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    g_seen.clear();
    g_answer = 0;
    // The number of image lists alive before the test, for TearDown to compare with.
    lists_ = plat::gdi::ImageListLiveCount();
    parent_ = CreateWindowExW(0, L"TabTestParent", L"", WS_POPUP | WS_VISIBLE, 20, 20, 320, 220, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    // TCS_HOTTRACK is needed by the hot tracking test, and WS_CLIPCHILDREN keeps the control's
    // painting off its child windows.
    tabs_ = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | TCS_HOTTRACK, 0, 0,
                            300, 200, parent_, nullptr, nullptr, nullptr);
    ASSERT_NE(tabs_, nullptr);
  }
  void TearDown() override {
    // Takes the tab control along as its child, and also works when a test has destroyed that
    // already.
    DestroyWindow(parent_);
    t::Pump();
    // Holds only if the control freed every list it made and the test destroyed its own.
    EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists_);
  }
  // Answers the index the item got, or -1 if it was refused. The text is copied because pszText
  // points to writable characters.
  int Insert(int at, const wchar_t* text, int image = -1, LPARAM param = 0) {
    std::wstring copy = text;
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM;
    item.pszText = copy.data();
    item.iImage = image;
    item.lParam = param;
    return static_cast<int>(SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item)));
  }
  // In the control's client coordinates. An index with no tab fails the expectation and leaves the
  // rectangle empty.
  RECT TabRect(int i) {
    RECT r{};
    EXPECT_TRUE(SendMessageW(tabs_, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
    return r;
  }
  // Clicks and pointer moves take screen points, so the middle of the tab is converted from client
  // coordinates.
  POINT ScreenCentre(int i) {
    const RECT r = TabRect(i);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tabs_, &p);
    return p;
  }
  LRESULT Selection() { return SendMessageW(tabs_, TCM_GETCURSEL, 0, 0); }
  std::size_t lists_ = 0;
  HWND parent_ = nullptr;
  HWND tabs_ = nullptr;
};

TEST_F(TabControlTest, AdjustingGrowsAndShrinksByTheRowAndTheFrame) {
  const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageW(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const int text = TextHeight(font);
  struct Case {
    int image;  // the image list's picture height, 0 for none
    int row;
  };
  // The row is the taller of text and picture plus 6: a picture of 8 leaves the text in charge,
  // one of 40 gives 46. With 46 the top goes from 20 to 20 + 46 + 2 = 68, while the other sides
  // move in by the 2-pixel frame alone.
  for (const Case& c : {Case{0, text + 6}, Case{8, text + 6}, Case{40, 46}}) {
    SCOPED_TRACE("images " + std::to_string(c.image));
    HIMAGELIST list = c.image ? ImageList_Create(c.image, c.image, ILC_COLOR32, 0, 1) : nullptr;
    SendMessageW(tabs_, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
    RECT r{10, 20, 210, 170};
    SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.left, 12);
    EXPECT_EQ(r.top, 20 + c.row + 2);
    EXPECT_EQ(r.right, 208);
    EXPECT_EQ(r.bottom, 168);
    // TRUE goes the other way, from display area to window, and must give back exactly the
    // rectangle the case began with.
    SendMessageW(tabs_, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 210);
    EXPECT_EQ(r.bottom, 170);
    // Detached before it is destroyed, so the control is not left with a dead handle when the next
    // case begins.
    SendMessageW(tabs_, TCM_SETIMAGELIST, 0, 0);
    if (list) ImageList_Destroy(list);
  }
  EXPECT_EQ(SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, 0), 0);  // no rectangle: nothing to do
}

TEST_F(TabControlTest, ItemsKeepTheirSelectionAsOthersComeAndGo) {
  EXPECT_EQ(Selection(), -1);
  EXPECT_EQ(Insert(0, L"one", -1, 11), 0);
  EXPECT_EQ(Selection(), 0);  // the first item is selected
  EXPECT_EQ(Insert(7, L"three", 2, 33), 1);  // past the end: appended
  EXPECT_EQ(Insert(0, L"zero", -1, 0), 0);
  EXPECT_EQ(Selection(), 1);  // "one" is still selected
  // A negative index is refused, unlike one past the end, which appends.
  EXPECT_EQ(Insert(-1, L"bad"), -1);
  EXPECT_EQ(SendMessageW(tabs_, TCM_INSERTITEMW, 0, 0), -1);
  EXPECT_EQ(SendMessageW(tabs_, TCM_GETITEMCOUNT, 0, 0), 3);

  wchar_t text[8] = {};
  TCITEMW item{};
  // The mask names the fields to fill in; the rest of the structure is left out of the request.
  item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM;
  item.pszText = text;
  item.cchTextMax = 4;  // "three" cut to fit, terminated
  ASSERT_TRUE(SendMessageW(tabs_, TCM_GETITEMW, 2, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::wstring(text), L"thr");
  EXPECT_EQ(item.iImage, 2);
  EXPECT_EQ(item.lParam, 33);
  EXPECT_FALSE(SendMessageW(tabs_, TCM_GETITEMW, 3, reinterpret_cast<LPARAM>(&item)));

  EXPECT_EQ(SendMessageW(tabs_, TCM_SETCURSEL, 2, 0), 1);  // the previous selection
  EXPECT_EQ(SendMessageW(tabs_, TCM_SETCURSEL, 3, 0), -1);  // outside: nothing changes
  // -1 does not clear the selection here: it is refused like any index outside, and tab 2 stays
  // selected.
  EXPECT_EQ(SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(-1), 0), -1);
  EXPECT_EQ(Selection(), 2);
  EXPECT_TRUE(SendMessageW(tabs_, TCM_DELETEITEM, 0, 0));
  EXPECT_EQ(Selection(), 1);  // it moved down with its item
  // The selected tab itself is deleted, and no neighbour is chosen in its place.
  EXPECT_TRUE(SendMessageW(tabs_, TCM_DELETEITEM, 1, 0));
  EXPECT_EQ(Selection(), -1);  // the selected item went
  EXPECT_FALSE(SendMessageW(tabs_, TCM_DELETEITEM, 5, 0));
  EXPECT_EQ(SendMessageW(tabs_, TCM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_TRUE(g_seen.empty()) << "nothing done by messages notifies";
}

TEST_F(TabControlTest, TabsStandInOneRowFromTheLeftTheSelectedOneHigher) {
  Insert(0, L"First");
  Insert(1, L"Second page");
  Insert(2, L"Third");
  const RECT a = TabRect(0), b = TabRect(1), c = TabRect(2);
  // The row starts 2 pixels in, which leaves the first tab room to spread when it is selected.
  EXPECT_EQ(a.left, 2);
  EXPECT_EQ(a.right, b.left);
  EXPECT_EQ(b.right, c.left);
  EXPECT_GT(b.right - b.left, a.right - a.left);  // sized by their texts
  EXPECT_EQ(a.top, b.top);
  t::Pump();
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // The selected tab's top line 2 px above the others'.
  const int mid0 = (a.left + a.right) / 2, mid1 = (b.left + b.right) / 2;
  // The item rectangle does not count the raise, so the selected tab's line is found 2 pixels
  // above its top.
  EXPECT_EQ(Hex(t::Pixel(tabs_, {mid0, a.top - 2})), Hex(light));
  EXPECT_EQ(Hex(t::Pixel(tabs_, {mid1, b.top})), Hex(light));
  EXPECT_EQ(Hex(t::Pixel(tabs_, {mid1, b.top - 2})), Hex(face));
  // The frame's top line runs under the others and is open under the selected one.
  RECT display{0, 0, 300, 200};
  SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  // The display area begins 2 pixels inside the frame, so going back by 2 lands on the frame's
  // outer line.
  const int frameTop = display.top - 2;
  EXPECT_EQ(Hex(t::Pixel(tabs_, {mid1, frameTop})), Hex(GetSysColor(COLOR_3DLIGHT)));
  EXPECT_EQ(Hex(t::Pixel(tabs_, {mid0, frameTop})), Hex(face));
  // The frame's right and bottom: the dark shadow outside.
  EXPECT_EQ(Hex(t::Pixel(tabs_, {299, 150})), Hex(GetSysColor(COLOR_3DDKSHADOW)));
  EXPECT_EQ(Hex(t::Pixel(tabs_, {150, 199})), Hex(GetSysColor(COLOR_3DDKSHADOW)));
  EXPECT_EQ(Hex(t::Pixel(tabs_, {0, 150})), Hex(GetSysColor(COLOR_3DLIGHT)));
}

TEST_F(TabControlTest, AUserChoiceAsksTheParentThenTellsIt) {
  for (int i = 0; i < 3; ++i) Insert(i, (L"Tab " + std::to_wstring(i)).c_str());
  t::Click(ScreenCentre(0));  // the selected one: nothing
  EXPECT_TRUE(g_seen.empty());
  // A click takes the focus even when it changes no selection; the key presses below depend on it.
  EXPECT_EQ(GetFocus(), tabs_);

  t::Click(ScreenCentre(2));
  // One choice gives two notifications: the question while tab 0 is still selected, then the news
  // once tab 2 is.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].code, TCN_SELCHANGING);
  EXPECT_EQ(g_seen[0].selection, 0);
  EXPECT_EQ(g_seen[1].code, TCN_SELCHANGE);
  EXPECT_EQ(g_seen[1].selection, 2);

  g_seen.clear();
  t::Key(VK_LEFT);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].selection, 1);
  g_seen.clear();
  t::Key(VK_RIGHT);
  t::Key(VK_RIGHT);  // past the last: nothing
  // Both come from the first press, which went from 1 to 2; the second had nowhere to go and did
  // not even ask.
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(Selection(), 2);

  g_seen.clear();
  g_answer = 1;  // the parent keeps the tab
  t::Click(ScreenCentre(0));
  t::Key(VK_LEFT);
  // A click and a key were each asked about and refused, so there are two questions and no
  // TCN_SELCHANGE.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].code, TCN_SELCHANGING);
  EXPECT_EQ(g_seen[1].code, TCN_SELCHANGING);
  EXPECT_EQ(Selection(), 2);

  g_seen.clear();
  // A selection set by message neither asks nor tells, whatever the parent would answer.
  SendMessageW(tabs_, TCM_SETCURSEL, 0, 0);
  EXPECT_TRUE(g_seen.empty());

  // A second press soon after on the same spot comes as a double click; it still chooses its tab.
  g_answer = 0;
  t::Click(ScreenCentre(1));
  // Puts the selection back to 0, so the second click on tab 1 is a change again; the clock is
  // left alone so that the two presses can still pair.
  SendMessageW(tabs_, TCM_SETCURSEL, 0, 0);
  g_seen.clear();
  t::Click(ScreenCentre(1));
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(Selection(), 1);
}

TEST_F(TabControlTest, HotTrackingColoursTheTextUnderThePointer) {
  Insert(0, L"MMMM");
  Insert(1, L"WWWW");
  t::Pump();
  const COLORREF hot = GetSysColor(COLOR_HOTLIGHT);
  // Looks only inside the tab's own rectangle and for the exact colour, so each tab can be judged
  // by itself.
  auto hotPixels = [&](int i) {
    const RECT r = TabRect(i);
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += t::Pixel(tabs_, {x, y}) == hot;
    return n;
  };
  EXPECT_EQ(hotPixels(1), 0);
  t::MoveMouse(ScreenCentre(1));
  t::Pump();
  EXPECT_GT(hotPixels(1), 0);
  EXPECT_EQ(hotPixels(0), 0);
  // Below the row of tabs but still inside the control, so the colour has to go when the pointer
  // leaves the tab, not just the window.
  POINT away{5, 150};
  ClientToScreen(tabs_, &away);
  t::MoveMouse(away);
  t::Pump();
  EXPECT_EQ(hotPixels(1), 0);
}

TEST_F(TabControlTest, ItPaintsAroundItsChildWindowAndLeavesItsImageListAlone) {
  Insert(0, L"Page");
  RECT display{0, 0, 300, 200};
  SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  // The child fills the display area exactly, so one pixel of frame or background drawn too far
  // would land on it.
  HWND child = CreateWindowExW(0, L"TabTestChild", L"", WS_CHILD | WS_VISIBLE, display.left, display.top,
                               display.right - display.left, display.bottom - display.top, tabs_, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(child, nullptr);
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 1);
  SendMessageW(tabs_, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
  // A size message and a full repaint are the moments when the control might move or cover the
  // child.
  SendMessageW(tabs_, WM_SIZE, 0, MAKELPARAM(300, 200));
  InvalidateRect(tabs_, nullptr, TRUE);
  t::Pump();
  RECT placed{};
  GetWindowRect(child, &placed);
  // With a count of 2 the rectangle is taken as two points, its corners, both brought from screen
  // to client coordinates.
  MapWindowPoints(nullptr, tabs_, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, display.left);  // not moved
  EXPECT_EQ(placed.top, display.top);
  // Two opposite corners and the middle; right and bottom are exclusive, hence the - 1.
  for (POINT p : {POINT{display.left, display.top}, POINT{display.right - 1, display.bottom - 1},
                  POINT{(display.left + display.right) / 2, (display.top + display.bottom) / 2}})
    EXPECT_EQ(Hex(t::Pixel(tabs_, p)), Hex(kChildColor)) << p.x << "," << p.y;
  // The pixel column just outside the child must hold the frame's inner line, which shows that the
  // control did paint up to its edge.
  EXPECT_EQ(Hex(t::Pixel(tabs_, {display.left - 1, display.top + 5})), Hex(GetSysColor(COLOR_BTNHIGHLIGHT)));
  DestroyWindow(tabs_);
  EXPECT_EQ(ImageList_GetImageCount(list), 0) << "the list outlives the control";
  // Succeeds only on a living handle, and brings the number of lists back to what TearDown
  // expects.
  EXPECT_TRUE(ImageList_Destroy(list));
}

}  // namespace
