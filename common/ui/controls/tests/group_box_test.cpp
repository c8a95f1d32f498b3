// The group boxes: their margins in measuring and placing, the frame and the separator lines read back from
// the screen, a style change on a live box, printing with the children, the layout depth, and the checked
// box's caption check box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/group_box.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
using controlstest::Leaf;
using controlstest::PlacedRect;

// Turns a colour into text so that a failed comparison prints readable digits. A COLORREF keeps
// red in its lowest byte, so the digits run blue, green, red: RGB(255, 0, 0) gives 0000FF.
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

// Text metrics belong to the font selected into a device context, so the font is selected into the
// screen's for the call. The old one goes back before the release, which leaves the caller free to
// delete its font.
TEXTMETRICW Metrics(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return tm;
}

class GroupBoxTest : public controlstest::TopLevelTest {
 protected:
  // The panel has no window yet. Tests fill the box first and let Show create everything together.
  void SetUp() override {
    TopLevelTest::SetUp();
    m_panel = new CVrnPanel();
  }
  void TearDown() override {
    m_panel->Delete();
    TopLevelTest::TearDown();
  }
  // Creates the panel and places the box at r.
  void Show(CVrnGroupBox* box, RECT r) {
    // The box joins the panel before Create, so its window is made along with the panel's and
    // GetHwnd is valid once Show returns.
    m_panel->AddChild(box);
    ASSERT_NE(m_panel->Create(m_top), nullptr);
    MoveWindow(m_panel->GetHwnd(), 0, 0, 300, 300, TRUE);
    box->SetItemRect(r, 0);
    t::Pump();
  }
  CVrnPanel* m_panel = nullptr;
};

// Measures the same box twice, without and with its margins, and compares the difference, so the
// child's own size drops out. The frame adds 8 + 8 across and 22 + 8 down. An unknown style such
// as 7 measures like the frame.
TEST_F(GroupBoxTest, MarginsAreAddedToTheContainersMeasure) {
  struct Case {
    const char* name;
    bool checked;
    int style;
    SIZE added;
  };
  for (const Case& c : {Case{"frame", false, 0, {16, 30}}, Case{"line", false, 1, {16, 19}},
                        Case{"bold line", false, 2, {16, 19}}, Case{"outside the styles", false, 7, {16, 30}},
                        Case{"checked", true, 1, {16, 32}}}) {
    SCOPED_TRACE(c.name);
    CVrnGroupBox* box = c.checked ? new CVrnCheckedGroupBox() : new CVrnGroupBox();
    box->SetBoxStyle(c.style);
    box->AddChild(Leaf(50, 20));
    // The qualified name skips any override in the box and runs the container's measuring alone,
    // which gives the base. The plain call further down goes through the box.
    box->CVrnContainer::ResetMeasure();
    SIZE base{}, measured{};
    box->GetMeasuredSize(&base);
    box->ResetMeasure();
    box->GetMeasuredSize(&measured);
    EXPECT_EQ(measured.cx - base.cx, c.added.cx);
    EXPECT_EQ(measured.cy - base.cy, c.added.cy);
    std::int32_t v = -1;
    EXPECT_TRUE(box->GetIntProperty(15, v));
    // A style outside the known ones is kept as given: 7 reads back as 7, although it measures
    // like 0.
    EXPECT_EQ(v, c.style);
    box->Delete();
  }
}

// The box is 200 x 100. With a text height of 13, for example, the top line lies at row 6: a
// shadow row with a highlight row right below it.
TEST_F(GroupBoxTest, TheFrameStartsAtHalfTheTextHeightAndTheCaptionCoversIt) {
  auto* box = new CVrnGroupBox();
  box->SetText(L"General");
  Show(box, RECT{10, 10, 210, 110});
  const int top = Metrics(box->FontResource().GetFont()).tmHeight / 2;
  HWND h = box->GetHwnd();
  EXPECT_EQ(Hex(t::Pixel(h, {150, top})), Hex(GetSysColor(COLOR_BTNSHADOW)));
  EXPECT_EQ(Hex(t::Pixel(h, {150, top + 1})), Hex(GetSysColor(COLOR_BTNHIGHLIGHT)));
  EXPECT_EQ(Hex(t::Pixel(h, {0, 50})), Hex(GetSysColor(COLOR_BTNSHADOW)));
  // Column 198, not 199: the shadow line runs one pixel inside the last column. The bottom line at
  // row 98 of 100 follows the same pattern.
  EXPECT_EQ(Hex(t::Pixel(h, {198, 50})), Hex(GetSysColor(COLOR_BTNSHADOW))) << "the right side";
  EXPECT_EQ(Hex(t::Pixel(h, {50, 98})), Hex(GetSysColor(COLOR_BTNSHADOW))) << "the bottom";
  EXPECT_NE(Hex(t::Pixel(h, {9, top})), Hex(GetSysColor(COLOR_BTNSHADOW))) << "the caption's cell covers the line";
  RECT inner{};
  // The inner rectangle is the box less its margins: 8 on the left, 22 on top, 200 - 192 = 8 on
  // the right and 100 - 92 = 8 at the bottom.
  ASSERT_TRUE(box->GetClientRect(&inner));
  EXPECT_EQ(inner.left, 8);
  EXPECT_EQ(inner.top, 22);
  EXPECT_EQ(inner.right, 192);
  EXPECT_EQ(inner.bottom, 92);
}

