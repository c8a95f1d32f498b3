// Transitions and their window on manual clocks (the stopwatch's and the window layer's): the frame
// cut from the strip, the cycle, the pace against extra timer messages, the fade's sweep and pictures,
// handing transitions over, the timer at creation, and the balloon as its tip window sees it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/core/tests/window_classes.h"
#include "common/ui/rich/image_composite.h"
#include "common/ui/rich/tests/solid_bitmap.h"
#include "platform/base/clock.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/tests/canvas.h"
#include "platform/ui/ui_test.h"
#include "tests/clock/manual_playback_clock.h"
#include "tests/ui/golden.h"
#include "tests/ui_harness/images_scene.h"

namespace {

namespace t = plat::ui::test;
using plat::gdi::test::Canvas;

constexpr COLORREF kBack = RGB(40, 60, 200);
// Canvases start in this colour, so a pixel still holding it shows that nothing was drawn there.
constexpr COLORREF kUntouched = RGB(1, 2, 3);
constexpr SIZE kFrame{108, 24};

// COLORREF keeps red in the low byte, so the text reads blue, green, red: RGB(1, 2, 3) gives
// "030201".
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

// Frame n of the strip in a colour of its own (never the cyan key).
COLORREF FrameColor(int n) { return RGB(10 * n, 120, 250 - 10 * n); }

// A 540 x 120 strip of 25 frames of 108 x 24, 5 to a row.
HBITMAP Strip() {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 540, 120);
  HGDIOBJ old = SelectObject(dc, bmp);
  for (int n = 0; n < 25; ++n) {
    HBRUSH brush = CreateSolidBrush(FrameColor(n));
    // Frames run row by row: frame 7 is column 2, row 1, so its rectangle is 216, 24 to 324, 48.
    RECT r{(n % 5) * kFrame.cx, (n / 5) * kFrame.cy, (n % 5 + 1) * kFrame.cx, (n / 5 + 1) * kFrame.cy};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  // The bitmap has to leave the DC before the DC goes; the caller then owns it and must delete it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bmp;
}

// An animate transition that counts its destruction.
struct CountedAnimate : CVrnImageAnimateTransition {
  // The counter is borrowed and written in the destructor, so it must outlive the transition.
  explicit CountedAnimate(int* deleted) : deleted_(deleted) {}
  ~CountedAnimate() override { ++*deleted_; }
  int* deleted_;
};

// Each test runs on two manual clocks, so their time moves only when a test moves it. The
// composite belongs to the fixture, a transition to the composite it was given to, and the strip
// to the fixture throughout, though several transitions draw from it.
class TransitionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uitest::RegisterTestClass(L"TransitionTestTop");
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
  }
  void SetUp() override {
    plat::SetClock(windowClock_);
    q7::SetPlaybackClock(playbackClock_);
    strip_ = Strip();
    top_ = uitest::MakeTopWindow(L"TransitionTestTop");
  }
  void TearDown() override {
    // The composite goes first, while its parent window and the strip its transition draws from
    // still exist. Pumping then handles what the destruction left queued, and the manual clocks
    // are taken out last.
    composite_.reset();
    DestroyWindow(top_);
    t::Pump();
    DeleteObject(strip_);
    q7::SetPlaybackClock(nullptr);
    plat::SetClock(nullptr);
  }
  // Both clocks on by ms.
  void Advance(std::uint64_t ms) {
    // Window timers run on the first clock and the stopwatch that paces the frames on the second.
    // With only one moved, a timer message would find no tick due, or a due tick would get no
    // message.
    windowClock_->Advance(ms);
    playbackClock_->Advance(ms);
  }
  // The main frame's logo: frames 1 to 12 of the strip, frame 0 while idle.
  void Configure(CVrnImageAnimateTransition& a) {
    a.SetFrameSize(kFrame);
    a.SetGrid(5, 5);
    a.SetFirstFrame(1);
    a.SetLastFrame(12);
    a.GetImage().SetTransparentColor(CVrnImage::kNoTransparentColor);
    a.GetImage().AttachBitmap(strip_);
  }
  CVrnImageComposite* MakeComposite() {
    composite_ = std::make_unique<CVrnImageComposite>();
    composite_->SetBackColor(kBack);
    // With a themed background, kBack would not be sure to show where no picture is drawn.
    composite_->SetThemedBackground(false);
    return composite_.get();
  }
  HWND Show() {
    composite_->Create(top_);
    HWND hwnd = composite_->GetHwnd();
    // The window is exactly one frame large, so its corner pixels are the frame's corners.
    SetWindowPos(hwnd, nullptr, 0, 0, kFrame.cx, kFrame.cy, SWP_NOZORDER);
    t::Pump();
    return hwnd;
  }
  COLORREF At(int x, int y) { return t::Pixel(composite_->GetHwnd(), {x, y}); }

  std::shared_ptr<plat::ManualClock> windowClock_ = std::make_shared<plat::ManualClock>(5000);
  std::shared_ptr<q7test::ManualPlaybackClock> playbackClock_ = std::make_shared<q7test::ManualPlaybackClock>(5000);
  HBITMAP strip_ = nullptr;
  HWND top_ = nullptr;
  std::unique_ptr<CVrnImageComposite> composite_;
};

