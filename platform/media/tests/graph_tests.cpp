// The media graph on real clips: render results, state, seeking, events posted from the framework's
// threads, the last frame as a DIB, and the renderer's window painting the frame and the overlay.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/com/activation.h"
#include "platform/media/graph.h"
#include "platform/ui/paint.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window.h"
#include "tests/media/media_clips.h"

namespace {

using namespace std::chrono_literals;

// It lies in the WM_APP range, outside WM_MOUSEFIRST..WM_MOUSELAST, so OwnerProc and the tests can
// tell a graph notification from drained mouse input.
constexpr UINT kNotify = WM_APP + 12;
// REFERENCE_TIME counts units of 100 ns, so 10,000,000 of them make a second.
constexpr REFERENCE_TIME kSecond = 10000000;
// One frame at 30 frames a second, rounded up: 10000000 / 30 gives 333333, plus 1 is 333334. It
// serves as a tolerance, so it must not fall below the true frame time.
constexpr REFERENCE_TIME kFrame = kSecond / 30 + 1;

// Shared by the whole suite: made in SetUpTestSuite, deleted in TearDownTestSuite.
q7test::MediaClips* g_clips = nullptr;
std::vector<MSG> g_posted;  // what the owner window received

// Records only what the tests look at; the time and point of the MSG stay zero. Recorded messages
// still go on to DefWindowProcW.
LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kNotify || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST))
    g_posted.push_back(MSG{hwnd, message, wParam, lParam, 0, {}});
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Serves the thread's queue until done() or 30 s; false at the bound.
bool ServeUntil(const std::function<bool()>& done) {
  // The steady clock keeps the bound right when the system's time is changed.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The condition is tested before the deadline, so one that already holds succeeds without
  // serving the queue.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    plat::ui::WaitForInput(50);
    // Messages posted to the owner reach OwnerProc only when this thread dispatches them, so a
    // condition on g_posted depends on this step.
    plat::ui::test::Pump();
  }
  return true;
}