// The left line's last pixel is 13 and the right line starts at 22 plus the caption's width. With
// four pixels free on each side, the caption itself runs from 18 to 18 plus its width.
TEST_F(GroupBoxTest, SeparatorLinesStopFourPixelsAroundTheCaption) {
  auto* box = new CVrnGroupBox();
  box->SetText(L"Security");
  box->SetBoxStyle(1);
  Show(box, RECT{10, 10, 210, 110});
  HWND h = box->GetHwnd();
  HFONT font = box->FontResource().GetFont();
  const int top = Metrics(font).tmHeight / 2;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE caption{};
  // Measured with the box's own font, because the expected start of the right line depends on the
  // exact width.
  GetTextExtentPoint32W(dc, L"Security", 8, &caption);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // With TRUE as the last argument the amount is in tenths of a percent, so -200 darkens the face
  // colour by 20 percent and -100 by 10.
  const COLORREF dark = ColorAdjustLuma(GetSysColor(COLOR_BTNFACE), -200, TRUE);
  const COLORREF light = ColorAdjustLuma(GetSysColor(COLOR_BTNFACE), -100, TRUE);
  EXPECT_EQ(Hex(t::Pixel(h, {13, top})), Hex(dark));
  EXPECT_EQ(Hex(t::Pixel(h, {13, top + 1})), Hex(light));
  EXPECT_NE(Hex(t::Pixel(h, {14, top})), Hex(dark));
  const int after = 22 + caption.cx;
  EXPECT_NE(Hex(t::Pixel(h, {after - 1, top})), Hex(dark));
  EXPECT_EQ(Hex(t::Pixel(h, {after, top})), Hex(dark));
  EXPECT_EQ(Hex(t::Pixel(h, {0, 50})), Hex(GetSysColor(COLOR_BTNFACE))) << "no side line";
  EXPECT_EQ(Hex(t::Pixel(h, {100, 99})), Hex(GetSysColor(COLOR_BTNFACE))) << "no bottom line";
}

// The top margin drops from 22 to 19 when the frame becomes a line, and the child must follow
// inside SetBoxStyle itself. No messages are pumped between the change and the check, so a merely
// posted layout would fail here.
TEST_F(GroupBoxTest, AStyleChangeOnALiveBoxRelaysTheChildrenAtOnceAndBoldsTheCaption) {
  auto* box = new CVrnGroupBox();
  box->SetText(L"Serial Port");
  auto* leaf = Leaf(40, 20);
  box->AddChild(leaf);
  Show(box, RECT{10, 10, 210, 110});
  EXPECT_EQ(PlacedRect(leaf->GetHwnd()).top, 22 + box->GetBorder());
  box->SetBoxStyle(2);
  EXPECT_EQ(PlacedRect(leaf->GetHwnd()).top, 19 + box->GetBorder()) << "no layout pass was run by the test";
  std::int32_t bold = 0;
  EXPECT_TRUE(box->GetIntProperty(35, bold));
  EXPECT_EQ(bold, 1);
  // Leaving style 2 must take the bold away again, not only entering it set it.
  box->SetBoxStyle(1);
  EXPECT_TRUE(box->GetIntProperty(35, bold));
  EXPECT_EQ(bold, 0);
}

