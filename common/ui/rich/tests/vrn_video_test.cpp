// The video window on real clips: what opening answers, the transport and its control bar, the end of
// playback with and without repeat, rate, frames without a frame rate, snapshots (and snapshots of
// buffers that lie about their size), the overlay, the message box, the bounded waits, and the graph
// builder's filter sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/app/system_utils.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/light_button_face.h"
#include "common/ui/core/tests/window_classes.h"
#include "common/ui/rich/register_controls.h"
#include "common/ui/rich/vrn_video.h"
#include "platform/base/unicode.h"
#include "platform/com/activation.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_test.h"
#include "tests/log_capture/log_capture.h"
#include "tests/media/media_clips.h"
#include "tests/temp_home.h"

namespace {

namespace t = plat::ui::test;
using namespace std::chrono_literals;

// Positions and durations here count units of 100 ns, so one second is 10,000,000 of them.
constexpr std::int64_t kSecond = 10000000;
// One frame at 30 per second, rounded up: 10,000,000 / 30 gives 333,333, plus 1 is 333,334. As a
// tolerance it therefore covers a whole frame.
constexpr std::int64_t kFrame = kSecond / 30 + 1;

// Made once in SetUpTestSuite and deleted in TearDownTestSuite, so the VideoTest cases share one
// set of clips. It is null outside that suite, and the plain TEST cases must not touch it.
q7test::MediaClips* g_clips = nullptr;

std::wstring W(const std::string& s) { return plat::Utf8ToWideString(s); }

// Runs the message loop on the test's own thread until the condition holds. The condition is
// tested before the clock, so one that already holds returns true without waiting, and one that
// comes true during the last pump still counts. The wait is cut into slices of 50 so that
// conditions which no message announces, such as a playing position, are looked at again.
bool ServeUntil(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    plat::ui::WaitForInput(50);
    t::Pump();
  }
  return true;
}

// The two colours are packed in opposite orders: a COLORREF keeps red in its low byte, while rgb
// is 0xRRGGBB with red on top, so they cannot be compared as numbers. Each channel may differ by
// up to 47; an expected 192 accepts 145 to 239.
bool NearBar(COLORREF c, unsigned rgb) {
  const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  return std::abs(r - int(rgb >> 16)) < 48 && std::abs(g - int((rgb >> 8) & 0xFF)) < 48 && std::abs(b - int(rgb & 0xFF)) < 48;
}

// The bar's side as the video sees it: what each call found.
class CFakeBar final : public IVrnVideoControl {
 public:
  CVrnVideo* GetVideo() override { return m_video; }
  // The pointer is borrowed. The fixture owns both sides and must set it before the video can call
  // UpdatePlayState, which uses it unchecked.
  void SetVideo(CVrnVideo* video) override { m_video = video; }
  bool IsVisible() override { return m_visible; }
  void SetVisible(bool visible) override { m_visible = visible; }
  void ResetSlider() override { ++resets; }
  void UpdatePosition() override { ++positions; }
  // Asks the video for its state during the call itself, so the list shows what a real bar would
  // have seen at that moment, in order: 0 stopped, 1 paused, 2 running. A -1 in it means GetState
  // left the value alone.
  void UpdatePlayState() override {
    int state = -1;
    m_video->GetState(state);
    states.push_back(state);
  }
  std::vector<int> states;
  int resets = 0;
  int positions = 0;

 private:
  CVrnVideo* m_video = nullptr;
  bool m_visible = true;
};

// A memory DC holding a bitmap of the size, filled with one colour; freed together.
class CMemoryDc {
 public:
  CMemoryDc(int width, int height, COLORREF fill) : m_width(width), m_height(height) {
    HDC screen = GetDC(nullptr);
    m_dc = CreateCompatibleDC(screen);
    // Made from the screen's DC and not from m_dc: a fresh memory DC holds a one-pixel monochrome
    // bitmap, and a bitmap compatible with that would have no colours.
    m_bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    m_old = SelectObject(m_dc, m_bitmap);
    Fill(fill);
  }
  ~CMemoryDc() {
    // The old bitmap goes back in first, because GDI does not delete a bitmap that is still
    // selected into a DC.
    SelectObject(m_dc, m_old);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
  }
  // A copy would hold the same handles and free them a second time.
  CMemoryDc(const CMemoryDc&) = delete;
  CMemoryDc& operator=(const CMemoryDc&) = delete;
  // A negative right edge, as in the default, stands for the whole bitmap. As usual with FillRect,
  // the right and bottom edges are not painted: {20, 20, 80, 40} covers x 20 to 79 and y 20 to 39.
  void Fill(COLORREF color, RECT part = {0, 0, -1, -1}) {
    if (part.right < 0) part = RECT{0, 0, m_width, m_height};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(m_dc, &part, brush);
    DeleteObject(brush);
  }
  HDC Dc() const { return m_dc; }

 private:
  int m_width, m_height;
  HDC m_dc;
  HBITMAP m_bitmap;
  HGDIOBJ m_old;
};