// Each test gets a fresh fixture object, with empty pointers and no owner window. The clips, the
// window class and g_posted outlive it, so they are handled in the static or per-test set-up.
class MediaGraph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registration has to come before the first CoCreateInstance of the graph or the renderer.
    plat::media::RegisterMediaClasses();
    g_clips = new q7test::MediaClips;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &OwnerProc;
    wc.lpszClassName = L"MediaTestOwner";
    RegisterClassExW(&wc);
  }
  static void TearDownTestSuite() {
    delete g_clips;
    g_clips = nullptr;
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests can use the clip paths
    // without checking them again.
    ASSERT_TRUE(g_clips->Ok()) << g_clips->error;
    // Tests read g_posted[0] as their own first message; leftovers of an earlier test would take
    // its place.
    g_posted.clear();
  }
  void TearDown() override {
    m_graph.Release();
    m_renderer.Release();
    // Destroying the owner also destroys its child windows, so a video window still parented to it
    // goes too.
    if (m_owner) DestroyWindow(m_owner);
  }

  // A graph with the renderer added, as the video window builds it.
  void MakeGraph() {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, &m_graph), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, &m_renderer), S_OK);
    // The renderer must be in the graph before RenderFile, because the graph looks for it among
    // the filters already added.
    ASSERT_EQ(m_graph->AddFilter(m_renderer, L"Video Mixing Renderer"), S_OK);
  }
  // Returns the raw result, since several tests expect partial success or an error. Each call
  // builds a new graph into the same members, so a test that renders twice releases both pointers
  // first.
  HRESULT Render(const std::string& path) {
    MakeGraph();
    return m_graph->RenderFile(plat::Utf8ToWideString(path).c_str(), nullptr);
  }
  template <class I>
  CComPtr<I> Q() {
    // The returned pointer owns its reference, so in Q<I>()->Call() the interface is held until
    // the end of the full expression.
    CComPtr<I> p;
    EXPECT_EQ(m_graph.QueryInterface(&p), S_OK);
    return p;
  }
  template <class I>
  CComPtr<I> R() {
    // The same as Q, but asks the renderer filter, which carries the picture, aspect ratio and
    // overlay interfaces.
    CComPtr<I> p;
    EXPECT_EQ(m_renderer.QueryInterface(&p), S_OK);
    return p;
  }
  OAFilterState State() {
    OAFilterState s = -1;
    // State changes may finish after Pause, Run or Stop returns. GetState waits up to 5000 ms for
    // them, and S_OK means the state has settled, so tests call this right after a transport
    // command.
    EXPECT_EQ(Q<IMediaControl>()->GetState(5000, &s), S_OK);
    return s;
  }
  REFERENCE_TIME Position() {
    // Starts at -1, which is no position in a clip, so a call that writes nothing shows up in the
    // comparison.
    REFERENCE_TIME p = -1;
    Q<IMediaSeeking>()->GetPositions(&p, nullptr);
    return p;
  }
  // Whether EC_COMPLETE comes within the time, other events passed over.
  bool Completed(LONG msTimeout) {
    // The deadline is fixed once, so passing over other events doesn't lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      // The remaining time is held at zero or above because GetEvent takes -1 as INFINITE: 1 ms
      // past the deadline would otherwise wait forever. With 0 it still returns events already
      // queued, so Completed(0) just empties the queue up to a completion.
      if (Q<IMediaEventEx>()->GetEvent(&code, &p1, &p2, LONG(std::max<std::int64_t>(0, left.count()))) != S_OK)
        return false;
      if (code == EC_COMPLETE) return true;
    }
  }
  HWND MakeOwner(int width, int height) {
    // The width and height are those of the whole window, frame and caption included.
    // WS_CLIPCHILDREN keeps the owner from painting over the video window inside it.
    m_owner = CreateWindowExW(0, L"MediaTestOwner", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                              width, height, nullptr, nullptr, nullptr, nullptr);
    return m_owner;
  }
  // The renderer's window over the owner's client area, shown.
  HWND ShowVideoWindow(int width, int height) {
    // The extra 50 leaves room for the caption and borders, so the client area can hold the video
    // window in full.
    HWND owner = MakeOwner(width + 50, height + 50);
    auto window = Q<IVideoWindow>();
    // The owner comes first: the video window needs one, and its position is in the owner's client
    // coordinates.
    EXPECT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
    EXPECT_EQ(window->SetWindowPosition(0, 0, width, height), S_OK);
    EXPECT_EQ(window->put_Visible(OATRUE), S_OK);
    OAHWND video = 0;
    window->GetVideoHwnd(&video);
    UpdateWindow(owner);
    return reinterpret_cast<HWND>(video);
  }

  CComPtr<IGraphBuilder> m_graph;
  CComPtr<IBaseFilter> m_renderer;
  HWND m_owner = nullptr;
};

// Whether c is within 48 of the bar's colour on each channel.
bool NearBar(COLORREF c, unsigned rgb) {
  // The two colours are laid out differently: COLORREF has red in its low byte, rgb has it in bits
  // 16 to 23. Comparing by channel avoids swapping them. The margin absorbs lossy coding and
  // colour conversion; an expected 191 accepts 144 to 238.
  const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  return std::abs(r - int(rgb >> 16)) < 48 && std::abs(g - int((rgb >> 8) & 0xFF)) < 48 && std::abs(b - int(rgb & 0xFF)) < 48;
}

// A decoder left out of every graph made while it lives.
class WithoutDecoder {
 public:
  explicit WithoutDecoder(const char* name) {
    m_feature = gst_registry_lookup_feature(gst_registry_get(), name);
    if (m_feature) {
      // The old rank is kept for the destructor, because the registry is shared by the whole
      // process. With rank NONE, automatic plugging passes the decoder over.
      m_rank = gst_plugin_feature_get_rank(m_feature);
      gst_plugin_feature_set_rank(m_feature, GST_RANK_NONE);
    }
  }
  ~WithoutDecoder() {
    if (!m_feature) return;
    gst_plugin_feature_set_rank(m_feature, m_rank);
    // The lookup returned a reference of its own, which is given back after the rank is restored.
    gst_object_unref(m_feature);
  }
  bool Ok() const { return m_feature != nullptr; }

 private:
  GstPluginFeature* m_feature = nullptr;
  guint m_rank = 0;
};

