// The caret: drawn inverted onto its window while shown and focused, blinking on the layer's clock, lifted
// while the window paints, and counted by HideCaret and ShowCaret.
#include <gtest/gtest.h>

#include <memory>

#include "platform/base/clock.h"
#include "platform/ui/caret.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_test.h"

namespace t = plat::ui::test;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// The fixture builds one 200 by 100 popup with the focus and a child over its right half, both on
// a manual clock, so a blink falls due when a test advances the time and not by itself.
class CaretTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    // A class brush may be a system colour index plus one. The window colour erases to the white
    // the tests expect wherever no caret is drawn.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = L"CaretTestWindow";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    plat::SetClock(m_clock);
    m_top = CreateWindowExW(0, L"CaretTestWindow", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                            nullptr, nullptr);
    m_other = CreateWindowExW(0, L"CaretTestWindow", nullptr, WS_CHILD | WS_VISIBLE, 100, 0, 100, 100, m_top,
                              nullptr, nullptr, nullptr);
    SetFocus(m_top);
    // Painting and pumping here leaves the background white before a test reads its first pixel.
    UpdateWindow(m_top);
    t::Pump();
  }
  void TearDown() override {
    DestroyCaret();
    // The child goes with its parent, so m_other needs no call of its own.
    DestroyWindow(m_top);
    t::Pump();
    plat::SetClock(nullptr);
  }
  // One full blink time passes and the pump then runs what fell due, so a call flips the caret's
  // phase once.
  void Blink() {
    m_clock->Advance(GetCaretBlinkTime());
    t::Pump();
  }
  COLORREF At(int x, int y) { return t::Pixel(m_top, POINT{x, y}); }

  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(5000);
  HWND m_top = nullptr;
  HWND m_other = nullptr;
};

TEST_F(CaretTest, BlinksOnTheClockAndMovesWithSetCaretPos) {
  ASSERT_EQ(At(10, 10), kWhite);
  ASSERT_TRUE(CreateCaret(m_top, nullptr, 2, 16));
  ASSERT_TRUE(SetCaretPos(10, 5));
  EXPECT_EQ(At(10, 10), kWhite) << "a new caret is hidden";
  ASSERT_TRUE(ShowCaret(m_top));
  EXPECT_EQ(At(10, 10), kBlack);
  // At (10, 5) and 2 by 16 the caret covers x 10 to 11 and y 5 to 20, so this is its last pixel
  // and x 12 is the first outside.
  EXPECT_EQ(At(11, 20), kBlack);
  EXPECT_EQ(At(12, 10), kWhite) << "two pixels wide";
  EXPECT_TRUE(t::CaretDrawn());
  Blink();
  EXPECT_EQ(At(10, 10), kWhite);
  Blink();
  EXPECT_EQ(At(10, 10), kBlack);
  SetCaretPos(40, 5);
  EXPECT_EQ(At(10, 10), kWhite) << "nothing left where it was";
  EXPECT_EQ(At(40, 10), kBlack);
  POINT p{};
  ASSERT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, 40);
  ASSERT_TRUE(DestroyCaret());
  EXPECT_EQ(At(40, 10), kWhite);
  EXPECT_FALSE(DestroyCaret());
}

TEST_F(CaretTest, HideAndShowAreCountedAndOnlyTheCaretsWindowMayAsk) {
  CreateCaret(m_top, nullptr, 1, 10);
  ShowCaret(nullptr);
  EXPECT_EQ(At(0, 0), kBlack);
  EXPECT_FALSE(ShowCaret(m_top)) << "shown already";
  // The refused call must not count: a third hide would leave the caret hidden after the two shows
  // below.
  EXPECT_FALSE(HideCaret(m_other));
  HideCaret(m_top);
  HideCaret(m_top);
  EXPECT_EQ(At(0, 0), kWhite);
  Blink();
  EXPECT_EQ(At(0, 0), kWhite) << "hidden: no blink";
  ShowCaret(m_top);
  EXPECT_EQ(At(0, 0), kWhite);
  ShowCaret(m_top);
  EXPECT_EQ(At(0, 0), kBlack);
}

TEST_F(CaretTest, OnlyTheFocusedWindowShowsItsCaret) {
  CreateCaret(m_other, nullptr, 1, 10);
  ShowCaret(m_other);
  EXPECT_EQ(t::Pixel(m_other, POINT{0, 0}), kWhite) << "the focus is elsewhere";
  Blink();
  EXPECT_EQ(t::Pixel(m_other, POINT{0, 0}), kWhite);
  // No second ShowCaret is needed: the earlier one was counted though nothing was drawn.
  SetFocus(m_other);
  Blink();
  EXPECT_EQ(t::Pixel(m_other, POINT{0, 0}), kBlack);
}

TEST_F(CaretTest, APaintDoesNotLeaveTheCaretInvertedTwice) {
  CreateCaret(m_top, nullptr, 1, 10);
  SetCaretPos(20, 20);
  ShowCaret(m_top);
  ASSERT_EQ(At(20, 25), kBlack);
  // The window paints over the caret's place: the caret comes back once, then blinks off cleanly.
  InvalidateRect(m_top, nullptr, TRUE);
  // The erase wipes the inverted pixels. If the caret still counted as drawn over them, the next
  // blink would invert white to black instead of clearing it.
  UpdateWindow(m_top);
  EXPECT_EQ(At(20, 25), kBlack);
  Blink();
  EXPECT_EQ(At(20, 25), kWhite);
  InvalidateRect(m_top, nullptr, TRUE);
  UpdateWindow(m_top);
  EXPECT_EQ(At(20, 25), kWhite) << "off phase stays off through a paint";
}

TEST_F(CaretTest, AWindowOfAnotherThreadOrNoneIsRefused) {
  EXPECT_FALSE(CreateCaret(nullptr, nullptr, 1, 1));
  EXPECT_FALSE(SetCaretPos(1, 1));
  EXPECT_FALSE(ShowCaret(nullptr));
  POINT p{};
  EXPECT_FALSE(GetCaretPos(&p));
  // A caret whose window went is gone with it.
  HWND child = CreateWindowExW(0, L"CaretTestWindow", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, m_top, nullptr,
                               nullptr, nullptr);
  CreateCaret(child, nullptr, 1, 1);
  DestroyWindow(child);
  // With a null window the call looks for the thread's caret, and it finds none after the child is
  // destroyed.
  EXPECT_FALSE(ShowCaret(nullptr));
  EXPECT_EQ(GetCaretBlinkTime(), 530u);
}

}  // namespace