// Holds one video in a top-level window, with the fake bar attached and both events counted. SetUp
// makes the object but no window for it; a test calls Show for that, with the size its pixel
// positions are worked out for.
class VideoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::media::RegisterMediaClasses();
    g_clips = new q7test::MediaClips;
    uitest::RegisterTestClass(L"VideoTestTop");
  }
  static void TearDownTestSuite() {
    delete g_clips;
    g_clips = nullptr;
  }
  void SetUp() override {
    // A fatal failure here skips the test's body, but TearDown still runs, so it has to cope with
    // a null video_ and top_.
    ASSERT_TRUE(g_clips->Ok()) << g_clips->error;
    top_ = uitest::MakeTopWindow(L"VideoTestTop");
    video_ = std::make_unique<CVrnVideo>();
    bar_.SetVideo(video_.get());
    video_->SetControl(&bar_);
    video_->OnFileChanged.Add(new vrn::CEventHandlerImplT<VideoTest, CWin32Args>(this, &VideoTest::FileChanged));
    video_->OnComplete.Add(new vrn::CEventHandlerImplT<VideoTest, CWin32Args>(this, &VideoTest::Completed));
  }
  void TearDown() override {
    // The video goes first, while its parent window, the bar and the event handlers' target still
    // exist. The pump after DestroyWindow serves what is left in the queue, so that it does not
    // reach the next test.
    video_.reset();
    DestroyWindow(top_);
    t::Pump();
    plat::media::RegisterMediaClasses();  // a test may have put a class of its own in place
  }
  void FileChanged(CWin32Args*) { ++changes_; }
  // The result handed back decides what the video does at the end of the clip: 0 leaves it to
  // repeat or stop, 1 makes it leave the graph alone. Tests choose through completeResult_.
  void Completed(CWin32Args* args) {
    ++completions_;
    args->result = completeResult_;
  }
  // The window of the size, shown in the top-level.
  HWND Show(int w, int h) {
    // The top-level is 20 larger each way than the video window it has to hold.
    SetWindowPos(top_, nullptr, 0, 0, w + 20, h + 20, SWP_NOZORDER | SWP_NOMOVE);
    video_->Create(top_);
    HWND hwnd = video_->GetHwnd();
    SetWindowPos(hwnd, nullptr, 0, 0, w, h, SWP_NOZORDER);
    UpdateWindow(top_);
    t::Pump();
    return hwnd;
  }
  // A failing GetState is reported as a test failure and gives -1, which matches none of the real
  // states.
  int State() {
    int s = -1;
    EXPECT_TRUE(video_->GetState(s));
    return s;
  }

  HWND top_ = nullptr;
  std::unique_ptr<CVrnVideo> video_;
  CFakeBar bar_;
  int changes_ = 0;
  int completions_ = 0;
  LRESULT completeResult_ = 0;
};

TEST_F(VideoTest, TheWindowsClassAndTheFactorysName) {
  HWND hwnd = Show(50, 50);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"VrnVideo", &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
  // Win32 takes a system colour as a class background in the form of its index plus one, cast to a
  // brush handle.
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1)));
  // The answer 1 says the background is dealt with, so Windows does not erase it before the video
  // is painted.
  EXPECT_EQ(SendMessageW(hwnd, WM_ERASEBKGND, 0, 0), 1);
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_STYLE) & WS_CLIPCHILDREN);
  EXPECT_FALSE(video_->IsTabStop());
  CVrnCtrlFactoryImpl factory;
  vrn::ui::rich::RegisterControls(factory);
  IVrnWindow* made = factory.Create("CVrnVideo");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CVrnVideo*>(made), nullptr);
  // What the factory makes is released through its own Delete, not through the delete operator.
  made->Delete();
}

// The cases run on one video, so each opening also has to replace what the case before left,
// including going from a playable clip to a failure and from one failure to another. SetFileName
// answers whether the path changed, not whether the file could be opened: it is true even for the
// missing file, and the outcome is read from GetRenderResult.
TEST_F(VideoTest, OpeningAnswersByTheFileAndNeverStartsIt) {
  struct Case {
    const char* name;
    std::string path;
    HRESULT result;
    bool canPlay;
    std::wstring message;
  };
  const std::wstring notFound = FormatSystemError(0x80070002u);
  // Without this, the missing file's case could pass by comparing one empty message with another.
  ASSERT_FALSE(notFound.empty());
  const Case cases[] = {
      {"video and audio", g_clips->videoAudio, S_OK, true, L""},
      {"video", g_clips->video, S_OK, true, L""},
      {"text", g_clips->text, VFW_E_INVALIDMEDIATYPE, false, L"Unknown error: 0x80040200"},
      {"empty", g_clips->empty, VFW_E_INVALIDMEDIATYPE, false, L"Unknown error: 0x80040200"},
      {"missing", g_clips->missing, HRESULT_FROM_WIN32(2), false, notFound},
  };
  Show(320, 240);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty list, so the two stops expected below belong to this opening
    // alone.
    bar_.states.clear();
    const int before = changes_;
    EXPECT_TRUE(video_->SetFileName(W(c.path)));
    EXPECT_EQ(changes_, before + 1);
    EXPECT_EQ(video_->GetRenderResult(), c.result);
    EXPECT_EQ(video_->CanPlay(), c.canPlay);
    EXPECT_EQ(video_->GetMessageText(), c.message);
    // Told by the stop before the new graph, and once it is open.
    EXPECT_EQ(bar_.states, (std::vector<int>{0, 0}));
    // The same path again changes nothing, failed or not.
    EXPECT_FALSE(video_->SetFileName(W(c.path)));
    EXPECT_EQ(changes_, before + 1);
  }
  // A video that was never given a file or a window must answer as well.
  EXPECT_FALSE(CVrnVideo().CanPlay());
}

