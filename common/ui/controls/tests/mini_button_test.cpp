// The mini button in a panel: its state machine under injected mouse input (hot, pressed, checked and the
// click count after each step), what click handlers see, the highlight read back from the screen, pictures
// from files and callers' bitmaps it must not delete, painting at odd sizes and measuring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/app/language.h"
#include "common/ui/controls/mini_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/gradient.h"
#include "platform/base/unicode.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "res/UIControlsTestPictures.h"

namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;
using Mini = CVrnMiniButton;

// The 8 x 8 picture centred in this side covers 6 to 13 in both directions, since (20 - 8) / 2 =
// 6. So (10, 10) lies on the picture and (1, 1) on the background.
constexpr int kSide = 20;
constexpr COLORREF kPicture = RGB(200, 30, 30);

// A cx x cy bitmap: the left half in one colour, the right half in another.
HBITMAP Picture(int cx, int cy, COLORREF left, COLORREF right) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // Made from the screen DC, because a new memory DC holds a monochrome bitmap and a bitmap
  // compatible with it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, cx, cy);
  HGDIOBJ old = SelectObject(mem, bitmap);
  FillSolidRect(mem, RECT{0, 0, cx / 2, cy}, left);
  FillSolidRect(mem, RECT{cx / 2, 0, cx, cy}, right);
  // The bitmap must leave the DC before the DC goes; the caller then owns it and has to delete it.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// GetObjectW returns 0 for a handle that no longer names an object, which is how the tests notice
// a deleted bitmap.
bool Alive(HBITMAP bitmap) {
  BITMAP info{};
  return GetObjectW(bitmap, sizeof(info), &info) != 0;
}

// The state is read inside the handler, because the button's state during the click differs from
// the one it has afterwards. The cast holds only while this log is attached to mini buttons alone.
struct CClickLog {
  void OnClick(CWin32Args* args) {
    ++count;
    stateAtClick = static_cast<Mini*>(args->sender)->GetState();
  }
  int count = 0;
  int stateAtClick = -1;
};

constexpr UINT kKeyedSquare = 64301;  // a 16 x 16 bitmap resource of the tests

class MiniButtonTest : public controlstest::TopLevelTest {
 protected:
  static void SetUpTestSuite() {
    TopLevelTest::SetUpTestSuite();
    // The static makes the resources register once per process, even when the suite is set up
    // again in a repeated run.
    static const bool added = (AddProgramResources(q7res::UIControlsTestPictures()), true);
    (void)added;
  }
  void SetUp() override {
    TopLevelTest::SetUp();
    // SetUp also runs several times on one fixture object in the table test below, so the log is
    // reset here and not only by its initialiser.
    m_clicks = CClickLog{};
    m_panel = new CVrnPanel();
    m_button = new Mini();
    m_bitmap = Picture(8, 8, kPicture, kPicture);
    m_button->SetImageBitmap(m_bitmap);
    m_button->ClickEvent.Add(new vrn::CEventHandlerImplT<CClickLog, CWin32Args>(&m_clicks, &CClickLog::OnClick));
    m_panel->AddChild(m_button);
    ASSERT_NE(m_panel->Create(m_top), nullptr);
    MoveWindow(m_panel->GetHwnd(), 0, 0, 200, 100, TRUE);
    MoveWindow(m_button->GetHwnd(), 10, 10, kSide, kSide, TRUE);
    // The cursor keeps its place between tests; starting outside keeps a button from beginning
    // hot.
    t::MoveMouse(Outside());
    t::Pump();
  }
  void TearDown() override {
    // The button goes with its panel, and only then is the bitmap it was showing deleted.
    m_panel->Delete();
    DeleteObject(m_bitmap);
    TopLevelTest::TearDown();
  }
  POINT Inside() const {
    POINT p{kSide / 2, kSide / 2};
    ClientToScreen(m_button->GetHwnd(), &p);
    return p;
  }
  // 8 px from Inside() in both directions, far enough that a press here does not pair with an
  // earlier one there.
  POINT Corner() const {
    POINT p{2, 2};
    ClientToScreen(m_button->GetHwnd(), &p);
    return p;
  }
  // 40 px right of the button's edge but still over the panel: x = 60 in the button is 70 in the
  // panel, which is 200 wide.
  POINT Outside() const {
    POINT p{kSide + 40, kSide / 2};
    ClientToScreen(m_button->GetHwnd(), &p);
    return p;
  }
  // UpdateWindow carries out a pending repaint first, so the pixel matches the current state.
  COLORREF At(int x, int y) {
    UpdateWindow(m_button->GetHwnd());
    return t::Pixel(m_button->GetHwnd(), POINT{x, y});
  }
  CVrnPanel* m_panel = nullptr;
  Mini* m_button = nullptr;
  HBITMAP m_bitmap = nullptr;
  CClickLog m_clicks;
};