TEST_F(MediaGraph, RenderFileAnswersByWhatDecodes) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<const char*> dropped;
    HRESULT expected;
  };
  // The results are compared exactly, since the VFW_S_ codes all count as success. Losing one kind
  // of stream names that kind, losing some of both gives the partial code, and losing all of them
  // is an error. In the mixed clip one audio stream still decodes without vorbisdec.
  const Case cases[] = {
      {"video and audio", g_clips->videoAudio, {}, S_OK},
      {"video alone", g_clips->video, {}, S_OK},
      {"audio alone", g_clips->audio, {}, S_OK},
      {"no audio decoder", g_clips->videoAudio, {"vorbisdec"}, VFW_S_AUDIO_NOT_RENDERED},
      {"no video decoder", g_clips->videoAudio, {"theoradec"}, VFW_S_VIDEO_NOT_RENDERED},
      {"no decoder at all", g_clips->videoAudio, {"theoradec", "vorbisdec"}, VFW_E_INVALIDMEDIATYPE},
      {"three streams", g_clips->mixed, {}, S_OK},
      {"one of two audio streams", g_clips->mixed, {"vorbisdec"}, VFW_S_AUDIO_NOT_RENDERED},
      {"video and one audio stream left out", g_clips->mixed, {"theoradec", "vorbisdec"}, VFW_S_PARTIAL_RENDER},
      {"a text file", g_clips->text, {}, VFW_E_INVALIDMEDIATYPE},
      {"an empty file", g_clips->empty, {}, VFW_E_INVALIDMEDIATYPE},
      {"a missing path", g_clips->missing, {}, HRESULT_FROM_WIN32(2)},
      {"a folder", g_clips->folder.string(), {}, HRESULT_FROM_WIN32(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the ranks return before the next case. The unique_ptr
    // matters: the vector moves pointers as it grows, while copies of the object would restore the
    // rank and drop the reference more than once.
    std::vector<std::unique_ptr<WithoutDecoder>> dropped;
    for (const char* name : c.dropped) {
      dropped.push_back(std::make_unique<WithoutDecoder>(name));
      ASSERT_TRUE(dropped.back()->Ok()) << name;
    }
    EXPECT_EQ(Render(c.path), c.expected);
    // Both pointers are emptied here because the next Render fills them again.
    m_graph.Release();
    m_renderer.Release();
  }
}

TEST_F(MediaGraph, ARenderedClipIsStoppedWithItsDurationAndFrameTime) {
  ASSERT_EQ(Render(g_clips->video), S_OK);
  EXPECT_EQ(State(), State_Stopped);
  REFERENCE_TIME duration = 0;
  ASSERT_EQ(Q<IMediaSeeking>()->GetDuration(&duration), S_OK);
  EXPECT_NEAR(double(duration), 2.0 * kSecond, double(kFrame));
  EXPECT_EQ(Position(), 0);
  // The renderer's pin: a video info block whose frame time sits at byte 40.
  CComPtr<IPin> pin;
  ASSERT_EQ(m_renderer->FindPin(L"VMR Input0", &pin), S_OK);
  AM_MEDIA_TYPE type{};
  ASSERT_EQ(pin->ConnectionMediaType(&type), S_OK);
  EXPECT_TRUE(type.formattype == FORMAT_VideoInfo);
  // The frame time follows two 16-byte rectangles and two 4-byte rates, 40 bytes in all, and is 8
  // bytes long, so the block must hold at least 48.
  ASSERT_GE(type.cbFormat, 48u);
  std::int64_t frameTime = 0;
  // Copied bytewise, so the read doesn't depend on the block's alignment.
  std::memcpy(&frameTime, type.pbFormat + 40, 8);
  // 10000000 / 30 cut to a whole number, one less than kFrame, which is rounded up.
  EXPECT_EQ(frameTime, 333333);
  // The caller owns the format block that ConnectionMediaType filled in.
  FreeMediaType(type);
  CComPtr<IPin> peer;
  EXPECT_EQ(pin->ConnectedTo(&peer), S_OK);
  // Frames are not a time format here: callers count them from the frame time.
  EXPECT_EQ(Q<IMediaSeeking>()->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(Q<IMediaSeeking>()->SetTimeFormat(&TIME_FORMAT_FRAME), VFW_E_TIME_FORMAT_NOT_SUPPORTED);
  // A graph renders one file.
  EXPECT_EQ(m_graph->RenderFile(plat::Utf8ToWideString(g_clips->video).c_str(), nullptr), VFW_E_WRONG_STATE);
}

TEST_F(MediaGraph, AnAudioClipLeavesTheRendererUnconnectedAndItsWindowHidden) {
  ASSERT_EQ(Render(g_clips->audio), S_OK);
  CComPtr<IPin> pin;
  ASSERT_EQ(m_renderer->FindPin(L"VMR Input0", &pin), S_OK);
  CComPtr<IPin> peer;
  EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  AM_MEDIA_TYPE type{};
  EXPECT_EQ(pin->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
  HWND owner = MakeOwner(200, 200);
  auto window = Q<IVideoWindow>();
  ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
  EXPECT_EQ(window->put_Visible(OATRUE), VFW_E_NOT_CONNECTED);
  // Starts as OATRUE, so the check below passes only if get_Visible wrote OAFALSE.
  LONG visible = OATRUE;
  ASSERT_EQ(window->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OAFALSE);
  // Audio answers volume and balance; the video clip has none to answer them.
  auto audio = Q<IBasicAudio>();
  // Volume is in hundredths of a decibel from -10000 to 0, so -2000 is 20 dB down; balance runs
  // from -10000 to 10000. The two refused values each lie one step outside their range.
  EXPECT_EQ(audio->put_Volume(-2000), S_OK);
  EXPECT_EQ(audio->put_Balance(5000), S_OK);
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(audio->put_Balance(-10001), E_INVALIDARG);
  LONG volume = 0;
  EXPECT_EQ(audio->get_Volume(&volume), S_OK);
  // The refused put_Volume(1) has left the earlier value in place.
  EXPECT_EQ(volume, -2000);
  m_graph.Release();
  m_renderer.Release();
  ASSERT_EQ(Render(g_clips->video), S_OK);
  EXPECT_EQ(Q<IBasicAudio>()->put_Volume(0), E_NOTIMPL);
}

TEST_F(MediaGraph, TransportReachesEachStateAndTheEndIsPostedToTheNotifyWindow) {
  ASSERT_EQ(Render(g_clips->videoAudio), S_OK);
  HWND owner = MakeOwner(100, 100);
  ASSERT_EQ(Q<IMediaEventEx>()->SetNotifyWindow(reinterpret_cast<OAHWND>(owner), kNotify, 77), S_OK);
  auto control = Q<IMediaControl>();
  // The result is not checked, as a pause may still be under way when the call returns; State
  // waits for it to settle.
  control->Pause();
  EXPECT_EQ(State(), State_Paused);
  control->Stop();
  EXPECT_EQ(State(), State_Stopped);
  // Stopped keeps seeking: the position moves while stopped.
  REFERENCE_TIME at = kSecond;
  ASSERT_EQ(Q<IMediaSeeking>()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_NEAR(double(Position()), double(kSecond), double(kFrame));
  control->Run();
  EXPECT_EQ(State(), State_Running);
  // The end of the clip: EC_COMPLETE queued, the message posted with the instance.
  ASSERT_TRUE(ServeUntil([] { return !g_posted.empty(); })) << "no notification within 30 s";
  EXPECT_EQ(g_posted[0].message, kNotify);
  EXPECT_EQ(g_posted[0].lParam, 77);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // One message may stand for several queued events, so the queue is read until GetEvent has
  // nothing more, and EC_COMPLETE may be at any place in it.
  bool complete = false;
  while (Q<IMediaEventEx>()->GetEvent(&code, &p1, &p2, 0) == S_OK) complete |= code == EC_COMPLETE;
  EXPECT_TRUE(complete);
  // Still running at the end; a seek to the start plays on.
  EXPECT_EQ(State(), State_Running);
  at = 0;
  ASSERT_EQ(Q<IMediaSeeking>()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(State(), State_Running);
  // The bound is 19,666,666, a frame short of the clip's 2 s, so a position still at the end
  // fails.
  EXPECT_LT(Position(), 2 * kSecond - kFrame);
  // With no wait and an empty queue GetEvent gives E_ABORT: the seek has queued no event of its
  // own.
  EXPECT_EQ(Q<IMediaEventEx>()->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}

TEST_F(MediaGraph, TheLastFrameIsAPackedDibOfTheBars) {
  ASSERT_EQ(Render(g_clips->video), S_OK);
  auto video = R<IBasicVideo>();
  LONG w = 0, h = 0;
  ASSERT_EQ(video->GetVideoSize(&w, &h), S_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  LONG size = 0;
  // A null buffer asks only for the size in bytes, here 40 of header plus 320 * 240 * 4 of pixels,
  // 307240.
  ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
  ASSERT_EQ(size, LONG(40 + 320 * 240 * 4));
  std::vector<std::uint8_t> dib(size);
  // One byte too few must be refused; size itself stays intact for the call that succeeds.
  LONG small = size - 1;
  EXPECT_EQ(video->GetCurrentImage(&small, reinterpret_cast<LONG*>(dib.data())), E_OUTOFMEMORY);
  ASSERT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(dib.data())), S_OK);
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof(header));
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 320);
  EXPECT_EQ(header.biHeight, 240);  // bottom-up
  EXPECT_EQ(header.biBitCount, 32);
  // The top row is the last one stored: the bars at their x positions.
  const std::uint8_t* top = dib.data() + 40 + std::size_t(239) * 320 * 4;
  for (int bar = 0; bar < 7; ++bar) {
    // The middle of each of seven equal bars, away from the blurred edges: x is 22 for bar 0 and
    // 297 for bar 6.
    const int x = (2 * bar + 1) * 320 / 14;
    const std::uint8_t* px = top + x * 4;
    // Pixels are stored blue, green, red, so the indexes run backwards for RGB.
    EXPECT_TRUE(NearBar(RGB(px[2], px[1], px[0]), q7test::kPatternBars[bar]))
        << "bar " << bar << ": " << int(px[2]) << "," << int(px[1]) << "," << int(px[0]);
  }
}

TEST_F(MediaGraph, TheVideoWindowPaintsTheFrameLetterboxedAndTheKeyedOverlay) {
  ASSERT_EQ(Render(g_clips->video), S_OK);
  auto window = Q<IVideoWindow>();
  ASSERT_EQ(window->put_BorderColor(RGB(0, 0, 255)), S_OK);
  HWND video = ShowVideoWindow(400, 240);
  ASSERT_NE(video, nullptr);
  // x = 10 lies in the left border, which is 40 wide: (400 - 320) / 2.
  ASSERT_TRUE(ServeUntil([&] { return plat::ui::test::Pixel(video, POINT{10, 120}) == RGB(0, 0, 255); }))
      << "the border never showed";
  // Letterboxed: 320 x 240 in the middle of 400, the border on each side.
  for (int bar = 0; bar < 7; ++bar) {
    const COLORREF c = plat::ui::test::Pixel(video, POINT{40 + (2 * bar + 1) * 320 / 14, 40});
    EXPECT_TRUE(NearBar(c, q7test::kPatternBars[bar])) << "bar " << bar << ": " << std::hex << c;
  }
  EXPECT_EQ(plat::ui::test::Pixel(video, POINT{390, 120}), RGB(0, 0, 255));
  // Stretched when the aspect ratio is not kept.
  ASSERT_EQ(R<IVMRAspectRatioControl>()->SetAspectRatioMode(VMR_ARMODE_NONE), S_OK);
  UpdateWindow(m_owner);
  // Stretched over 400, each bar is about 57 wide, so x = 10 now falls in bar 0 where the border
  // was.
  EXPECT_TRUE(NearBar(plat::ui::test::Pixel(video, POINT{10, 40}), q7test::kPatternBars[0]));
  // The overlay checks below count on the picture starting at x = 40 again.
  ASSERT_EQ(R<IVMRAspectRatioControl>()->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX), S_OK);

  // A 40 x 40 red square with a cyan hole, keyed, over the picture's top left quarter.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen DC, since a new memory DC holds a monochrome bitmap and one compatible
  // with it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 40);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 40, 40}, hole{10, 10, 30, 30};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), cyan = CreateSolidBrush(RGB(0, 255, 255));
  FillRect(dc, &all, red);
  FillRect(dc, &hole, cyan);
  VMRALPHABITMAP alpha{};
  // The flags say which fields count: the bitmap comes from hdc, and pixels of clrSrcKey are left
  // clear.
  alpha.dwFlags = VMRBITMAP_HDC | VMRBITMAP_SRCCOLORKEY;
  alpha.hdc = dc;
  alpha.rSrc = all;
  // Fractions of the picture, not of the window: half of 320 x 240 is 160 x 120. The 40 x 40
  // source grows 4 times across and 3 times down, which puts the hole at 40..120 by 30..90 of the
  // picture.
  alpha.rDest = NORMALIZEDRECT{0.0f, 0.0f, 0.5f, 0.5f};
  alpha.fAlpha = 1.0f;
  alpha.clrSrcKey = RGB(0, 255, 255);
  ASSERT_EQ(R<IVMRMixerBitmap>()->SetAlphaBitmap(&alpha), S_OK);
  // The bitmap is deselected first, because one still selected into a DC can't be deleted. All
  // these objects go before the overlay is checked, so the renderer has to paint from its own
  // copy.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  DeleteObject(red);
  DeleteObject(cyan);
  UpdateWindow(m_owner);
  // The square covers 160 x 120 of the picture from (40, 0); its keyed middle shows the video.
  EXPECT_EQ(plat::ui::test::Pixel(video, POINT{45, 5}), RGB(255, 0, 0));
  EXPECT_EQ(plat::ui::test::Pixel(video, POINT{195, 115}), RGB(255, 0, 0));
  // Picture point (80, 60) is inside the hole, and 80 / 45.7 puts it in bar 1. The next point, at
  // picture x = 210, is right of the square in bar 4.
  EXPECT_TRUE(NearBar(plat::ui::test::Pixel(video, POINT{120, 60}), q7test::kPatternBars[1]));
  EXPECT_TRUE(NearBar(plat::ui::test::Pixel(video, POINT{250, 40}), q7test::kPatternBars[4]));
  // Disabled: the video again.
  VMRALPHABITMAP off{};
  off.dwFlags = VMRBITMAP_DISABLE;
  ASSERT_EQ(R<IVMRMixerBitmap>()->UpdateAlphaBitmapParameters(&off), S_OK);
  UpdateWindow(m_owner);
  EXPECT_TRUE(NearBar(plat::ui::test::Pixel(video, POINT{45, 5}), q7test::kPatternBars[0]));
  // Bad bitmaps are refused.
  alpha.hdc = nullptr;
  EXPECT_EQ(R<IVMRMixerBitmap>()->SetAlphaBitmap(&alpha), E_INVALIDARG);
}

TEST_F(MediaGraph, TheVideoWindowDrainsItsMouseToTheDrainWindow) {
  ASSERT_EQ(Render(g_clips->video), S_OK);
  HWND video = ShowVideoWindow(200, 150);
  // The offset makes the two windows' client coordinates differ; at (0, 0) a missing conversion
  // would go unnoticed.
  ASSERT_EQ(SetWindowPos(video, nullptr, 20, 10, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE), TRUE);
  ASSERT_EQ(Q<IVideoWindow>()->put_MessageDrain(reinterpret_cast<OAHWND>(m_owner)), S_OK);
  SendMessageW(video, WM_MOUSEMOVE, 0, MAKELPARAM(5, 6));
  ASSERT_TRUE(ServeUntil([] { return !g_posted.empty(); }));
  EXPECT_EQ(g_posted[0].message, UINT(WM_MOUSEMOVE));
  // In the drain's client coordinates.
  EXPECT_EQ(GET_X_LPARAM(g_posted[0].lParam), 25);
  EXPECT_EQ(GET_Y_LPARAM(g_posted[0].lParam), 16);
  // Without an owner the window goes.
  ASSERT_EQ(Q<IVideoWindow>()->put_Owner(0), S_OK);
  EXPECT_FALSE(IsWindow(video));
}

// A clock that moves only when the test moves it.
class CManualClock : public com::CComObjectRootEx<com::MultiThreadModel>, public IReferenceClock {
 public:
  static const com::InterfaceEntry* GetEntries() {
    // The null pair ends the table.
    static const com::InterfaceEntry entries[] = {
        {&uuidof<IReferenceClock>(), &com::CastTo<CManualClock, IReferenceClock>}, {nullptr, nullptr}};
    return entries;
  }
  HRESULT GetTime(REFERENCE_TIME* time) override {
    *time = m_time.load();
    return S_OK;
  }
  // Atomic because the test thread advances it while the framework's threads may be reading it.
  std::atomic<REFERENCE_TIME> m_time{kSecond};
};

TEST_F(MediaGraph, AClockOfTheCallerPacesPlayback) {
  // 60 s of clip: played on the system's clock its end would be a minute away.
  ASSERT_EQ(Render(g_clips->slow), S_OK);
  auto* clock = com::CComObject<CManualClock>::CreateInstance();
  // Holds a reference for the length of the test; the raw pointer is kept beside it to reach
  // m_time, which the interface doesn't offer.
  CComPtr<IReferenceClock> held(clock);
  ASSERT_EQ(Q<IMediaFilter>()->SetSyncSource(clock), S_OK);
  CComPtr<IReferenceClock> back;
  ASSERT_EQ(Q<IMediaFilter>()->GetSyncSource(&back), S_OK);
  EXPECT_EQ(back.Get(), held.Get());
  Q<IMediaControl>()->Run();
  EXPECT_EQ(State(), State_Running);
  clock->m_time += 10 * kSecond;
  // The clock has moved 10 s, and one second of slack is allowed for the position to follow.
  ASSERT_TRUE(ServeUntil([&] { return Position() >= 9 * kSecond; })) << "at " << Position();
  // Only about 10 of the 60 s have played, so no completion may be queued yet.
  EXPECT_FALSE(Completed(0));
  // 70 s in all, past the clip's end. The wait below is 30 s of real time, too short for the
  // system's clock to get there from the 10 s mark.
  clock->m_time += 60 * kSecond;
  EXPECT_TRUE(Completed(30000)) << "no end within 30 s of the clock's";
  Q<IMediaControl>()->Stop();
  EXPECT_EQ(State(), State_Stopped);
}

TEST_F(MediaGraph, RateAndStopPositionsSeekTheClip) {
  ASSERT_EQ(Render(g_clips->video), S_OK);
  auto seeking = Q<IMediaSeeking>();
  EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
  ASSERT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0;
  seeking->GetRate(&rate);
  EXPECT_EQ(rate, 2.0);
  REFERENCE_TIME from = kSecond / 2, to = kSecond;
  // Plays only from 0.5 s to 1 s of the 2 s clip, so the completion awaited below has to come from
  // the stop position and not from the clip's end.
  ASSERT_EQ(seeking->SetPositions(&from, AM_SEEKING_AbsolutePositioning, &to, AM_SEEKING_AbsolutePositioning), S_OK);
  REFERENCE_TIME stop = 0;
  seeking->GetPositions(nullptr, &stop);
  EXPECT_EQ(stop, kSecond);
  Q<IMediaControl>()->Run();
  ASSERT_TRUE(Completed(30000));
  // Two frames of tolerance still tell the stop at 1 s from the end at 2 s.
  EXPECT_NEAR(double(Position()), double(kSecond), double(2 * kFrame));
}

TEST(MediaClasses, BuiltInClassesComeBeforeTheHiveAndAnswerOnlyInProcess) {
  // This test is outside the fixture, so it registers the classes itself. Both registrations can
  // happen in one process, so repeating the call has to work.
  plat::media::RegisterMediaClasses();
  CComPtr<IGraphBuilder> graph;
  // The failed call leaves graph empty, so the next line can fill the same pointer. CLSCTX_ALL
  // includes the in-process context, which is why that one succeeds.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_LOCAL_SERVER, &graph), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, &graph), S_OK);
  CComPtr<IBaseFilter> notAFilter;
  EXPECT_EQ(graph.QueryInterface(&notAFilter), E_NOINTERFACE);
  CComPtr<IBaseFilter> renderer;
  EXPECT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, &renderer), S_OK);
  CComPtr<IUnknown> outer;
  IUnknown* aggregated = nullptr;
  // The graph is passed as the outer object just to ask for aggregation, which the renderer's
  // class refuses.
  EXPECT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, graph, CLSCTX_INPROC_SERVER, uuidof<IUnknown>(),
                             reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
  // Names are unique in a graph.
  EXPECT_EQ(graph->AddFilter(renderer, L"Video Mixing Renderer"), S_OK);
  CComPtr<IBaseFilter> second;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, &second), S_OK);
  // VFW_S_DUPLICATE_NAME is a success code, so a SUCCEEDED test would miss the clash; only the
  // exact value shows it.
  EXPECT_EQ(graph->AddFilter(second, L"Video Mixing Renderer"), VFW_S_DUPLICATE_NAME);
}

}  // namespace