TEST_F(VideoTest, AClipOpensStoppedWithItsDurationRateAndFrames) {
  Show(320, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  EXPECT_EQ(State(), 0);
  EXPECT_NEAR(double(video_->GetDuration()), double(2 * kSecond), double(kFrame));
  // The rate comes from a frame time in whole units of 100 ns. 333,333 of them give about 30.00003
  // and not 30, so the expected value is computed the same way.
  EXPECT_DOUBLE_EQ(video_->GetFrameRate(), 1.0 / (333333.0 / 1e7));
  // Two seconds at 30 frames a second; frame 30 is then the one at one second, as checked below.
  EXPECT_EQ(video_->GetFrameCount(), 60);
  EXPECT_EQ(video_->GetCurrentFrame(), 0);
  video_->SetFramePosition(30);
  EXPECT_NEAR(double(video_->GetPosition()), double(kSecond), double(kFrame));
  EXPECT_EQ(video_->GetCurrentFrame(), 30);
  // Time on an origin, fractions of a microsecond dropped.
  video_->SetTimeOrigin(5e6, 0);
  // Times are in microseconds, unlike positions. 500,000.9 past the origin becomes 500,000, half a
  // second into the clip, and the tolerance of 1e6 / 30 is one frame in the same unit.
  video_->SetTime(5e6 + 500000.9);
  EXPECT_NEAR(video_->GetTime(), 5e6 + 500000.0, 1e6 / 30);
  EXPECT_TRUE(video_->IsPositionInRange());
}

// An audio clip opens well but reports a frame rate of 0. Frame numbers must still work, so they
// are counted at 30 a second: one second is 30 frames, and frame 1 starts at about 333,334 units.
// The tolerance of 250 units is far below a frame, as no picture limits where the seek lands.
TEST_F(VideoTest, WithoutAFrameRateFramesCountAtThirty) {
  Show(320, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->audio)));
  ASSERT_EQ(video_->GetRenderResult(), S_OK);
  EXPECT_EQ(video_->GetFrameRate(), 0.0);
  EXPECT_NEAR(double(video_->GetDuration()), double(kSecond), 1000.0);
  EXPECT_EQ(video_->GetFrameCount(), 30);
  video_->SetFramePosition(1);
  EXPECT_NEAR(double(video_->GetPosition()), 333334.0, 250.0);
  EXPECT_EQ(video_->GetCurrentFrame(), 1);
}

TEST_F(VideoTest, TransportReachesEachStateAndTellsTheBar) {
  Show(320, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->videoAudio)));
  bar_.states.clear();
  video_->Run();
  EXPECT_TRUE(video_->IsRunning());
  video_->Pause();
  EXPECT_TRUE(video_->IsPaused());
  video_->Stop();
  EXPECT_EQ(State(), 0);
  video_->Stop();  // nothing to do, the bar is told all the same
  // One entry for each of the four calls: Run gives 2, Pause 1, and the two Stops 0 each.
  EXPECT_EQ(bar_.states, (std::vector<int>{2, 1, 0, 0}));
  // Seeking after Stop; a visible bar follows the position.
  const int positions = bar_.positions;
  video_->SetPosition(kSecond);
  EXPECT_NEAR(double(video_->GetPosition()), double(kSecond), double(kFrame));
  EXPECT_EQ(bar_.positions, positions + 1);
  EXPECT_EQ(State(), 0);
  // Another file opened while one plays stays stopped.
  video_->Run();
  ASSERT_TRUE(video_->IsRunning());
  // Opened on purpose without a Stop before it: SetFileName has to end the running playback itself
  // and must not carry the running state over to the new clip.
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(bar_.states.back(), 0);
}