TEST_F(MiniButtonTest, InjectedMouseStepsDriveTheStateBitsAndTheClicks) {
  // Down2 and Up2 press at another point inside, so that a second press is no double click.
  enum Step { MoveIn, MoveOut, Down, Up, Down2, Up2, DownOut, UpOut };
  // One injected step and everything expected right after it. The capture column matters because
  // the button takes the mouse on hover and so still hears of the move that leaves it.
  struct Row {
    Step step;
    int state;  // after the step
    int clicks;
    bool capture;  // the button holds the mouse capture
  };
  const int hot = Mini::kHot, pressed = Mini::kPressed, checkable = Mini::kCheckable, checked = Mini::kChecked;
  // A click needs both the press and the release inside. In "dragged out" leaving drops only the
  // hot bit, and the release outside clears pressed without a click. In "toggle" the check flips
  // on the release, not on the press: the first Up sets it, Up2 clears it, and the count goes from
  // 1 to 2.
  struct Case {
    const char* name;
    bool checkable;
    std::vector<Row> rows;
  } cases[] = {
      {"hover", false, {{MoveIn, hot, 0, true}, {MoveOut, 0, 0, false}, {MoveIn, hot, 0, true}}},
      {"click", false, {{MoveIn, hot, 0, true}, {Down, hot | pressed, 0, true}, {Up, hot, 1, true}}},
      {"dragged out",
       false,
       {{Down, hot | pressed, 0, true},
        {MoveOut, pressed, 0, true},
        {UpOut, 0, 0, true},  // the capture stays until the next move
        {MoveOut, 0, 0, false}}},
      {"back in before the release",
       false,
       {{Down, hot | pressed, 0, true}, {MoveOut, pressed, 0, true}, {MoveIn, hot | pressed, 0, true},
        {Up, hot, 1, true}}},
      {"pressed outside", false, {{DownOut, 0, 0, false}, {UpOut, 0, 0, false}}},
      {"toggle",
       true,
       {{Down, checkable | hot | pressed, 0, true},
        {Up, checkable | checked | hot, 1, true},
        {MoveOut, checkable | checked, 1, false},
        {Down2, checkable | checked | hot | pressed, 1, true},
        {Up2, checkable | hot, 2, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new panel and button, so no state, capture or click count carries over.
    // Tearing down first balances the SetUp the test framework already ran, and the last set is
    // left for its own TearDown.
    TearDown();
    SetUp();
    m_button->SetCheckable(c.checkable);
    int rowNumber = 0;
    for (const Row& row : c.rows) {
      SCOPED_TRACE("row " + std::to_string(rowNumber++));
      switch (row.step) {
        case MoveIn: t::MoveMouse(Inside()); break;
        case MoveOut: t::MoveMouse(Outside()); break;
        case Down: input::MouseButton(input::Button::Left, true, Inside()); break;
        case Up: input::MouseButton(input::Button::Left, false, Inside()); break;
        case Down2: input::MouseButton(input::Button::Left, true, Corner()); break;
        case Up2: input::MouseButton(input::Button::Left, false, Corner()); break;
        case DownOut: input::MouseButton(input::Button::Left, true, Outside()); break;
        case UpOut: input::MouseButton(input::Button::Left, false, Outside()); break;
      }
      // The injected input has to be dispatched before the state, the count and the capture are
      // read.
      t::Pump();
      EXPECT_EQ(m_button->GetState(), row.state);
      EXPECT_EQ(m_clicks.count, row.clicks);
      EXPECT_EQ(GetCapture() == m_button->GetHwnd(), row.capture);
    }
  }
}

TEST_F(MiniButtonTest, HandlersSeeTheNewCheckAndNoHotBitAndADoubleClickFiresTwice) {
  m_button->SetCheckable(true);
  t::Click(Inside());
  EXPECT_EQ(m_clicks.count, 1);
  // The check is flipped and the hot and pressed bits are cleared before the handlers run; hot
  // comes back only after them.
  EXPECT_EQ(m_clicks.stateAtClick, Mini::kCheckable | Mini::kChecked) << "checked, neither hot nor pressed";
  EXPECT_TRUE(m_button->IsChecked());
  EXPECT_EQ(m_button->GetState() & Mini::kHot, Mini::kHot) << "hot again: the cursor is still over it";

  m_button->SetCheckable(false);
  // The click above has been counted already, so the double click needs a count from zero. Both of
  // its presses must arrive as clicks.
  m_clicks.count = 0;
  t::DoubleClick(Inside());
  EXPECT_EQ(m_clicks.count, 2);

  // Not checkable: SetCheck changes nothing.
  Mini plain;
  plain.SetCheck(true);
  EXPECT_EQ(plain.GetState(), 0);
  EXPECT_FALSE(plain.IsChecked());
}

TEST_F(MiniButtonTest, TheHighlightIsLightWhileHotAndStrongWhilePressedOrChecked) {
  // (1, 1): inside the outline, off the picture.
  const COLORREF normal = At(1, 1);
  // With the mouse outside and nothing checked there is no highlight, so the corner shows the
  // plain background; this value is the baseline for the comparisons below.
  EXPECT_EQ(normal, m_button->GetEffectiveBackColor());
  EXPECT_EQ(At(10, 10), kPicture);
  t::MoveMouse(Inside());
  const COLORREF light = At(1, 1);
  input::MouseButton(input::Button::Left, true, Inside());
  t::Pump();
  const COLORREF strong = At(1, 1);
  EXPECT_EQ(At(10, 10), kPicture) << "the picture is drawn over the highlight";
  input::MouseButton(input::Button::Left, false, Inside());
  t::Pump();
  EXPECT_NE(light, normal);
  EXPECT_NE(strong, light);
  // The strong blend lies further from the background towards the highlight colour than the light one.
  const COLORREF top = ColorAdjustLuma(GetSysColor(COLOR_HIGHLIGHT), 250, TRUE);
  // Sums the blue and red differences and leaves green out: 20 apart in blue and 10 in red gives
  // 30. It only ranks two blends of the same pair of colours, so the exact figure does not matter.
  auto distance = [&](COLORREF c) { return std::abs(GetBValue(c) - GetBValue(top)) + std::abs(GetRValue(c) - GetRValue(top)); };
  EXPECT_LT(distance(strong), distance(light));
  // A checked toggle keeps the strong highlight with the mouse elsewhere.
  m_button->SetCheckable(true);
  // SetCheckable has to come first, since SetCheck does nothing on a button that is not checkable.
  m_button->SetCheck(true);
  t::MoveMouse(Outside());
  EXPECT_EQ(m_button->GetState() & Mini::kHot, 0);
  EXPECT_EQ(At(1, 1), strong);
  m_button->SetCheck(false);
  EXPECT_EQ(At(1, 1), normal);
}

TEST_F(MiniButtonTest, ALargerPictureIsCentredAndClippedAndAZeroSizeWindowPaintsNothing) {
  constexpr COLORREF kLeft = RGB(0, 160, 0), kRight = RGB(0, 0, 160);
  HBITMAP big = Picture(40, 40, kLeft, kRight);
  m_button->SetImageBitmap(big);
  // Drawn from (-10, -10): the halves meet at column 10.
  EXPECT_EQ(At(9, 5), kLeft);
  EXPECT_EQ(At(10, 5), kRight);
  // Opposite corners, (0, 0) and (19, 19), both show the picture: one larger than the button fills
  // it to the edges and leaves no margin.
  EXPECT_EQ(At(0, 0), kLeft);
  EXPECT_EQ(At(kSide - 1, kSide - 1), kRight);

  // Only the width becomes zero; the height stays 20, so a check of both sides together would miss
  // this case.
  MoveWindow(m_button->GetHwnd(), 10, 10, 0, kSide, TRUE);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, 4, 4);
  HGDIOBJ old = SelectObject(mem, target);
  // A marker colour: if the button painted anything at the first pixel, it would no longer read
  // (1, 2, 3).
  FillSolidRect(mem, RECT{0, 0, 4, 4}, RGB(1, 2, 3));
  // The message hands the button a DC to paint into, so its drawing code is reached although a
  // window without area has nothing to repaint on screen.
  SendMessageW(m_button->GetHwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), 0);
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(1, 2, 3)) << "a zero-width button painted";
  SelectObject(mem, old);
  DeleteObject(target);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  // The fixture's bitmap goes back in before big is deleted, or the button would keep a dead
  // handle. The check that follows shows that the replacement itself did not delete it.
  m_button->SetImageBitmap(m_bitmap);
  EXPECT_TRUE(Alive(big));
  DeleteObject(big);
}