// The child added last is printed first, so on the paper earlier children lie over later ones. A
// hidden child gets no print message.
TEST_F(GroupBoxTest, PrintingTakesTheVisibleChildrenBottomMostFirstAndNoFrame) {
  auto* box = new CVrnGroupBox();
  box->SetText(L"General");
  auto* first = Leaf(20, 20, 0, 0);
  auto* hidden = Leaf(20, 20, 1, 0);
  auto* last = Leaf(20, 20, 2, 0);
  hidden->SetVisible(false);
  for (CVrnWindow* w : std::initializer_list<CVrnWindow*>{first, hidden, last}) box->AddChild(w);
  Show(box, RECT{10, 10, 210, 110});
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's context on purpose: a fresh memory context holds a monochrome bitmap,
  // and a bitmap compatible with that would have no colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 100);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 200, 100};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  // Started only after Show, so that it records the messages of the print alone.
  t::MessageSpy spy;
  SendMessageW(box->GetHwnd(), WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CHILDREN | PRF_CLIENT);
  std::vector<HWND> printed;
  for (const t::Received& r : spy.All())
    if (r.message == WM_PRINT && r.hwnd != box->GetHwnd()) printed.push_back(r.hwnd);
  EXPECT_EQ(printed, (std::vector<HWND>{last->GetHwnd(), first->GetHwnd()}));
  // On the screen the frame's bottom line crosses this pixel. White here means that the fill from
  // above was left untouched.
  EXPECT_EQ(Hex(GetPixel(dc, 150, 98)), Hex(RGB(255, 255, 255))) << "the frame is not printed";
  // A bitmap must not be deleted while it is selected into a context, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// Each level adds two to the count: one in its own test against the limit and one when passing it
// on. A level that reaches 4 is deferred and restarts the count at 0 for its children, which makes
// every second box deferred here. No windows are needed for this.
TEST_F(GroupBoxTest, EveryFourthLevelLaysItselfOutByPostedRequests) {
  CVrnGroupBox top;
  auto* second = new CVrnGroupBox();
  auto* third = new CVrnGroupBox();
  auto* fourth = new CVrnGroupBox();
  top.AddChild(second);
  second->AddChild(third);
  third->AddChild(fourth);
  top.AssignLayoutRoots(4, 1);  // as a dialog's root passes it on: 2, then 3 to the children
  EXPECT_FALSE(top.GetDeferredLayout());
  EXPECT_TRUE(second->GetDeferredLayout());  // 3 + 1 reaches 4
  EXPECT_FALSE(third->GetDeferredLayout());  // 0 + 1 + 1
  EXPECT_TRUE(fourth->GetDeferredLayout());  // 3 + 1 again
}

// The text given to the box moves on to the check box, and the box itself keeps none, neither in
// the object nor in its window. Otherwise the caption would exist twice.
TEST_F(GroupBoxTest, TheCheckedBoxsCaptionIsItsCheckBox) {
  auto* box = new CVrnCheckedGroupBox();
  box->SetText(L"Enable Logging");
  auto* leaf = Leaf(40, 20);
  box->AddChild(leaf);
  Show(box, RECT{10, 10, 210, 110});
  CVrnCheckBox* check = box->GetCheckBox();
  ASSERT_NE(check->GetHwnd(), nullptr);
  EXPECT_EQ(box->GetText(), L"");
  EXPECT_EQ(check->GetText(), L"Enable Logging");
  EXPECT_EQ(GetWindowTextLengthW(box->GetHwnd()), 0);
  EXPECT_EQ(GetParent(check->GetHwnd()), box->GetHwnd());
  EXPECT_EQ(box->GetChildCount(), 1) << "the check box is no child of the container";
  // Measured afresh, so that the placed rectangle is compared with the check box's current natural
  // size.
  check->ResetMeasure();
  SIZE size{};
  check->GetMeasuredSize(&size);
  const RECT placed = PlacedRect(check->GetHwnd());
  EXPECT_EQ(placed.left, 8);
  EXPECT_EQ(placed.top, 0);
  EXPECT_EQ(placed.right - placed.left, size.cx);
  EXPECT_EQ(placed.bottom - placed.top, size.cy);
  // The frame sits lower than on the plain box: a text height of 13 gives (13 + 1) / 2 + 1 = 8,
  // where the plain box has 6.
  const int top = (Metrics(box->FontResource().GetFont()).tmHeight + 1) / 2 + 1;
  EXPECT_EQ(Hex(t::Pixel(box->GetHwnd(), {150, top})), Hex(GetSysColor(COLOR_BTNSHADOW)));
  // Checking and clearing it changes nothing inside.
  POINT onBox{4, size.cy / 2};
  ClientToScreen(check->GetHwnd(), &onBox);
  t::Click(onBox);
  EXPECT_TRUE(check->GetCheck());
  t::Click(onBox);
  EXPECT_FALSE(check->GetCheck());
  EXPECT_TRUE(leaf->IsEnabled());
}

}  // namespace