// The frame's part of the strip fills a rectangle of the frame size; without columns or for a negative
// frame nothing is drawn.
TEST_F(TransitionTest, TheFrameIsCutFromTheStripByTheColumnCount) {
  struct Case {
    int columns, frame;
    COLORREF expected;
  };
  // Frames 0, 7 and 24 cover the first cell, an inner one and the last of the 5 x 5 grid. Zero
  // columns can't be divided by, and negative columns or frames have no cell, so the canvas must
  // keep its fill.
  for (const Case& c : {Case{5, 7, FrameColor(7)}, Case{5, 0, FrameColor(0)}, Case{5, 24, FrameColor(24)},
                        Case{0, 7, kUntouched}, Case{0, 0, kUntouched}, Case{5, -1, kUntouched},
                        Case{-5, 7, kUntouched}}) {
    CVrnImageAnimateTransition a;
    Configure(a);
    a.SetGrid(c.columns, 5);
    a.SetFrame(c.frame);
    Canvas canvas(kFrame.cx, kFrame.cy, kUntouched);
    a.Draw(nullptr, canvas.dc(), RECT{0, 0, kFrame.cx, kFrame.cy});
    EXPECT_EQ(Hex(canvas.At(0, 0)), Hex(c.expected)) << c.columns << " columns, frame " << c.frame;
    EXPECT_EQ(Hex(canvas.At(kFrame.cx - 1, kFrame.cy - 1)), Hex(c.expected)) << c.columns << " columns, frame " << c.frame;
  }
  CVrnImageAnimateTransition a;
  SIZE size{500, 500};
  a.SetFrameSize(kFrame);
  a.Measure(&size);
  EXPECT_EQ(size.cx, kFrame.cx);
  EXPECT_EQ(size.cy, kFrame.cy);
}

TEST_F(TransitionTest, TheCycleWrapsAndStopAndStartPlaceTheFrame) {
  CVrnImageAnimateTransition a;
  Configure(a);
  // 12 is the last frame of the cycle 1 to 12, so Start leaves it alone and the next step has to
  // wrap.
  a.SetFrame(12);
  a.Start();
  a.Step();  // the first tick fires at once
  EXPECT_EQ(a.GetFrame(), 1) << "past the last frame comes the first";
  Advance(33);
  a.Step();
  EXPECT_EQ(a.GetFrame(), 2);
  a.Stop();
  EXPECT_EQ(a.GetFrame(), 0);
  a.Start();
  EXPECT_EQ(a.GetFrame(), 1) << "clamped into the cycle";
}