TEST_F(MiniButtonTest, CallersBitmapsSurviveReplacementAndDestruction) {
  HBITMAP mine = Picture(8, 8, kPicture, kPicture);
  auto* button = new Mini();
  button->SetImageBitmap(mine);
  button->SetImageBitmap(m_bitmap);
  EXPECT_TRUE(Alive(mine)) << "replaced";
  // Set again so that the button holds this bitmap when it is destroyed; the first check covered
  // only replacement.
  button->SetImageBitmap(mine);
  button->Delete();
  EXPECT_TRUE(Alive(mine)) << "destroyed";
  DeleteObject(mine);
  EXPECT_TRUE(Alive(m_bitmap));
}

TEST_F(MiniButtonTest, MeasuresThePictureWithItsMarginsAndTwoMarginsWithoutOne) {
  q7test::TempDir dir;
  // A 6 x 4 PNG written by Python's standard library.
  const std::string script =
      "import struct,zlib,sys\n"
      "def chunk(k,d): return struct.pack('>I',len(d))+k+d+struct.pack('>I',zlib.crc32(k+d)&0xffffffff)\n"
      "raw=b''.join(b'\\x00'+b'\\xc8\\x1e\\x1e'*6 for _ in range(4))\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',6,4,8,2,0,0,0))"
      "+chunk(b'IDAT',zlib.compress(raw))+chunk(b'IEND',b''))\n";
  const std::filesystem::path png = dir / "six_by_four.png";
  // The script prints nothing when it succeeds, so any output fails the test here, before the file
  // is used.
  ASSERT_EQ(q7test::RunCommand("timeout 30 python3 -c " + q7test::ShellQuote(script) + " " +
                               q7test::ShellQuote(png.string())),
            "");
  struct Case {
    const char* name;
    std::function<void(Mini&)> set;
    int margin;
    // The picture's size plus the margin on both sides: the 8 x 8 bitmap with margin 3 gives 8 + 2
    // * 3 = 14. A picture that cannot be loaded counts as 0 x 0, so the missing file with margin 2
    // gives 4 x 4.
    SIZE measured;
  } cases[] = {
      {"no image", [](Mini&) {}, 1, {2, 2}},
      {"a bitmap", [&](Mini& b) { b.SetImageBitmap(m_bitmap); }, 3, {14, 14}},
      {"a PNG file", [&](Mini& b) { b.SetImageFile(plat::NativePathToWide(png.string())); }, 1, {8, 6}},
      {"a missing file", [&](Mini& b) { b.SetImageFile(plat::NativePathToWide((dir / "none.png").string())); }, 2,
       {4, 4}},
      {"a folder", [&](Mini& b) { b.SetImageFile(plat::NativePathToWide(dir.str())); }, 1, {2, 2}},
      {"a bitmap resource", [](Mini& b) { b.SetImageResource(kKeyedSquare); }, 1, {18, 18}},
      {"a missing resource", [](Mini& b) { b.SetImageResource(64399); }, 1, {2, 2}},
  };
  for (const Case& c : cases) {
    // A new button for each case, so a failed load cannot be hidden by the picture of the case
    // before. It never gets a window; measuring works without one.
    Mini button;
    c.set(button);
    button.SetMargin(c.margin);
    // Called after both the picture and the margin are set, so that the size read next takes
    // account of them.
    button.ResetMeasure();
    SIZE size{};
    button.GetMeasuredSize(&size);
    EXPECT_EQ(size.cx, c.measured.cx) << c.name;
    EXPECT_EQ(size.cy, c.measured.cy) << c.name;
  }
}

}  // namespace
