// The video control bar in its preview, over a graph double that settles at once and records what it is
// told: the bar disabled and without a timer for no video or an unplayable one; a slider movement that
// pauses a running video at its first notification, seeks at every one and runs it again at its end, and
// leaves a paused or stopped one paused; the timer on the manual clock that follows the position except
// while the slider moves; the button's two images; the tip; the layout and what the bar ignores.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/core/ctrl_factory.h"
#include "common/ui/rich/register_controls.h"
#include "common/ui/rich/video_control_bar.h"
#include "common/ui/rich/video_preview.h"
#include "common/ui/rich/vrn_video.h"
#include "platform/base/clock.h"
#include "platform/com/activation.h"
#include "platform/comctl/toolbar.h"
#include "platform/comctl/trackbar.h"
#include "platform/media/graph.h"
#include "platform/ui/ui_test.h"
#include "tests/temp_home.h"

namespace {

namespace t = plat::ui::test;

// Media times count units of 100 ns. On the slider's range of 1000, one step of this clip is
// 20'000 units, or 2 ms.
constexpr std::int64_t kDuration = 20'000'000;  // 2 s

// What the graph double was asked, in order: "run", "pause", "stop", "seek N".
std::vector<std::string> g_calls;
// The result RenderFile gives. A test sets it before Show opens the file, and SetUp puts it back
// to S_OK so that no case leaks into the next test.
HRESULT g_renderResult = S_OK;
std::int64_t g_duration = kDuration;
int g_graphs = 0;  // live doubles

// One object answers for all three interfaces, so a state change through IMediaControl and a seek
// through IMediaSeeking land in the same g_calls and their order can be checked. Nothing moves the
// position by itself: a seek sets it, or the test writes it to play the clip forward.
class FakeGraph final : public IGraphBuilder, public IMediaControl, public IMediaSeeking {
 public:
  FakeGraph() { ++g_graphs; }
  ~FakeGraph() { --g_graphs; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Each of the three bases brings its own IUnknown, so the cast has to pick one. IUnknown is
    // answered with the IGraphBuilder pointer whichever interface is asked, which keeps the COM
    // identity rule that one object has one IUnknown.
    if (riid == uuidof<IUnknown>() || riid == uuidof<IGraphBuilder>() || riid == uuidof<IFilterGraph>())
      *ppv = static_cast<IGraphBuilder*>(this);
    else if (riid == uuidof<IMediaControl>())
      *ppv = static_cast<IMediaControl*>(this);
    else if (riid == uuidof<IMediaSeeking>())
      *ppv = static_cast<IMediaSeeking*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG Release() override {
    // The count is copied first because m_refs is gone once the object has deleted itself.
    const long left = --m_refs;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  // IGraphBuilder
  HRESULT AddFilter(IBaseFilter*, const wchar_t*) override { return S_OK; }
  HRESULT RemoveFilter(IBaseFilter*) override { return S_OK; }
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  // The path is not looked at, so a missing file gets the same answer as one that exists; the
  // refusal of a missing file has to come from the caller.
  HRESULT RenderFile(const wchar_t*, const wchar_t*) override { return g_renderResult; }
  // IMediaControl: every change settles at once.
  HRESULT Run() override { return Change(2, "run"); }
  HRESULT Pause() override { return Change(1, "pause"); }
  HRESULT Stop() override { return Change(0, "stop"); }
  // The timeout is ignored: the state was set within Run, Pause or Stop, so there is nothing to
  // wait for.
  HRESULT GetState(LONG, OAFilterState* state) override {
    if (!state) return E_POINTER;
    *state = m_state;
    return S_OK;
  }
  // IMediaSeeking
  HRESULT IsFormatSupported(const GUID* format) override {
    // S_FALSE is the answer for an unsupported format. It is a success code, so a caller has to
    // compare with S_OK and not use SUCCEEDED.
    return format && *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT GetTimeFormat(GUID* format) override {
    if (format) *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(REFERENCE_TIME*, const GUID*, REFERENCE_TIME, const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(REFERENCE_TIME* duration) override {
    if (duration) *duration = g_duration;
    return S_OK;
  }
  HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) override {
    if (current) *current = position;
    // The stop position stays at kDuration even when a test changes g_duration, so the
    // zero-duration test alters just what GetDuration tells.
    if (stop) *stop = kDuration;
    return S_OK;
  }
  HRESULT SetPositions(REFERENCE_TIME* current, DWORD flags, REFERENCE_TIME*, DWORD) override {
    // Just a plain absolute seek moves the position and is recorded. Other flags, even absolute
    // positioning combined with another one, get S_OK and leave no entry in g_calls.
    if (current && flags == AM_SEEKING_AbsolutePositioning) {
      position = *current;
      g_calls.push_back("seek " + std::to_string(position));
    }
    return S_OK;
  }
  HRESULT SetRate(double) override { return S_OK; }
  HRESULT GetRate(double* rate) override {
    if (rate) *rate = 1.0;
    return S_OK;
  }

  // The double made most recently, held without a reference. Use it while the preview that opened
  // it is alive; a later graph replaces it.
  static FakeGraph* last;
  REFERENCE_TIME position = 0;

 private:
  // Stores the state before it records the call and returns S_OK, not S_FALSE, which would mean
  // that the change is still under way.
  HRESULT Change(OAFilterState to, const char* call) {
    m_state = to;
    g_calls.emplace_back(call);
    return S_OK;
  }
  // Starts at 0, not 1: whoever creates the object takes the first reference itself, as
  // MakeFakeGraph does.
  long m_refs = 0;
  OAFilterState m_state = 0;
};
FakeGraph* FakeGraph::last = nullptr;

HRESULT MakeFakeGraph(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* graph = new FakeGraph();
  FakeGraph::last = graph;
  // This reference keeps the graph alive through the query. If the query succeeds the count goes
  // 1, 2 and back to 1, which is the caller's; if it fails, the Release takes it from 1 to 0 and
  // deletes the graph.
  graph->AddRef();
  const HRESULT hr = graph->QueryInterface(riid, ppv);
  graph->Release();
  return hr;
}

class VideoControlBarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plat::media::RegisterMediaClasses(); }
  void SetUp() override {
    // Has to come after the suite's RegisterMediaClasses, whose filter graph it replaces, and
    // before a preview opens a file.
    com::RegisterBuiltinClass(CLSID_FilterGraph, &MakeFakeGraph);
    // Set before any window exists, so that the bar's timer runs on the manual clock from its
    // start.
    plat::SetClock(clock_);
    g_calls.clear();
    g_renderResult = S_OK;
    g_duration = kDuration;
    clip_ = dir_ / "clip.ogg";
    // The temporary stream closes at the end of the statement, so the file is on disk before a
    // test opens it. Its text does not matter, as the double reads no file.
    std::ofstream(clip_) << "a clip the double plays";
  }
  void TearDown() override {
    // The preview goes first and the messages are pumped while the manual clock and the double are
    // still in place; the count of live graphs means something only after that.
    if (preview_) preview_->Delete();
    t::Pump();
    plat::SetClock(nullptr);
    plat::media::RegisterMediaClasses();  // the real graph back for the other tests
    EXPECT_EQ(g_graphs, 0) << "every graph released";
  }
  // The preview as a top-level 320 x 200, its video opening path when not empty.
  CVrnVideoControl* Show(const std::wstring& path) {
    // TearDown deletes the preview held here. A test that shows several has to delete each one and
    // clear the pointer before the next Show.
    preview_ = new CVrnVideoPreview();
    preview_->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    if (!path.empty()) preview_->GetVideo()->SetFileName(path);
    preview_->Create(nullptr);
    preview_->SetWindowRect(RECT{40, 40, 360, 240});
    preview_->Relayout();
    t::Pump();
    return preview_->GetControl();
  }
  CVrnVideoControl* ShowClip() { return Show(clip_.wstring()); }
  CVrnVideo* Video() { return preview_->GetVideo(); }
  HWND Slider() { return preview_->GetControl()->GetSlider(); }
  int SliderPos() { return static_cast<int>(SendMessageW(Slider(), TBM_GETPOS, 0, 0)); }
  bool ButtonEnabled() {
    const LRESULT state = SendMessageW(preview_->GetControl()->GetToolBar(), TB_GETSTATE, 88, 0);
    // TB_GETSTATE answers -1 when there is no button 88. All bits of -1 are set, so without the
    // sign check a missing button would pass as enabled.
    return state >= 0 && (state & TBSTATE_ENABLED);
  }
  int ButtonImage() {
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_IMAGE;
    SendMessageW(preview_->GetControl()->GetToolBar(), TB_GETBUTTONINFOW, 88, reinterpret_cast<LPARAM>(&info));
    return info.iImage;
  }
  // The WM_TIMER 1602 the bar gets while time passes.
  std::size_t TimerTicks(std::uint64_t ms) {
    // Drops what the spy saw before, so the count covers this span alone. Time then moves in steps
    // of 50 ms with a pump after each, because pending WM_TIMER messages merge into one: a single
    // jump of 1000 ms could show one tick where four were due. A span that is no multiple of 50 is
    // rounded up.
    spy_.Clear();
    for (std::uint64_t passed = 0; passed < ms; passed += 50) {
      clock_->Advance(50);
      t::Pump();
    }
    std::size_t n = 0;
    for (const auto& m : spy_.Of(preview_->GetControl()->GetHwnd(), {WM_TIMER})) n += m.wParam == 1602;
    return n;
  }
  POINT ThumbMiddle() {
    RECT thumb{};
    SendMessageW(Slider(), TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    POINT p{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
    // The track bar gives the thumb in its own client coordinates, while the mouse input takes
    // screen ones.
    ClientToScreen(Slider(), &p);
    return p;
  }
  // Drags the thumb 60 pixels right in three moves; the calls the graph got meanwhile.
  std::vector<std::string> DragThumb() {
    // Calls from before the drag, such as the Run that started the clip, are dropped, so the first
    // entry returned is the drag's own.
    g_calls.clear();
    const POINT from = ThumbMiddle();
    t::Drag(from, POINT{from.x + 60, from.y}, 3);
    return g_calls;
  }

  std::shared_ptr<plat::ManualClock> clock_ = std::make_shared<plat::ManualClock>(1'000'000);
  t::MessageSpy spy_;
  q7test::TempDir dir_;
  std::filesystem::path clip_;
  CVrnVideoPreview* preview_ = nullptr;
};

TEST_F(VideoControlBarTest, TheFactoryMakesAPreviewOfAVideoTiedToItsBar) {
  CVrnCtrlFactoryImpl factory;
  vrn::ui::rich::RegisterControls(factory);
  IVrnWindow* made = factory.Create("CVrnVideoPreview");
  auto* preview = dynamic_cast<CVrnVideoPreview*>(made);
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(preview->GetChildCount(), 2);
  EXPECT_EQ(preview->GetChild(0), static_cast<IVrnWindow*>(preview->GetVideo()));
  EXPECT_EQ(preview->GetChild(1), static_cast<IVrnWindow*>(preview->GetControl()));
  EXPECT_EQ(preview->GetVideo()->GetControl(), static_cast<IVrnVideoControl*>(preview->GetControl()));
  EXPECT_EQ(preview->GetControl()->GetVideo(), preview->GetVideo());
  std::int32_t value = -1;
  ASSERT_TRUE(preview->GetIntProperty(64, value));
  EXPECT_EQ(value, 0) << "no spacing between the video and its bar";
  ASSERT_TRUE(preview->GetControl()->GetIntProperty(31, value));
  EXPECT_EQ(value, 22);
  // This preview is not in preview_, so TearDown does not know of it and the test deletes it
  // itself.
  made->Delete();
}

TEST_F(VideoControlBarTest, WithoutAPlayableVideoTheSliderAndButtonAreOffAndNoTimerRuns) {
  const struct {
    const char* what;
    bool file;
    bool exists;
    HRESULT render;
  } cases[] = {
      {"no file", false, false, S_OK},
      {"a missing file", true, false, S_OK},
      {"nothing decodes", true, true, VFW_E_INVALIDMEDIATYPE},
      {"an unknown subtype", true, true, VFW_E_INVALIDSUBTYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before Show, since the file is opened there.
    g_renderResult = c.render;
    Show(!c.file ? L"" : c.exists ? clip_.wstring() : (dir_ / "missing.ogg").wstring());
    EXPECT_FALSE(IsWindowEnabled(Slider()));
    EXPECT_FALSE(ButtonEnabled());
    Video()->Run();  // a graph that runs anyway: the bar still does not follow it
    // With the timer's period of 250 ms, a running timer would tick four times in this span.
    EXPECT_EQ(TimerTicks(1000), 0u);
    preview_->Delete();
    // Cleared so that TearDown does not delete the same preview again.
    preview_ = nullptr;
    t::Pump();
  }
  // A bar without any video: its button does nothing and its slider moves nothing.
  auto* bar = new CVrnVideoControl();
  bar->SetStyle(WS_POPUP | WS_VISIBLE);
  bar->Create(nullptr);
  bar->SetWindowRect(RECT{40, 40, 300, 62});
  t::Pump();
  EXPECT_FALSE(IsWindowEnabled(bar->GetSlider()));
  SendMessageW(bar->GetHwnd(), WM_COMMAND, MAKEWPARAM(88, 0), 0);
  SendMessageW(bar->GetHwnd(), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(bar->GetSlider()));
  EXPECT_FALSE(bar->IsTracking());
  bar->Delete();
}

TEST_F(VideoControlBarTest, APlayableVideoEnablesTheBarAndTheTimerFollowsItWhileItRuns) {
  ShowClip();
  EXPECT_TRUE(IsWindowEnabled(Slider()));
  EXPECT_TRUE(ButtonEnabled());
  EXPECT_EQ(SendMessageW(Slider(), TBM_GETRANGEMAX, 0, 0), 1000);
  EXPECT_EQ(SendMessageW(Slider(), TBM_GETLINESIZE, 0, 0), 10);
  EXPECT_EQ(SendMessageW(Slider(), TBM_GETPAGESIZE, 0, 0), 100);
  EXPECT_EQ(SendMessageW(Slider(), TBM_GETTHUMBLENGTH, 0, 0), 18);
  EXPECT_EQ(TimerTicks(1000), 0u) << "stopped after opening: no timer";
  Video()->Run();
  // A quarter of the clip is 5'000'000 of 20'000'000, which is 250 on the slider's range of 1000.
  // The slider takes it at the next tick, 250 ms on.
  FakeGraph::last->position = kDuration / 4;
  EXPECT_EQ(TimerTicks(250), 1u);
  EXPECT_EQ(SliderPos(), 250);
  FakeGraph::last->position = kDuration / 2;
  EXPECT_EQ(TimerTicks(500), 2u);
  EXPECT_EQ(SliderPos(), 500);
  Video()->Pause();
  EXPECT_EQ(TimerTicks(1000), 0u) << "a paused video stops the timer";
}

TEST_F(VideoControlBarTest, ADurationOfZeroPutsTheSliderAtZero) {
  g_duration = 0;
  ShowClip();
  // The slider starts away from zero, so the 0 at the end can only come from the tick and not from
  // a slider that was left alone.
  SendMessageW(Slider(), TBM_SETPOS, TRUE, 700);
  Video()->Run();
  FakeGraph::last->position = 5'000'000;
  EXPECT_EQ(TimerTicks(250), 1u);
  EXPECT_EQ(SliderPos(), 0);
}

TEST_F(VideoControlBarTest, DraggingPausesARunningVideoSeeksAtEveryNotificationAndRunsItAtTheEnd) {
  CVrnVideoControl* bar = ShowClip();
  int slides = 0;
  struct Counter {
    int* n;
    void On(CWin32Args*) { ++*n; }
  } counter{&slides};
  bar->OnSlide.Add(new vrn::CEventHandlerImplT<Counter, CWin32Args>(&counter, &Counter::On));
  Video()->Run();
  const std::vector<std::string> calls = DragThumb();
  // The smallest list accepted is a pause, two seeks and a run. It also guards front, back and the
  // index size() - 2 used below.
  ASSERT_GE(calls.size(), 4u) << "a pause, seeks, a run";
  EXPECT_EQ(calls.front(), "pause") << "at the first notification";
  EXPECT_EQ(calls.back(), "run") << "at TB_ENDTRACK";
  std::size_t seeks = 0;
  // Goes over the entries between the first and the last, with four calls the indexes 1 and 2. A
  // call other than a seek there fails, so the pause and the run happen once each.
  for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].rfind("seek ", 0), 0u) << calls[i];
    ++seeks;
  }
  EXPECT_EQ(static_cast<std::size_t>(slides), seeks) << "OnSlide after every seek";
  // Turns the slider's place back into media time: at 400, for example, 20'000'000 * 400 / 1000 =
  // 8'000'000.
  EXPECT_EQ(calls[calls.size() - 2], "seek " + std::to_string(kDuration * SliderPos() / 1000))
      << "the last seek is where the slider stopped";
  EXPECT_TRUE(Video()->IsRunning());
  EXPECT_FALSE(bar->IsTracking());

  // A paused video stays paused; a stopped one is left paused at the new place.
  Video()->Pause();
  std::vector<std::string> paused = DragThumb();
  for (const std::string& call : paused) EXPECT_EQ(call.rfind("seek ", 0), 0u) << "paused: only seeks, " << call;
  EXPECT_TRUE(Video()->IsPaused());
  Video()->Stop();
  std::vector<std::string> stopped = DragThumb();
  ASSERT_FALSE(stopped.empty());
  // A stopped clip is paused before it is sought, like a running one, but the end of the drag does
  // not run it.
  EXPECT_EQ(stopped.front(), "pause");
  EXPECT_NE(stopped.back(), "run");
  EXPECT_TRUE(Video()->IsPaused());
  EXPECT_EQ(FakeGraph::last->position, kDuration * SliderPos() / 1000);
}

TEST_F(VideoControlBarTest, TheTimerLeavesTheSliderAloneWhileItIsTracked) {
  CVrnVideoControl* bar = ShowClip();
  Video()->Run();
  const POINT from = ThumbMiddle();
  // The drag is made by hand, not with t::Drag, so that the button is still down while the checks
  // below are made.
  plat::ui::input::MouseMove(from);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, from);
  t::Pump();
  POINT to{from.x + 40, from.y};
  plat::ui::input::MouseMove(to);
  t::Pump();
  ASSERT_TRUE(bar->IsTracking());
  const int held = SliderPos();
  FakeGraph::last->position = kDuration * 9 / 10;  // the video would be elsewhere
  EXPECT_EQ(TimerTicks(1000), 0u) << "paused while tracking: no timer either";
  // The timer is stopped during the drag, so a tick is sent by hand. It reaches the bar's own
  // guard: if the bar followed it, the slider would jump to 900.
  SendMessageW(bar->GetHwnd(), WM_TIMER, 1602, 0);
  EXPECT_EQ(SliderPos(), held) << "the timer's position update is held back";
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, to);
  t::Pump();
  EXPECT_FALSE(bar->IsTracking());
  EXPECT_TRUE(Video()->IsRunning());
  // Set again because the end of the drag seeks to the slider's place and overwrites the value
  // written above. 9/10 of the clip is 900 on the slider.
  FakeGraph::last->position = kDuration * 9 / 10;
  EXPECT_GE(TimerTicks(250), 1u);
  EXPECT_EQ(SliderPos(), 900) << "followed again";
}

TEST_F(VideoControlBarTest, TheButtonTogglesItsImagesAndTellsItsTip) {
  CVrnVideoControl* bar = ShowClip();
  HWND toolBar = bar->GetToolBar();
  EXPECT_EQ(ButtonImage(), 0) << "stopped: play";
  RECT button{};
  SendMessageW(toolBar, TB_GETRECT, 88, reinterpret_cast<LPARAM>(&button));
  POINT middle{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
  // TB_GETRECT answers in the tool bar's client coordinates; the click needs a point on the
  // screen.
  ClientToScreen(toolBar, &middle);
  t::Click(middle);
  EXPECT_TRUE(Video()->IsRunning());
  EXPECT_EQ(ButtonImage(), 1) << "running: pause";
  t::Click(middle);
  EXPECT_TRUE(Video()->IsPaused());
  EXPECT_EQ(ButtonImage(), 0);
  EXPECT_EQ(g_calls.back(), "pause");

  // The tip's request is made by hand, with the button's id as its sender, so the text can be read
  // without a tip on the screen.
  NMTTDISPINFOW info{};
  info.hdr = NMHDR{nullptr, 88, TTN_GETDISPINFOW};
  SendMessageW(bar->GetHwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  ASSERT_NE(info.lpszText, nullptr);
  EXPECT_EQ(std::wstring(info.lpszText), L"Play/Pause");
  // The flag tells the tip to keep the text for this item and not ask for it again.
  EXPECT_TRUE(info.uFlags & TTF_DI_SETITEM);
  // Resting on the button shows the bar's tip with that text (an empty one would not show).
  HWND tip = reinterpret_cast<HWND>(SendMessageW(toolBar, TB_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  // The pointer first leaves the button and then comes back, so that the hover starts afresh after
  // the clicks. The clock then moves by the tip's own initial delay.
  t::MoveMouse(POINT{middle.x, middle.y + 100});
  t::MoveMouse(middle);
  clock_->Advance(static_cast<std::uint64_t>(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0)));
  t::Pump();
  t::Pump();
  EXPECT_TRUE(IsWindowVisible(tip));

  // Another command does nothing.
  g_calls.clear();
  // The id 89 is not the button's 88, so the running state must not be toggled and the graph gets
  // no call.
  SendMessageW(bar->GetHwnd(), WM_COMMAND, MAKEWPARAM(89, 0), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(VideoControlBarTest, TheButtonSitsAtTheLeftAndTheSliderTakesTheRest) {
  CVrnVideoControl* bar = ShowClip();
  RECT barRect{}, buttons{}, slider{};
  GetWindowRect(bar->GetHwnd(), &barRect);
  GetWindowRect(bar->GetToolBar(), &buttons);
  GetWindowRect(bar->GetSlider(), &slider);
  EXPECT_EQ(barRect.bottom - barRect.top, 22) << "its preferred height, below the video";
  EXPECT_EQ(barRect.right - barRect.left, 320) << "the full width";
  EXPECT_EQ(buttons.left, barRect.left);
  SIZE max{};
  SendMessageW(bar->GetToolBar(), TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&max));
  // The slider begins where the buttons end: TB_GETMAXSIZE gives the width that the visible
  // buttons take together.
  EXPECT_EQ(slider.left, barRect.left + max.cx);
  EXPECT_EQ(slider.right, barRect.right);
  EXPECT_EQ(slider.top, barRect.top);
  EXPECT_EQ(slider.bottom, barRect.bottom);
  RECT video{};
  GetWindowRect(Video()->GetHwnd(), &video);
  EXPECT_EQ(video.bottom, barRect.top) << "the video fills the rest above";
  // A size of 0 is ignored.
  SendMessageW(bar->GetHwnd(), WM_SIZE, 0, MAKELPARAM(0, 22));
  RECT after{};
  GetWindowRect(bar->GetSlider(), &after);
  // Had the bar laid itself out for a width of 0, the slider's right edge would have moved.
  EXPECT_EQ(after.right, slider.right);
  // The bar passes the focus on to its slider and returns the slider's window, so the keys work on
  // the slider at once.
  EXPECT_EQ(bar->SetFocus(), bar->GetSlider());
  EXPECT_EQ(GetFocus(), bar->GetSlider());
}

}  // namespace