TEST_F(TransitionTest, TimerMessagesCloserThanATickAdvanceOnce) {
  CVrnImageComposite* composite = MakeComposite();
  auto* a = new CVrnImageAnimateTransition();
  Configure(*a);
  composite->SetTransition(a);
  // There is no window yet, so this only switches animation on; creating the window in Show starts
  // the transition at frame 1.
  composite->SetAnimating(1);
  HWND hwnd = Show();
  ASSERT_EQ(a->GetFrame(), 1);
  SendMessageW(hwnd, WM_TIMER, CVrnImageComposite::kTimerId, 0);  // the tick that fires at once
  EXPECT_EQ(a->GetFrame(), 2);
  Advance(20);
  SendMessageW(hwnd, WM_TIMER, CVrnImageComposite::kTimerId, 0);
  EXPECT_EQ(a->GetFrame(), 2);
  // 20 + 13 makes 33 ms since the last tick, enough for the next one. It is still short of the
  // window's own 50 ms timer, so the pump below adds no step.
  Advance(13);
  SendMessageW(hwnd, WM_TIMER, 99, 0);  // any timer id steps it
  EXPECT_EQ(a->GetFrame(), 3);
  t::Pump();
  EXPECT_EQ(Hex(At(0, 0)), Hex(FrameColor(3)));
  composite->SetAnimating(0);
  t::Pump();
  EXPECT_EQ(a->GetFrame(), 0);
  EXPECT_EQ(Hex(At(0, 0)), Hex(FrameColor(0)));
  SendMessageW(hwnd, WM_TIMER, CVrnImageComposite::kTimerId, 0);
  EXPECT_EQ(a->GetFrame(), 0) << "stopped: timer messages do nothing";
}

TEST_F(TransitionTest, AnimatingSwitchedOnBeforeTheWindowStartsTheTimerAtCreation) {
  CVrnImageComposite* composite = MakeComposite();
  auto* a = new CVrnImageAnimateTransition();
  Configure(*a);
  composite->SetTransition(a);
  composite->SetAnimating(1);
  EXPECT_EQ(a->GetFrame(), 0) << "nothing starts without a window";
  t::MessageSpy spy;
  HWND hwnd = Show();
  EXPECT_EQ(a->GetFrame(), 1);
  // At 50 ms the window's timer comes due once. That message meets the stopwatch's immediate first
  // tick and takes frame 1 to 2.
  Advance(50);
  t::Pump();
  const auto timers = spy.Of(hwnd, {WM_TIMER});
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].wParam, CVrnImageComposite::kTimerId);
  EXPECT_EQ(a->GetFrame(), 2);
  Advance(50);
  t::Pump();
  EXPECT_EQ(a->GetFrame(), 3) << "one frame per 50 ms timer";
  composite->SetAnimating(0);
  // Time enough for further timer messages if the timer still ran; the count stays at the two from
  // the 50 ms steps.
  Advance(500);
  t::Pump();
  EXPECT_EQ(spy.Of(hwnd, {WM_TIMER}).size(), 2u) << "the timer is killed";
}

TEST_F(TransitionTest, HandingOverTransitions) {
  int deleted = 0;
  CVrnImageComposite* composite = MakeComposite();
  auto* first = new CountedAnimate(&deleted);
  Configure(*first);
  composite->SetTransition(first);
  EXPECT_EQ(first->GetOwner(), composite);
  composite->SetAnimating(1);
  Show();
  EXPECT_EQ(Hex(At(0, 0)), Hex(FrameColor(1)));
  // Deleting the old transition without comparing pointers would leave the composite holding a
  // freed object.
  composite->SetTransition(first);
  EXPECT_EQ(deleted, 0) << "the same transition again does nothing";
  EXPECT_EQ(composite->GetTransition(), first);

  auto* second = new CountedAnimate(&deleted);
  Configure(*second);
  second->SetFrame(9);
  // Animation stays on across the change, so the composite starts the new transition itself and
  // deletes the old one.
  composite->SetTransition(second);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(second->GetFrame(), 9) << "started: 9 lies in the cycle";
  t::Pump();
  EXPECT_EQ(Hex(At(0, 0)), Hex(FrameColor(9)));

  composite->SetTransition(nullptr);
  EXPECT_EQ(deleted, 2);
  t::Pump();
  EXPECT_EQ(Hex(At(0, 0)), Hex(kBack)) << "only the background";
  EXPECT_EQ(Hex(At(kFrame.cx - 1, kFrame.cy - 1)), Hex(kBack));
  SendMessageW(composite->GetHwnd(), WM_TIMER, CVrnImageComposite::kTimerId, 0);  // nothing to step

  auto* last = new CountedAnimate(&deleted);
  composite->SetTransition(last);
  // Reset here, not left to TearDown, so that the destructor writes to the counter while that
  // local still exists.
  composite_.reset();
  EXPECT_EQ(deleted, 3) << "the composite deletes its transition";
}