// Repeat is not switched on here because it is on by default. Being still in the running state
// would not prove a restart, so the position is checked too: it must lie before 19,666,666, one
// frame short of the end. The second completion shows that the restarted clip really plays.
TEST_F(VideoTest, AtTheEndRepeatSeeksBackAndPlaysOn) {
  Show(320, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  video_->SetTimeOrigin(0.0, 0);
  video_->Run();
  ASSERT_TRUE(ServeUntil([&] { return completions_ == 1; })) << "no end within 30 s";
  EXPECT_TRUE(video_->IsRunning());
  EXPECT_LT(video_->GetPosition(), 2 * kSecond - kFrame);
  // It plays on to the end again.
  ASSERT_TRUE(ServeUntil([&] { return completions_ == 2; })) << "no second end within 30 s";
}

TEST_F(VideoTest, AHandlerOfTheEndKeepsTheGraphAsItIs) {
  Show(320, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  // Set before Run, so that the handler already claims the first end.
  completeResult_ = 1;
  video_->Run();
  ASSERT_TRUE(ServeUntil([&] { return completions_ == 1; }));
  t::Pump();
  EXPECT_TRUE(video_->IsRunning());
  // Neither a seek back nor a stop happened: the position is still within the last two frames,
  // above 19,333,332 of 20,000,000.
  EXPECT_GT(video_->GetPosition(), 2 * kSecond - 2 * kFrame);
}

// A clip cut to 4 KiB, left playing with repeat on: it plays what it has once and stops (it used to seek back
// at each end however little had played, round and round, growing q7 by 16 MB/s), and what went wrong is
// shown and logged once.
TEST_F(VideoTest, AClipCutShortStopsAtItsEndAndSaysItsErrorOnce) {
  q7test::TempDir dir;
  const std::string whole = q7test::ReadFile(g_clips->video);
  // Makes sure that 4096 bytes are really a part of the clip; a shorter clip would be written
  // whole, and the test would prove nothing.
  ASSERT_GT(whole.size(), 4096u);
  const std::string cut = (dir / "cut.ogg").string();
  q7test::WriteFile(cut, whole.substr(0, 4096));
  q7::testing::CLogCapture log;
  Show(320, 240);
  video_->SetFileName(W(cut));
  ASSERT_TRUE(video_->GetRepeat());
  video_->Run();
  // How the damage shows is left open: an end, an error message or a plain stop each finish this
  // wait. The next one then insists on the stopped state.
  ASSERT_TRUE(ServeUntil([&] { return completions_ > 0 || !video_->GetMessageText().empty() || State() == 0; }));
  ASSERT_TRUE(ServeUntil([&] { return State() == 0; })) << "still playing after " << completions_ << " ends";
  const int ends = completions_;
  const std::wstring shown = video_->GetMessageText();
  // Whatever the graph still had queued is served: no new start, no second end, nothing said twice.
  for (int i = 0; i < 20; ++i) {
    plat::ui::WaitForInput(10);
    t::Pump();
  }
  // Zero ends are fine as well, since an error may stop the clip before it reaches one.
  EXPECT_LE(completions_, 1);
  EXPECT_EQ(completions_, ends);
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(video_->GetMessageText(), shown);
  EXPECT_LE(q7::testing::CountLogLines(log, "stopped:"), 1u) << log.Text();
  // The window and the log have to agree: a message that was shown must have its one line in the
  // log.
  if (!shown.empty()) {
    EXPECT_EQ(q7::testing::CountLogLines(log, "stopped:"), 1u) << log.Text();
  }
}

TEST_F(VideoTest, WithoutRepeatTheEndStops) {
  Show(320, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  // Set after opening and before Run, as repeat is on by default and would send the clip back to
  // its start.
  video_->SetRepeat(false);
  video_->Run();
  ASSERT_TRUE(ServeUntil([&] { return completions_ == 1; }));
  EXPECT_EQ(State(), 0);
}

TEST_F(VideoTest, ARateChangeStopsSetsAndRunsAgain) {
  Show(320, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  video_->Run();
  bar_.states.clear();
  // A difference of 0.0005 is taken as no change: no stop, no word to the bar, and the rate stays
  // at exactly 1.0.
  video_->SetRate(1.0005);
  EXPECT_TRUE(bar_.states.empty());
  EXPECT_EQ(video_->GetRate(), 1.0);
  video_->SetRate(2.0);
  // The rate is changed on a stopped graph, so the bar hears a stop and then a run. The running
  // state from before the change is restored.
  EXPECT_EQ(bar_.states, (std::vector<int>{0, 2}));
  EXPECT_EQ(video_->GetRate(), 2.0);
  // Twice as fast: the end comes before half the clip's time passed... it still comes.
  ASSERT_TRUE(ServeUntil([&] { return completions_ == 1; }));
}

// The bar's room is 22 in height and is added only while the bar is visible: 10 + 22 = 32 without
// a graph, 240 + 22 = 262 with the clip, and 240 once the bar is hidden. The width is not
// affected. CFakeBar starts visible.
TEST_F(VideoTest, TheMeasureIsTheClipsSizeWithRoomForAVisibleBar) {
  Show(320, 240);
  SIZE measured{};
  video_->ResetMeasure();
  video_->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cx, 10);  // no graph: the preferred size, the bar's room added
  EXPECT_EQ(measured.cy, 10 + 22);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  video_->ResetMeasure();
  video_->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cx, 320);
  EXPECT_EQ(measured.cy, 240 + 22);
  // Hiding the bar tells it, and the measure loses its room; showing it again resets its slider.
  const int resets = bar_.resets, positions = bar_.positions;
  video_->SetControlVisible(false);
  EXPECT_FALSE(bar_.IsVisible());
  EXPECT_EQ(bar_.resets, resets);
  video_->ResetMeasure();
  video_->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cy, 240);
  video_->SetControlVisible(false);  // unchanged: nothing
  video_->SetControlVisible(true);
  EXPECT_TRUE(bar_.IsVisible());
  EXPECT_EQ(bar_.resets, resets + 1);
  EXPECT_EQ(bar_.positions, positions + 1);
}

// The 320 x 240 picture is centred in a window 400 wide, which leaves borders of 40 on the left
// and right. The picture has seven bars, so 320 / 14 = 22 is half a bar, and x = 62 is the middle
// of the first one.
TEST_F(VideoTest, TheVideoWindowShowsOnlyForAPlayableRender) {
  HWND hwnd = Show(400, 240);
  video_->SetBorderColor(RGB(0, 0, 255));
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  ASSERT_TRUE(ServeUntil([&] {
    UpdateWindow(top_);
    return NearBar(t::Pixel(hwnd, {40 + 320 / 14, 40}), q7test::kPatternBars[0]);
  })) << "the first frame never showed";
  EXPECT_EQ(t::Pixel(hwnd, {10, 120}), RGB(0, 0, 255));  // the renderer's border, letterboxed
  // A failure: the window's own border colour and the message box at the top.
  ASSERT_TRUE(video_->SetFileName(W(g_clips->text)));
  UpdateWindow(top_);
  // This point lay inside the picture a moment ago. The border colour there shows that the last
  // frame of the old clip is gone.
  EXPECT_EQ(t::Pixel(hwnd, {200, 230}), RGB(0, 0, 255));
  // The message box reaches this far to the right but keeps clear of the window's corner, where
  // the border colour shows.
  EXPECT_EQ(t::Pixel(hwnd, {380, 10}), GetLightButtonFaceColor());
  EXPECT_EQ(t::Pixel(hwnd, {2, 2}), RGB(0, 0, 255));
}

TEST_F(VideoTest, MouseMovesOverTheVideoReachTheWindowsEvent) {
  HWND hwnd = Show(320, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  int moves = 0;
  struct Counter {
    int* n;
    void On(CWin32Args* a) {
      ++*n;
      a->result = 0;
    }
  } counter{&moves};
  video_->OnMouseMove.Add(new vrn::CEventHandlerImplT<Counter, CWin32Args>(&counter, &Counter::On));
  POINT at{100, 100};
  // The mouse is moved in screen coordinates, so the point inside the window is converted first.
  ClientToScreen(hwnd, &at);
  t::MoveMouse(at);
  ASSERT_TRUE(ServeUntil([&] { return moves > 0; }));
}

TEST_F(VideoTest, ASnapshotDrawsTheFrameLetterboxedIntoAMemoryDc) {
  Show(400, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  CMemoryDc memory(400, 240, RGB(0, 255, 0));
  // The clip is open but was never run, so the snapshot has to work from a stopped graph.
  video_->DrawSnapshot(memory.Dc());
  for (int bar = 0; bar < 7; ++bar) {
    // The middle of each bar, past the border of 40: bar 0 is read at x = 62, bar 6 at 40 + 13 *
    // 320 / 14 = 337.
    const COLORREF c = GetPixel(memory.Dc(), 40 + (2 * bar + 1) * 320 / 14, 40);
    EXPECT_TRUE(NearBar(c, q7test::kPatternBars[bar])) << "bar " << bar << ": " << std::hex << c;
  }
  EXPECT_EQ(GetPixel(memory.Dc(), 20, 120), RGB(0, 255, 0));  // outside the picture: untouched
  EXPECT_EQ(GetPixel(memory.Dc(), 380, 120), RGB(0, 255, 0));
}

TEST_F(VideoTest, AKeyedOverlayShowsOverTheVideo) {
  HWND hwnd = Show(400, 240);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  CMemoryDc overlay(100, 60, RGB(255, 0, 0));
  // The middle is filled with the colour the video itself names as its key, which must let the
  // picture through; the red rim around it must stay.
  overlay.Fill(video_->GetOverlayColorKey(), RECT{20, 20, 80, 40});
  video_->ShowOverlayBitmap(overlay.Dc(), 100, 60, 1.0f, true);
  // 100 / 400 of the picture's 320: 80 x 60 from the picture's corner (40, 0).
  ASSERT_TRUE(ServeUntil([&] {
    UpdateWindow(top_);
    return t::Pixel(hwnd, {43, 3}) == RGB(255, 0, 0);
  })) << "the overlay never showed";
  // The overlay is shrunk to 0.8 of its width, so this point is (80 - 40) / 0.8 = 50 across and 30
  // down in it, inside the keyed part. Below it lies the first bar, which reaches to about x = 85.
  EXPECT_TRUE(NearBar(t::Pixel(hwnd, {80, 30}), q7test::kPatternBars[0]));  // the keyed middle
  video_->HideOverlayBitmap();
  UpdateWindow(top_);
  EXPECT_TRUE(NearBar(t::Pixel(hwnd, {43, 3}), q7test::kPatternBars[0]));
}

// A renderer whose current image is whatever the test puts in it.
class CLyingRenderer : public com::CComObjectRootEx<com::MultiThreadModel>,
                             public IBaseFilter,
                             public IBasicVideo {
 public:
  // Static because the test never holds the renderer: it is created through its class id when the
  // graph is built, and this is how the test reaches it.
  static std::vector<std::uint8_t> image;
  // The interfaces the object can be asked for. One that is implemented but not listed here would
  // not be found; the null entry ends the table.
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry entries[] = {{&uuidof<IBaseFilter>(), &com::CastTo<CLyingRenderer, IBaseFilter>},
                                                  {&uuidof<IBasicVideo>(), &com::CastTo<CLyingRenderer, IBasicVideo>},
                                                  {nullptr, nullptr}};
    return entries;
  }
  HRESULT EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  HRESULT FindPin(const wchar_t*, IPin**) override { return VFW_E_NOT_FOUND; }
  // Called in two steps: without a buffer it tells the size, with one it copies. The image must
  // stay the same between the two calls, so the test changes it only between snapshots.
  HRESULT GetCurrentImage(LONG* size, LONG* buffer) override {
    if (!buffer) {
      *size = LONG(image.size());
      return S_OK;
    }
    std::memcpy(buffer, image.data(), image.size());
    return S_OK;
  }
  HRESULT GetVideoSize(LONG* w, LONG* h) override {
    *w = 2;
    *h = 2;
    return S_OK;
  }
  // The 2 x 2 image is stretched over the whole 20 x 20 window, so one pixel in the middle tells
  // whether it was drawn.
  HRESULT GetDestinationPosition(LONG* l, LONG* t, LONG* w, LONG* h) override {
    *l = *t = 0;
    *w = *h = 20;
    return S_OK;
  }
};
std::vector<std::uint8_t> CLyingRenderer::image;

// Builds a 2 x 2 picture of 32 bits a pixel: 40 bytes of header and 16 of pixels, 56 in all.
// clrUsed and biSize go into the header as given, with no regard to the real size, and cut takes
// bytes off the end: 1 damages the last pixel, 16 leaves the bare header, 40 leaves 16 bytes of
// it. It must not exceed 56.
std::vector<std::uint8_t> RedDib(DWORD clrUsed, DWORD biSize, std::size_t cut) {
  BITMAPINFOHEADER h{};
  h.biSize = biSize;
  h.biWidth = 2;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biClrUsed = clrUsed;
  std::vector<std::uint8_t> dib(sizeof(h) + 16);
  std::memcpy(dib.data(), &h, sizeof(h));
  for (int i = 0; i < 4; ++i) {
    // Pixels of a 32-bit DIB are stored as blue, green, red and an unused byte.
    const std::uint8_t red[4] = {0, 0, 255, 0};
    std::memcpy(dib.data() + sizeof(h) + 4 * i, red, 4);
  }
  dib.resize(dib.size() - cut);
  return dib;
}

TEST_F(VideoTest, ASnapshotChecksTheDibAgainstItsBuffer) {
  // Must come before the file is opened, as the renderer is created while the graph is built.
  // TearDown registers the real classes again.
  com::RegisterBuiltinClass(CLSID_VideoMixingRenderer, &com::CreateObject<CLyingRenderer, com::Aggregation::kRefused>);
  Show(20, 20);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  CMemoryDc memory(20, 20, RGB(0, 255, 0));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> dib;
    bool drawn;
  };
  // A colour table of 2^30 entries of 4 bytes takes 2^32 bytes, which wraps to 0 in 32-bit
  // arithmetic; a size check done in 32 bits would let that case through.
  const Case cases[] = {
      {"a sound one", RedDib(0, 40, 0), true},
      {"a header of 1000 bytes", RedDib(0, 1000, 0), false},
      {"a colour table of 2^30 entries", RedDib(1u << 30, 40, 0), false},
      {"pixels cut short", RedDib(0, 40, 1), false},
      {"no more than a header", RedDib(0, 40, 16), false},
      {"less than a header", RedDib(0, 40, 40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have painted red, so the green that means "not drawn" is laid down anew.
    memory.Fill(RGB(0, 255, 0));
    CLyingRenderer::image = c.dib;
    video_->DrawSnapshot(memory.Dc());
    EXPECT_EQ(GetPixel(memory.Dc(), 10, 10), c.drawn ? RGB(255, 0, 0) : RGB(0, 255, 0));
  }
}

// A graph that runs and never leaves running.
class CStuckGraph : public com::CComObjectRootEx<com::MultiThreadModel>,
                          public IGraphBuilder,
                          public IMediaControl {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry entries[] = {{&uuidof<IGraphBuilder>(), &com::CastTo<CStuckGraph, IGraphBuilder>},
                                                  {&uuidof<IMediaControl>(), &com::CastTo<CStuckGraph, IMediaControl>},
                                                  {nullptr, nullptr}};
    return entries;
  }
  HRESULT AddFilter(IBaseFilter*, const wchar_t*) override { return S_OK; }
  HRESULT RemoveFilter(IBaseFilter*) override { return S_OK; }
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  HRESULT RenderFile(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT Run() override { return S_OK; }
  // S_FALSE says that the change of state has begun but is not finished, which makes the caller
  // wait for it.
  HRESULT Pause() override { return S_FALSE; }
  HRESULT Stop() override { return S_FALSE; }
  // Succeeds at once and reports running every time, whatever timeout is asked for, so a wait for
  // another state can end only by the caller's own bound.
  HRESULT GetState(LONG, OAFilterState* state) override {
    *state = State_Running;
    return S_OK;
  }
};

// A graph whose playing fails, and says so three times over (as a stream that cannot be decoded does).
class CFailingGraph : public com::CComObjectRootEx<com::MultiThreadModel>,
                      public IGraphBuilder,
                      public IMediaControl,
                      public IMediaEventEx {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry entries[] = {{&uuidof<IGraphBuilder>(), &com::CastTo<CFailingGraph, IGraphBuilder>},
                                                  {&uuidof<IMediaControl>(), &com::CastTo<CFailingGraph, IMediaControl>},
                                                  {&uuidof<IMediaEvent>(), &com::CastTo<CFailingGraph, IMediaEvent>},
                                                  {&uuidof<IMediaEventEx>(), &com::CastTo<CFailingGraph, IMediaEventEx>},
                                                  {nullptr, nullptr}};
    return entries;
  }
  HRESULT AddFilter(IBaseFilter*, const wchar_t*) override { return S_OK; }
  HRESULT RemoveFilter(IBaseFilter*) override { return S_OK; }
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  HRESULT RenderFile(const wchar_t*, const wchar_t*) override { return S_OK; }
  // Queues three errors but posts a single message, so the receiver has to read events until
  // GetEvent fails in order to see them all. Posting lets Run return before the error is heard,
  // and the window must have been named through SetNotifyWindow beforehand.
  HRESULT Run() override {
    m_state = State_Running;
    m_errors = 3;
    if (m_window) PostMessageW(reinterpret_cast<HWND>(m_window), static_cast<UINT>(m_message), 0, 0);
    return S_OK;
  }
  HRESULT Pause() override {
    m_state = State_Paused;
    return S_OK;
  }
  HRESULT Stop() override {
    m_state = State_Stopped;
    ++stops;
    return S_OK;
  }
  HRESULT GetState(LONG, OAFilterState* state) override {
    *state = m_state;
    return S_OK;
  }
  // Hands out one queued error per call, with its HRESULT in the first parameter, and ends the
  // reader's loop with E_ABORT once none is left.
  HRESULT GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG) override {
    if (m_errors == 0) return E_ABORT;
    --m_errors;
    *code = EC_ERRORABORT;
    *p1 = static_cast<LONG_PTR>(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    *p2 = 0;
    return S_OK;
  }
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND hwnd, LONG message, LONG_PTR) override {
    m_window = hwnd;
    m_message = message;
    return S_OK;
  }
  // Static for the same reason as CLyingRenderer's image: the graph is created by class id, out of
  // the test's reach. The count outlives the object, so the test zeroes it.
  static inline int stops = 0;

 private:
  OAFilterState m_state = State_Stopped;
  int m_errors = 0;
  OAHWND m_window = 0;
  LONG m_message = 0;
};

// An error while playing stops the video and shows once, in the window and the log, however often the
// graph repeats it.
TEST_F(VideoTest, AnErrorWhilePlayingStopsTheVideoAndShowsOnce) {
  q7::testing::CLogCapture log;
  com::RegisterBuiltinClass(CLSID_FilterGraph, &com::CreateObject<CFailingGraph, com::Aggregation::kRefused>);
  Show(200, 150);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  EXPECT_TRUE(video_->GetMessageText().empty());
  // Opening may stop the graph too; counting from here leaves the stops that follow the error.
  CFailingGraph::stops = 0;
  video_->Run();
  ASSERT_TRUE(ServeUntil([&] { return !video_->GetMessageText().empty(); }));
  t::Pump();
  EXPECT_EQ(video_->GetMessageText(), FormatSystemError(ERROR_INVALID_DATA));
  EXPECT_EQ(State(), 0);
  EXPECT_GE(CFailingGraph::stops, 1);
  EXPECT_EQ(q7::testing::CountLogLines(log, "stopped:"), 1u) << log.Text();
  // An error is not an end: OnComplete must stay silent, or its handlers would take a failed clip
  // for one played through.
  EXPECT_EQ(completions_, 0);
}

TEST_F(VideoTest, PauseAndStopGiveUpAfterTwoSecondsAndSaySoOnce) {
  q7::testing::CLogCapture log;
  com::RegisterBuiltinClass(CLSID_FilterGraph, &com::CreateObject<CStuckGraph, com::Aggregation::kRefused>);
  Show(20, 20);
  ASSERT_TRUE(video_->SetFileName(W(g_clips->video)));
  bar_.states.clear();
  const auto start = std::chrono::steady_clock::now();
  video_->Pause();
  const auto waited = std::chrono::steady_clock::now() - start;
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(waited, 2s);
  // The bar is told even though the pause failed, and it sees the true state, still running.
  EXPECT_EQ(bar_.states, std::vector<int>{2});
  std::vector<q7::testing::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].text.find(L"paused"), std::wstring::npos);
  // Pause and Stop each wait and log on their own; clearing between them lets one line be expected
  // from each.
  log.Clear();
  video_->Stop();
  lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].text.find(L"stopped"), std::wstring::npos);
}