TEST_F(TransitionTest, TheCompositeMeasuresByItsTransition) {
  CVrnImageComposite* composite = MakeComposite();
  composite->ResetMeasure();
  SIZE measured{};
  composite->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cx, 0);
  EXPECT_EQ(measured.cy, 0);
  auto* a = new CVrnImageAnimateTransition();
  a->SetFrameSize(kFrame);
  composite->SetTransition(a);
  composite->ResetMeasure();
  composite->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cx, kFrame.cx);
  EXPECT_EQ(measured.cy, kFrame.cy);
}

TEST_F(TransitionTest, TheFadeSweepsItsAlphaAndBlendsTheSecondPicture) {
  CVrnImageFadeTransition fade;
  fade.SetAlpha(300);
  EXPECT_EQ(fade.GetAlpha(), 255);
  fade.SetAlpha(-1);
  EXPECT_EQ(fade.GetAlpha(), 0);

  HBITMAP white = richtest::SolidBitmap(8, 8, RGB(250, 250, 250));
  HBITMAP black = richtest::SolidBitmap(8, 8, RGB(0, 0, 0));
  // Black is the first picture and near-white the second, so a blended channel is 250 * alpha /
  // 255: alpha 127 gives 124 and 249 gives 244, within 2 for rounding.
  fade.GetFirstImage().AttachBitmap(black);
  fade.GetSecondImage().AttachBitmap(white);
  const RECT all{0, 0, 8, 8};
  struct Case {
    std::uint64_t at;  // ms after the start
    int alpha;
  };
  fade.Start();
  // Alpha climbs from 0 through 127 to 249 and is down to 245 another 33 ms later, so the last row
  // shows that the sweep turns back instead of starting again at 0.
  for (const Case& c : {Case{0, 0}, Case{400, 127}, Case{820, 249}, Case{853, 245}}) {
    playbackClock_->Set(5000 + c.at);
    fade.Step();
    EXPECT_EQ(fade.GetAlpha(), c.alpha) << "at " << c.at;
    Canvas canvas(8, 8, kUntouched);
    fade.Draw(nullptr, canvas.dc(), all);
    EXPECT_NEAR(GetRValue(canvas.At(4, 4)), 250 * c.alpha / 255, 2) << "at " << c.at;
  }
  fade.Stop();
  EXPECT_EQ(fade.GetAlpha(), 0);
  Canvas only(8, 8, kUntouched);
  fade.Draw(nullptr, only.dc(), all);
  EXPECT_EQ(Hex(only.At(4, 4)), Hex(RGB(0, 0, 0))) << "alpha 0: only the first picture";

  // Without a first picture, the second alone.
  fade.GetFirstImage().Clear();
  Canvas second(8, 8, kUntouched);
  // Alpha is still 0 from Stop, yet the second picture appears at full strength: with no first
  // picture, alpha is not applied.
  fade.Draw(nullptr, second.dc(), all);
  EXPECT_EQ(Hex(second.At(4, 4)), Hex(RGB(250, 250, 250)));
  // The fade outlives the bitmaps, so it lets go of them before they are deleted.
  fade.GetSecondImage().Clear();
  DeleteObject(white);
  DeleteObject(black);
}

TEST_F(TransitionTest, TheBalloonAsItsTipWindowSeesIt) {
  CVrnImageComposite* composite = MakeComposite();
  CVrnImageComposite::CBalloonTip& balloon = composite->GetBalloonTip();
  balloon.SetTitle(L"Update(s) Available", 1);  // stored only: no tip window yet
  EXPECT_EQ(balloon.GetTipWindow(), nullptr);
  HWND hwnd = Show();
  HWND tip = balloon.GetTipWindow();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(GetParent(tip), top_);
  wchar_t name[64] = {};
  GetClassNameW(tip, name, 64);
  EXPECT_EQ(std::wstring(name), L"tooltips_class32");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(tip, GWL_STYLE)) & 0x43u, 0x43u);

  t::MessageSpy spy;
  balloon.SetTitle(L"Update(s) Available", 1);
  EXPECT_TRUE(spy.Of(tip, {TTM_SETTITLEW}).empty()) << "unchanged";
  // The title is the same and only the second argument differs, which is enough for a new message;
  // it arrives as wParam.
  balloon.SetTitle(L"Update(s) Available", 2);
  auto titles = spy.Of(tip, {TTM_SETTITLEW});
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].wParam, 2u);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(titles[0].lParam)), L"Update(s) Available");

  struct Case {
    std::wstring text;
    WPARAM active;
  };
  // Each text change removes the tool, adds it again and then sets activation. Empty text still
  // registers the tool, but the tip is switched off, so no empty balloon appears.
  for (const Case& c : {Case{L"A newer version is ready.", TRUE}, Case{L"", FALSE}}) {
    spy.Clear();
    balloon.SetText(c.text);
    const auto sent = spy.Of(tip, {TTM_DELTOOLW, TTM_ADDTOOLW, TTM_ACTIVATE});
    ASSERT_EQ(sent.size(), 3u) << "'" << std::string(c.text.begin(), c.text.end()) << "'";
    EXPECT_EQ(sent[0].message, TTM_DELTOOLW);
    EXPECT_EQ(sent[1].message, TTM_ADDTOOLW);
    // The one tool registered now, as the tip holds it.
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    // A tool is looked up by its hwnd and uId together. With TTF_IDISHWND the uId is the tool
    // window's handle, here the composite's, while hwnd is the parent. The 80 passed along bounds
    // the text copied into the buffer.
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = top_;
    tool.uId = reinterpret_cast<UINT_PTR>(hwnd);
    wchar_t text[80] = {};
    tool.lpszText = text;
    ASSERT_TRUE(SendMessageW(tip, TTM_GETTOOLINFOW, 80, reinterpret_cast<LPARAM>(&tool)));
    EXPECT_EQ(tool.uFlags & (TTF_SUBCLASS | TTF_IDISHWND), TTF_SUBCLASS | TTF_IDISHWND);
    EXPECT_EQ(std::wstring(text), c.text);
    EXPECT_EQ(sent[2].message, TTM_ACTIVATE);
    EXPECT_EQ(sent[2].wParam, c.active);
  }

  // A new tip window replaces the first; the stored title and text go to it.
  spy.Clear();
  balloon.Create(hwnd);
  EXPECT_FALSE(IsWindow(tip));
  HWND again = balloon.GetTipWindow();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, tip);
  const auto width = spy.Of(again, {TTM_SETMAXTIPWIDTH});
  ASSERT_EQ(width.size(), 1u);
  EXPECT_EQ(width[0].lParam, 220);
  EXPECT_EQ(spy.Of(again, {TTM_SETTITLEW}).size(), 1u);
  EXPECT_EQ(spy.Of(again, {TTM_ACTIVATE}).size(), 1u);
  // Without a window to serve, Create only destroys the present tip and makes none.
  balloon.Create(nullptr);
  EXPECT_FALSE(IsWindow(again));
  EXPECT_EQ(balloon.GetTipWindow(), nullptr);
}

}  // namespace

namespace {

// The images picture, its clocks held still so that the logo shows its first frame of the cycle.
TEST_F(TransitionTest, TheImagesPictureMatchesItsGolden) {
  q7test::ImagesScene scene(POINT{0, 0});
  t::Pump();
  EXPECT_EQ(scene.strip->GetFrame(), 1);
  HWND tip = scene.logo->GetBalloonTip().GetTipWindow();
  ASSERT_TRUE(IsWindowVisible(tip)) << "the balloon is up";
  RECT balloon{}, logo{};
  GetWindowRect(tip, &balloon);
  GetWindowRect(scene.logo->GetHwnd(), &logo);
  EXPECT_LE(balloon.bottom, logo.top + 1) << "above the logo";
  // 220 is the maximum width the tip was given; the 40 leaves room for the margins around the
  // text.
  EXPECT_LE(balloon.right - balloon.left, 220 + 40) << "wrapped near the maximum width";
  EXPECT_TRUE(q7test::WindowMatchesGolden(scene.Hwnd(), Q7_TEST_SOURCE_DIR "/common/ui/rich/tests/golden",
                                          "images.png"));
}

}  // namespace