// Destroys the video while its graph is running, fifty times, with and without an audio stream in
// turn. The wait for a position above 0 makes sure that playback is really under way before the
// reset.
TEST_F(VideoTest, CyclesOfOpenPlayAndDestroyWithFramesInFlight) {
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    auto video = std::make_unique<CVrnVideo>();
    video->Create(top_);
    SetWindowPos(video->GetHwnd(), nullptr, 0, 0, 160, 120, SWP_NOZORDER);
    video->SetFileName(W(i % 2 ? g_clips->videoAudio : g_clips->video));
    ASSERT_EQ(video->GetRenderResult(), S_OK);
    video->Run();
    ASSERT_TRUE(ServeUntil([&] { return video->GetPosition() > 0; })) << "never played";
    video.reset();
  }
}

// Filters of the builder's sets, as built-in classes of the test.
class CTestFilter : public com::CComObjectRootEx<com::MultiThreadModel>, public IBaseFilter {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry entries[] = {{&uuidof<IBaseFilter>(), &com::CastTo<CTestFilter, IBaseFilter>},
                                                  {nullptr, nullptr}};
    return entries;
  }
  HRESULT EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  HRESULT FindPin(const wchar_t*, IPin**) override { return VFW_E_NOT_FOUND; }
};

TEST(CustomGraphBuilder, FilterSetsComeFromWhatIsInstalled) {
  plat::media::RegisterMediaClasses();
  CComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, &graph), S_OK);
  EXPECT_EQ(CCustomGraphBuilder(nullptr).AddDefaultFilters(), E_POINTER);
  EXPECT_EQ(CCustomGraphBuilder(nullptr).AddFilters(1), E_POINTER);
  CCustomGraphBuilder builder(graph);
  EXPECT_EQ(builder.AddDefaultFilters(), S_OK);  // none installed: skipped
  EXPECT_FALSE(builder.CanCreateFilters());
  // Asking for a set by number fails when its filters are not installed, while the default filters
  // above are optional and merely skipped.
  EXPECT_EQ(builder.AddFilters(1), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(builder.GetFilterA(), nullptr);
  // Set A's second choice and set B's first, installed.
  const CLSID a2{0x79DF8A70, 0xE7D5, 0x49DB, {0xAD, 0xC4, 0xA4, 0xBE, 0x0E, 0x19, 0x3A, 0xA2}};
  const CLSID b1{0x2F75E451, 0xA88C, 0x4939, {0xBF, 0xBD, 0xD9, 0x2D, 0x48, 0xC1, 0x02, 0xF2}};
  com::RegisterBuiltinClass(a2, &com::CreateObject<CTestFilter, com::Aggregation::kRefused>);
  com::RegisterBuiltinClass(b1, &com::CreateObject<CTestFilter, com::Aggregation::kRefused>);
  // Filters A and B could be created by now, but this set needs C as well. The failure must leave
  // nothing behind, which the null GetFilterA confirms.
  EXPECT_EQ(builder.AddFilters(2), REGDB_E_CLASSNOTREG);  // set C is missing: nothing added
  EXPECT_EQ(builder.GetFilterA(), nullptr);
  EXPECT_EQ(builder.AddFilters(1), S_OK);
  EXPECT_NE(builder.GetFilterA(), nullptr);
  EXPECT_NE(builder.GetFilterB(), nullptr);
  EXPECT_NE(builder.GetFilterA(), builder.GetFilterB());
  EXPECT_EQ(builder.GetFilterC(), nullptr);
  // Having A and B is not enough for this answer; set C still has nothing installed.
  EXPECT_FALSE(builder.CanCreateFilters());
}

TEST_F(VideoTest, TheRendererIsConnectedOnlyWhenVideoIsRendered) {
  EXPECT_FALSE(CCustomGraphBuilder::IsFilterConnected(nullptr));
  for (const auto& [path, connected] : {std::pair{g_clips->video, true}, std::pair{g_clips->audio, false}}) {
    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, &graph), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, &renderer), S_OK);
    // The renderer is put into the graph before the file is rendered, so that rendering can
    // connect to it. With the audio clip it stays in the graph unconnected, and RenderFile
    // succeeds all the same.
    graph->AddFilter(renderer, L"Video Mixing Renderer");
    ASSERT_EQ(graph->RenderFile(W(path).c_str(), nullptr), S_OK);
    EXPECT_EQ(CCustomGraphBuilder::IsFilterConnected(renderer), connected) << path;
  }
}

TEST(RunningObjectTable, IsNotPartOfThisSystem) {
  // Starts at a value other than 0, so that the check below proves the call cleared it.
  DWORD cookie = 5;
  EXPECT_EQ(RegisterGraphInRot(nullptr, &cookie), E_NOTIMPL);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(RevokeGraphFromRot(1), E_NOTIMPL);
}

}  // namespace
