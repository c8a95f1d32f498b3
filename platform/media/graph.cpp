// The filter graph over one playbin: its video goes into a BGRx appsink whose frames the renderer keeps,
// its audio through volume and panorama into the first audio output that opens (else a fake sink that
// keeps the pace). "Stopped" is PAUSED with a flag, so duration, position and seeking stay. A bus sync
// handler, on the framework's threads, turns end of stream, segment done and caps changes into queued
// events and posts the notify message; nobody else reads the bus.
#include "platform/media/graph.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/sanitizer_limits.h"
#include "platform/base/unicode.h"
#include "platform/com/activation.h"
#include "platform/com/class_factory.h"
#include "platform/media/renderer.h"
#include "platform/ui/window.h"

// Releases what the struct points to, not the struct itself, which stays the caller's. The format
// block goes to std::free, so it has to come from the malloc family. Pointers and size are cleared
// afterwards, so a second call on the same struct does nothing.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  std::free(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

// GStreamer and the codec libraries hand buffers, tasks and messages between their threads under their
// own locks and atomics, which the thread sanitizer cannot see (the libraries are not instrumented): it
// reports those hand-overs as races and lock-order cycles and misread locks inside them. Our side of every hand-over (the
// frame lock, the event queue, the bus link, the callbacks' count) is instrumented and stays checked.
Q7_SANITIZER_LIMITS(media,
                    "race:libgst\nrace:liborc\nrace:libtheora\nrace:libvorbis\nrace:libogg\n"
                    "race:libglib-2.0.so\nrace:libgobject-2.0.so\ndeadlock:libgst\nmutex:libgst\n",
                    "");

namespace plat::media {

namespace {

// playbin's flags: video and audio, no subtitles and no volume of its own (ours is in the audio bin).
constexpr guint kPlayFlags = 0x1 | 0x2;
// How long rendering waits for the first frame.
constexpr GstClockTime kRenderTimeout = 20 * GST_SECOND;
// REFERENCE_TIME counts units of 100 ns and GStreamer counts single ns: values are multiplied by
// this on the way in and divided on the way out. One second is 10000000 units or 1000000000 ns.
constexpr gint64 kHundredNs = 100;

// One entry of the queue that GetEvent empties. The parameters are plain numbers or result codes,
// never owned memory, which is why FreeEventParams has nothing to do.
struct Event {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

// A GstSystemClock whose time is an IReferenceClock's: the sinks wait on it as on the system's.
struct ForeignClock {
  // Has to stay the first member: GObject allocates the whole struct and passes pointers to its
  // start, and the casts to and from ForeignClock rely on that.
  GstSystemClock parent;
  IReferenceClock* clock;  // counted; set once, read with acquire from the framework's threads
};
struct ForeignClockClass {
  GstSystemClockClass parent_class;
};

GType ForeignClockType();

// Called by the framework whenever it needs the time, possibly before WrapClock has stored the
// source. A missing source, a failing GetTime and a negative time all read as 0, because
// GstClockTime is unsigned and a negative value would turn into a huge one.
GstClockTime ForeignClockTime(GstClock* clock) {
  IReferenceClock* source = __atomic_load_n(&reinterpret_cast<ForeignClock*>(clock)->clock, __ATOMIC_ACQUIRE);
  REFERENCE_TIME t = 0;
  if (!source || FAILED(source->GetTime(&t)) || t < 0) return 0;
  return static_cast<GstClockTime>(t) * kHundredNs;
}

// Runs when the last reference to the clock goes. The exchange takes the pointer out, so the
// source is released once. The parent's finalize has to come last, since it frees the object. The
// parent is looked up from the object's own class, which works as long as no type derives from
// this one; a derived object would find this same function again.
void ForeignClockFinalize(GObject* object) {
  auto* self = reinterpret_cast<ForeignClock*>(object);
  if (IReferenceClock* source = __atomic_exchange_n(&self->clock, nullptr, __ATOMIC_ACQ_REL)) source->Release();
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void ForeignClockClassInit(gpointer klass, gpointer) {
  GST_CLOCK_CLASS(klass)->get_internal_time = &ForeignClockTime;
  G_OBJECT_CLASS(klass)->finalize = &ForeignClockFinalize;
}

GType ForeignClockType() {
  // The function-local static registers the type once even if two threads arrive together; GObject
  // refuses a second registration under the same name.
  static const GType type = g_type_register_static_simple(
      GST_TYPE_SYSTEM_CLOCK, "Q7ForeignClock", sizeof(ForeignClockClass), &ForeignClockClassInit,
      sizeof(ForeignClock), nullptr, GTypeFlags(0));
  return type;
}

// Returns a reference the caller must drop. The source gets its own AddRef, undone in
// ForeignClockFinalize, and the release store pairs with the acquire load in ForeignClockTime.
// Sinking turns the floating reference of a new clock into an ordinary one.
GstClock* WrapClock(IReferenceClock* clock) {
  auto* wrapped = static_cast<ForeignClock*>(g_object_new(ForeignClockType(), nullptr));
  clock->AddRef();
  __atomic_store_n(&wrapped->clock, clock, __ATOMIC_RELEASE);
  gst_object_ref_sink(wrapped);
  return GST_CLOCK(wrapped);
}

// Gives null when the plugin is not installed. The element comes with a floating reference: the
// first container that takes it owns it, and one that finds no container must be sunk before it is
// unreferenced.
GstElement* Make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// The first audio output that opens, else a fake sink that keeps the pace.
GstElement* MakeAudioOutput() {
  for (const char* name : {"pulsesink", "alsasink"}) {
    GstElement* sink = Make(name);
    if (!sink) continue;
    gst_object_ref_sink(sink);
    // Going to READY makes the sink open its device, so a missing sound server or card shows up
    // here and not in the middle of rendering. On success it goes back to NULL, and the bin it is
    // put into drives its state from there.
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
      gst_element_set_state(sink, GST_STATE_NULL);
      return sink;
    }
    // An element must be back in NULL before its last reference is dropped, also when the change
    // to READY failed.
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
  }
  GstElement* sink = Make("fakesink");
  if (sink) {
    gst_object_ref_sink(sink);
    // fakesink ignores the clock by default. Without this the audio would be swallowed as fast as
    // it decodes.
    g_object_set(sink, "sync", TRUE, nullptr);
  }
  return sink;
}

// Callers enter through the interfaces, while frames and bus messages arrive on the framework's
// threads. The two sides share the renderer pointer, which does not change while a pipeline
// exists, and the members behind m_eventMutex. RenderFile builds the pipeline once; TearDown ends
// it after a failed render or in the destructor.
class CFilterGraph : public com::CComObjectRootEx<com::MultiThreadModel>,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaSeeking,
                           public IBasicAudio,
                           public IVideoWindow,
                           public IMediaEventEx,
                           public IMediaFilter {
 public:
  static const com::InterfaceEntry* GetEntries() {
    using G = CFilterGraph;
    // IFilterGraph and IMediaEvent are served through the interfaces that derive from them, since
    // the class inherits them only by way of IGraphBuilder and IMediaEventEx. The null pair ends
    // the table.
    static const com::InterfaceEntry entries[] = {{&uuidof<IGraphBuilder>(), &com::CastTo<G, IGraphBuilder>},
                                                  {&uuidof<IFilterGraph>(), &com::CastTo<G, IGraphBuilder>},
                                                  {&uuidof<IMediaControl>(), &com::CastTo<G, IMediaControl>},
                                                  {&uuidof<IMediaSeeking>(), &com::CastTo<G, IMediaSeeking>},
                                                  {&uuidof<IBasicAudio>(), &com::CastTo<G, IBasicAudio>},
                                                  {&uuidof<IVideoWindow>(), &com::CastTo<G, IVideoWindow>},
                                                  {&uuidof<IMediaEventEx>(), &com::CastTo<G, IMediaEventEx>},
                                                  {&uuidof<IMediaEvent>(), &com::CastTo<G, IMediaEventEx>},
                                                  {&uuidof<IMediaFilter>(), &com::CastTo<G, IMediaFilter>},
                                                  {nullptr, nullptr}};
    return entries;
  }

  CFilterGraph() = default;
  // Has to stop the streaming threads before the members are destroyed: the callbacks hold a bare
  // pointer to the graph and use its mutex, queue and renderer.
  ~CFilterGraph() { TearDown(); }
  CFilterGraph(const CFilterGraph&) = delete;
  CFilterGraph& operator=(const CFilterGraph&) = delete;

  // IFilterGraph.
  HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name) override {
    if (!filter) return E_POINTER;
    std::wstring given = name ? name : L"";
    HRESULT hr = S_OK;
    if (!given.empty()) {
      // Appends 1, 2 and so on to the original name until it is free: with "Video" and "Video 1"
      // present, another "Video" becomes "Video 2". The filter is added all the same, and the
      // success code tells the caller that the name changed. Null or empty names are stored
      // without this check.
      for (int n = 1; NameTaken(given); ++n) {
        given = std::wstring(name) + L" " + std::to_wstring(n);
        hr = VFW_S_DUPLICATE_NAME;
      }
    }
    m_filters.push_back({filter, given});
    CComPtr<IVrnVideoSink> sink;
    // The first filter that offers IVrnVideoSink becomes the renderer; later ones are merely
    // listed. m_renderer is not counted, it lives through the entry in m_filters.
    if (!m_renderer && SUCCEEDED(filter->QueryInterface(uuidof<IVrnVideoSink>(), reinterpret_cast<void**>(&sink))))
      m_renderer = sink->Renderer();
    return hr;
  }
  HRESULT RemoveFilter(IBaseFilter* filter) override {
    for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
      if (it->filter.Get() != filter) continue;
      if (m_renderer && static_cast<IBaseFilter*>(m_renderer) == filter) {
        // The streaming threads deliver frames through m_renderer without a lock, so it may not go
        // while a pipeline exists.
        if (m_pipeline) return VFW_E_WRONG_STATE;
        m_renderer = nullptr;
      }
      // Erasing drops the graph's reference and invalidates the iterator, hence the immediate
      // return.
      m_filters.erase(it);
      return S_OK;
    }
    return E_INVALIDARG;
  }
  HRESULT SetDefaultSyncSource() override { return SetSyncSource(nullptr); }

  // IGraphBuilder.
  HRESULT RenderFile(const wchar_t* file, const wchar_t* playList) override {
    if (!file) return E_POINTER;
    if (playList) return E_INVALIDARG;
    // One graph renders one file. After a failed render m_pipeline is null again, so another
    // attempt gets past this check.
    if (m_pipeline) return VFW_E_WRONG_STATE;
    const std::string path = plat::WideToUtf8String(file);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Comes before Build because frames can arrive while the pipeline prerolls, and Deliver drops
    // them when there is no renderer.
    if (!EnsureRenderer()) return E_OUTOFMEMORY;
    const HRESULT hr = Build(path);
    // Build returns from several places with a half-made pipeline and leaves the cleanup to this
    // line. Partial results such as VFW_S_AUDIO_NOT_RENDERED are success codes and keep the
    // pipeline.
    if (FAILED(hr)) TearDown();
    return hr;
  }

  // IMediaControl.
  HRESULT Run() override { return Change(GST_STATE_PLAYING, false); }
  HRESULT Pause() override { return Change(GST_STATE_PAUSED, false); }
  // Does not rewind: the position stays where it was, and a later Run goes on from there unless
  // the caller seeks first.
  HRESULT Stop() override { return Change(GST_STATE_PAUSED, true); }
  HRESULT GetState(LONG msTimeout, OAFilterState* state) override {
    if (!state) return E_POINTER;
    if (!m_pipeline) {
      *state = State_Stopped;
      return S_OK;
    }
    GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    // A negative timeout waits until the state change is over, and 0 only looks.
    const GstClockTime timeout = msTimeout < 0 ? GST_CLOCK_TIME_NONE : GstClockTime(msTimeout) * GST_MSECOND;
    const GstStateChangeReturn r = gst_element_get_state(m_pipeline, &current, &pending, timeout);
    if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    // While a change is still under way the state being headed for is reported. After Run, with
    // PLAYING pending, the caller gets State_Running together with VFW_S_STATE_INTERMEDIATE.
    const GstState shown = r == GST_STATE_CHANGE_ASYNC && pending != GST_STATE_VOID_PENDING ? pending : current;
    *state = shown == GST_STATE_PLAYING ? State_Running : m_stopped ? State_Stopped : State_Paused;
    return r == GST_STATE_CHANGE_ASYNC ? VFW_S_STATE_INTERMEDIATE : S_OK;
  }

  // IMediaSeeking.
  HRESULT IsFormatSupported(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : VFW_E_TIME_FORMAT_NOT_SUPPORTED;
  }
  HRESULT ConvertTimeFormat(REFERENCE_TIME* target, const GUID* targetFormat, REFERENCE_TIME source,
                            const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    const bool t = !targetFormat || *targetFormat == TIME_FORMAT_MEDIA_TIME;
    const bool s = !sourceFormat || *sourceFormat == TIME_FORMAT_MEDIA_TIME;
    if (!t || !s) return VFW_E_TIME_FORMAT_NOT_SUPPORTED;
    *target = source;
    return S_OK;
  }
  HRESULT GetDuration(REFERENCE_TIME* duration) override {
    if (!duration) return E_POINTER;
    *duration = 0;
    if (!m_pipeline) return E_UNEXPECTED;
    gint64 ns = 0;
    // The pipeline may be unable to answer for a moment, for example during a flushing seek. The
    // last duration it gave is used then, and the call fails only if there has never been one.
    if (!gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &ns) || ns < 0) {
      if (m_duration < 0) return E_FAIL;
      ns = m_duration;
    }
    m_duration = ns;
    *duration = ns / kHundredNs;
    return S_OK;
  }
  HRESULT GetPositions(REFERENCE_TIME* current, REFERENCE_TIME* stop) override {
    if (!m_pipeline) return E_UNEXPECTED;
    if (current) {
      gint64 ns = 0;
      // Without an answer from the pipeline the target of the last seek is the best known
      // position; it is 0 before the first seek.
      if (!gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &ns) || ns < 0) ns = m_lastSeek;
      *current = ns / kHundredNs;
    }
    if (stop) {
      REFERENCE_TIME d = 0;
      // The result can be ignored: with a valid pointer GetDuration writes 0 before it can fail,
      // so an unknown duration gives a stop of 0.
      GetDuration(&d);
      *stop = m_stopAt >= 0 ? m_stopAt / kHundredNs : d;
    }
    return S_OK;
  }
  HRESULT SetPositions(REFERENCE_TIME* current, DWORD currentFlags, REFERENCE_TIME* stop, DWORD stopFlags) override {
    if (!m_pipeline) return E_UNEXPECTED;
    // The low two bits say how a position is meant, and 0 means leave it alone. The remaining flag
    // bits are not looked at.
    const DWORD cur = currentFlags & 0x3, end = stopFlags & 0x3;
    if ((cur && !current) || (end && !stop)) return E_POINTER;
    gint64 start = -1, finish = m_stopAt;
    if (cur) {
      gint64 base = 0;
      if (cur == AM_SEEKING_RelativePositioning) {
        REFERENCE_TIME now = 0;
        GetPositions(&now, nullptr);
        base = now * kHundredNs;
      }
      // Clamped at the beginning of the file. At 3 s, a relative move of -50000000 units (-5 s)
      // gives 3000000000 - 5000000000 ns, which is below zero and becomes 0.
      start = std::max<gint64>(0, base + *current * kHundredNs);
    }
    if (end) finish = *stop * kHundredNs + (end == AM_SEEKING_RelativePositioning && start >= 0 ? start : 0);
    if (!cur && !end) return S_OK;
    // The caller changed just the stop. Seek always sets a start, so the present position is
    // passed to keep playback in place.
    if (start < 0) {
      REFERENCE_TIME now = 0;
      GetPositions(&now, nullptr);
      start = now * kHundredNs;
    }
    if (!Seek(m_rate, start, finish)) return E_FAIL;
    // Stored only after the seek worked, so that GetPositions and a later SetRate keep using the
    // stop that is really in force.
    m_stopAt = finish;
    return S_OK;
  }
  HRESULT SetRate(double rate) override {
    // Written as a negated comparison so that NaN is refused too; the second test catches
    // infinity.
    if (!(rate > 0.0) || !std::isfinite(rate)) return E_INVALIDARG;
    // In GStreamer the rate travels with a seek, so a change means seeking to the current position
    // with the same stop. Without a pipeline the rate is only remembered, and Build applies it
    // after the preroll.
    if (m_pipeline) {
      REFERENCE_TIME now = 0;
      GetPositions(&now, nullptr);
      if (!Seek(rate, now * kHundredNs, m_stopAt)) return E_FAIL;
    }
    m_rate = rate;
    return S_OK;
  }
  HRESULT GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = m_rate;
    return S_OK;
  }

  // IBasicAudio. Kept before a file is rendered and applied to it.
  HRESULT put_Volume(LONG volume) override {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    // A pipeline without m_volume has no audio chain of ours to act on. Before a file is rendered
    // the value is just stored, and MakeAudioBin picks it up.
    if (m_pipeline && !m_volume) return E_NOTIMPL;
    m_volumeValue = volume;
    // The value is in hundredths of a decibel and the element wants a linear factor: 0 gives 1.0,
    // -2000 (-20 dB) gives 0.1, and -10000 gives 0.00001, which is close to silence but not zero.
    if (m_volume) g_object_set(m_volume, "volume", std::pow(10.0, volume / 2000.0), nullptr);
    return S_OK;
  }
  HRESULT get_Volume(LONG* volume) override {
    if (!volume) return E_POINTER;
    if (m_pipeline && !m_volume) return E_NOTIMPL;
    *volume = m_volumeValue;
    return S_OK;
  }
  HRESULT put_Balance(LONG balance) override {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    if (m_pipeline && !m_volume) return E_NOTIMPL;
    m_balanceValue = balance;
    // Maps -10000..10000 onto the element's -1.0..1.0, so -5000 becomes -0.5, halfway to the left.
    if (m_panorama) g_object_set(m_panorama, "panorama", static_cast<gfloat>(balance / 10000.0), nullptr);
    return S_OK;
  }
  HRESULT get_Balance(LONG* balance) override {
    if (!balance) return E_POINTER;
    if (m_pipeline && !m_volume) return E_NOTIMPL;
    *balance = m_balanceValue;
    return S_OK;
  }

  // IVideoWindow, on the renderer.
  HRESULT put_Owner(OAHWND owner) override {
    // Creates a renderer if there is none yet, so that a caller can set up the window before
    // rendering a file. The style, border colour and message drain setters do the same.
    return EnsureRenderer() ? m_renderer->PutOwner(reinterpret_cast<HWND>(owner)) : E_OUTOFMEMORY;
  }
  HRESULT get_Owner(OAHWND* owner) override {
    if (!owner) return E_POINTER;
    *owner = m_renderer ? reinterpret_cast<OAHWND>(m_renderer->Owner()) : 0;
    return S_OK;
  }
  HRESULT put_WindowStyle(LONG style) override {
    return EnsureRenderer() ? m_renderer->PutWindowStyle(style) : E_OUTOFMEMORY;
  }
  HRESULT put_AutoShow(LONG autoShow) override {
    m_autoShow = autoShow != OAFALSE;
    return S_OK;
  }
  HRESULT put_Visible(LONG visible) override {
    // Unlike the setters that prepare the window, this one does not create a renderer; without one
    // there is nothing to show or hide.
    return m_renderer ? m_renderer->PutVisible(visible != OAFALSE) : E_UNEXPECTED;
  }
  HRESULT get_Visible(LONG* visible) override {
    if (!visible) return E_POINTER;
    return m_renderer ? m_renderer->GetVisible(visible) : E_UNEXPECTED;
  }
  HRESULT put_BorderColor(LONG color) override {
    return EnsureRenderer() ? m_renderer->PutBorderColor(static_cast<COLORREF>(color)) : E_OUTOFMEMORY;
  }
  HRESULT put_MessageDrain(OAHWND drain) override {
    return EnsureRenderer() ? m_renderer->PutMessageDrain(reinterpret_cast<HWND>(drain)) : E_OUTOFMEMORY;
  }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
    return m_renderer ? m_renderer->SetWindowPosition(left, top, width, height) : E_UNEXPECTED;
  }
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
    return m_renderer ? m_renderer->GetWindowPosition(left, top, width, height) : E_UNEXPECTED;
  }
  HRESULT NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT GetMinIdealImageSize(LONG* width, LONG* height) override {
    if (!width || !height) return E_POINTER;
    return m_renderer ? m_renderer->GetMinIdealImageSize(width, height) : VFW_E_NOT_CONNECTED;
  }
  HRESULT GetVideoHwnd(OAHWND* hwnd) override {
    if (!hwnd) return E_POINTER;
    *hwnd = m_renderer ? reinterpret_cast<OAHWND>(m_renderer->Window()) : 0;
    return S_OK;
  }

  // IMediaEventEx.
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override {
    if (!code || !param1 || !param2) return E_POINTER;
    std::unique_lock<std::mutex> lock(m_eventMutex);
    // Checked again after each wake-up, since waits can end for no reason and another reader may
    // have taken the event first. A negative timeout waits without limit, 0 does not wait, and an
    // empty queue at the end gives E_ABORT.
    auto ready = [this] { return !m_events.empty(); };
    if (msTimeout < 0)
      m_eventReady.wait(lock, ready);
    else if (msTimeout > 0)
      m_eventReady.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
    if (m_events.empty()) return E_ABORT;
    const Event e = m_events.front();
    m_events.pop_front();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
  }
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND hwnd, LONG message, LONG_PTR instance) override {
    // Window, message and instance change together under the lock, so Queue never posts a mixture
    // of old and new. A null window turns posting off. Events already in the queue are not
    // announced to a new window.
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_notifyWindow = reinterpret_cast<HWND>(hwnd);
    m_notifyMessage = static_cast<UINT>(message);
    m_notifyInstance = instance;
    return S_OK;
  }

  // IMediaFilter.
  HRESULT SetSyncSource(IReferenceClock* clock) override {
    // Kept even when there is no pipeline yet: ApplyClock does nothing then, and Build calls it
    // again.
    m_clock = clock;
    ApplyClock();
    return S_OK;
  }
  HRESULT GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    *clock = m_clock.Get();
    // The caller receives a reference of its own and has to release it. The result is null while
    // the pipeline chooses its clock itself.
    if (*clock) (*clock)->AddRef();
    return S_OK;
  }

 private:
  struct Filter {
    CComPtr<IBaseFilter> filter;
    std::wstring name;
  };

  bool NameTaken(const std::wstring& name) const {
    for (const Filter& f : m_filters)
      if (f.name == name) return true;
    return false;
  }

  // The renderer of the graph: the one added first, else one of its own.
  bool EnsureRenderer() {
    if (m_renderer) return true;
    CComPtr<IBaseFilter> own;
    if (FAILED(CreateVideoRenderer(nullptr, uuidof<IBaseFilter>(), reinterpret_cast<void**>(&own)))) return false;
    // Adding it like a caller's filter puts the counted reference into m_filters and sets
    // m_renderer. When own goes out of scope, that entry keeps the renderer alive.
    AddFilter(own, L"Video Renderer");
    return m_renderer != nullptr;
  }

  // Makes the pipeline, prerolls it to PAUSED and turns what happened on the way into one result.
  // The order matters: sinks, callbacks, clock and bus handler have to be in place before the
  // state change starts the streaming threads.
  HRESULT Build(const std::string& path) {
    m_pipeline = Make("playbin");
    GstElement* video = Make("appsink");
    if (!m_pipeline || !video) {
      // The sink does not belong to the pipeline yet, so it is dropped here; m_pipeline itself is
      // left to TearDown.
      if (video) gst_object_unref(gst_object_ref_sink(video));
      return E_FAIL;
    }
    gst_object_ref_sink(m_pipeline);
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    // With sync on, frames come out at their time on the clock and not as fast as they decode. The
    // small buffer limit makes decoding wait instead of piling up frames. The fixed caps are what
    // Deliver relies on when it takes 4 bytes for a pixel.
    g_object_set(video, "caps", caps, "sync", TRUE, "max-buffers", 2u, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &CFilterGraph::OnPreroll;
    callbacks.new_sample = &CFilterGraph::OnSample;
    // The callbacks get the graph as an uncounted pointer, so the pipeline has to be in NULL
    // before the graph goes; TearDown sees to that.
    gst_app_sink_set_callbacks(GST_APP_SINK(video), &callbacks, this, nullptr);

    GstElement* audio = MakeAudioBin();
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    g_object_set(m_pipeline, "uri", uri, "flags", kPlayFlags, "video-sink", video, nullptr);
    if (audio) g_object_set(m_pipeline, "audio-sink", audio, nullptr);
    g_free(uri);
    ApplyClock();

    GstBus* bus = gst_element_get_bus(m_pipeline);
    // The bus may still call the handler after it is unset (a streaming thread's last status message
    // comes after the state change joined it): it reaches the graph only through the link, which the
    // bus frees once no call is left.
    m_busLink = new BusLink(this);
    gst_bus_set_sync_handler(bus, &CFilterGraph::OnBusMessage, m_busLink, &BusLink::Free);
    gst_object_unref(bus);

    // A freshly rendered file sits in PAUSED but is to be shown as State_Stopped until Run or
    // Pause is called.
    m_stopped = true;
    // Everything the callbacks read is set: they begin by seeing this.
    m_calls.store(0, std::memory_order_release);
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    GstState state = GST_STATE_NULL;
    // The change to PAUSED finishes on other threads, once the sinks hold their first data. This
    // call blocks the caller until then, at most for kRenderTimeout.
    const GstStateChangeReturn r = gst_element_get_state(m_pipeline, &state, nullptr, kRenderTimeout);
    Outcome outcome;
    {
      std::lock_guard<std::mutex> lock(m_eventMutex);
      outcome = m_outcome;
    }
    // An error noted by the bus handler says more than the plain state result, so it wins. With no
    // such error, ASYNC means that the time ran out and gives E_FAIL; the remaining cases count as
    // a format that cannot be played.
    if (r == GST_STATE_CHANGE_FAILURE || outcome.error != S_OK || state != GST_STATE_PAUSED)
      return outcome.error != S_OK ? outcome.error : r == GST_STATE_CHANGE_ASYNC ? E_FAIL : VFW_E_INVALIDMEDIATYPE;

    gint videos = 0, audios = 0;
    g_object_get(m_pipeline, "n-video", &videos, "n-audio", &audios, nullptr);
    // The pipeline can preroll on a file that has neither picture nor sound for us.
    if (videos == 0 && audios == 0) return VFW_E_INVALIDMEDIATYPE;
    if (audios == 0) {
      // No audio stream: nothing answers volume and balance.
      m_volume = m_panorama = nullptr;
    }
    // Has to follow the preroll: the sink's pad has no caps, and so no frame size, before data has
    // reached it.
    ConnectRenderer(video, videos > 0);
    // SetRate had no pipeline to seek when it was called before rendering, so the rate is applied
    // now, from the beginning and without a stop.
    if (m_rate != 1.0) Seek(m_rate, 0, -1);
    // The file plays, but decoders may be missing for some of its streams. Only audio missing or
    // only video missing has a code of its own; both together, or something of another kind, give
    // VFW_S_PARTIAL_RENDER.
    if (!outcome.missingAudio && !outcome.missingVideo && !outcome.missingOther) return S_OK;
    if (outcome.missingAudio && !outcome.missingVideo && !outcome.missingOther) return VFW_S_AUDIO_NOT_RENDERED;
    if (outcome.missingVideo && !outcome.missingAudio && !outcome.missingOther) return VFW_S_VIDEO_NOT_RENDERED;
    return VFW_S_PARTIAL_RENDER;
  }

  // volume ! panorama into the audio output, behind a ghost pad.
  GstElement* MakeAudioBin() {
    GstElement* output = MakeAudioOutput();
    GstElement* convertIn = Make("audioconvert");
    GstElement* panorama = Make("audiopanorama");
    GstElement* volume = Make("volume");
    GstElement* convertOut = Make("audioconvert");
    GstElement* resample = Make("audioresample");
    GstElement* bin = gst_bin_new("audio-output");
    // The chain is used whole or not at all. The output already carries a real reference from
    // MakeAudioOutput and is simply released, while the others are still floating and must be sunk
    // first.
    if (!output || !convertIn || !panorama || !volume || !convertOut || !resample) {
      for (GstElement* e : {convertIn, panorama, volume, convertOut, resample})
        if (e) gst_object_unref(gst_object_ref_sink(e));
      if (output) gst_object_unref(output);
      gst_object_unref(gst_object_ref_sink(bin));
      return nullptr;
    }
    gst_bin_add_many(GST_BIN(bin), convertIn, panorama, volume, convertOut, resample, output, nullptr);
    gst_object_unref(output);  // the bin holds it now
    gst_element_link_many(convertIn, panorama, volume, convertOut, resample, output, nullptr);
    GstPad* pad = gst_element_get_static_pad(convertIn, "sink");
    // playbin links its audio to a pad named "sink" on the bin itself, so the first converter's
    // pad is made visible there under that name.
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    gst_object_unref(pad);
    // Uncounted pointers into the bin, good for as long as the pipeline holds it; TearDown clears
    // them. If this method returns null they stay null, and the volume and balance calls answer
    // E_NOTIMPL.
    m_volume = volume;
    m_panorama = panorama;
    g_object_set(volume, "volume", std::pow(10.0, m_volumeValue / 2000.0), nullptr);
    g_object_set(panorama, "panorama", static_cast<gfloat>(m_balanceValue / 10000.0), nullptr);
    return bin;
  }

  void ConnectRenderer(GstElement* video, bool connected) {
    if (!connected) return;
    GstPad* pad = gst_element_get_static_pad(video, "sink");
    GstCaps* caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
    int width = 0, height = 0, num = 0, den = 1;
    if (caps) {
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(s, "width", &width);
      gst_structure_get_int(s, "height", &height);
      gst_structure_get_fraction(s, "framerate", &num, &den);
      gst_caps_unref(caps);
    }
    if (pad) gst_object_unref(pad);
    // Duration of one frame in units of 100 ns: 25/1 gives 400000, and 30000/1001 gives 333666
    // after truncation. A missing or zero frame rate gives 0, which also avoids dividing by zero.
    const REFERENCE_TIME frameTime = num > 0 && den > 0 ? 10000000LL * den / num : 0;
    m_renderer->Connect(width, height, frameTime);
  }

  void ApplyClock() {
    if (!m_pipeline) return;
    if (!m_clock) {
      gst_pipeline_auto_clock(GST_PIPELINE(m_pipeline));
      return;
    }
    GstClock* clock = WrapClock(m_clock);
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
    // The pipeline took a reference of its own. Once that is gone too, ForeignClockFinalize
    // releases the caller's clock.
    gst_object_unref(clock);
  }

  HRESULT Change(GstState target, bool stopped) {
    if (!m_pipeline) return S_OK;
    // PAUSED serves both Pause and Stop, and this flag is all that tells them apart in GetState.
    // Stopping a paused graph changes nothing else.
    m_stopped = stopped;
    const GstStateChangeReturn r = gst_element_set_state(m_pipeline, target);
    if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    // S_FALSE means that the change has begun but is not finished; GetState with a timeout waits
    // for the end of it.
    return r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
  }

  // Takes ns, and a negative stop means that none is set. FLUSH throws away data already queued so
  // that the jump shows at once, and ACCURATE asks for the exact position instead of the nearest
  // keyframe. Needs a pipeline, which the callers check first.
  bool Seek(double rate, gint64 start, gint64 stop) {
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (!gst_element_seek(m_pipeline, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, start,
                          stop >= 0 ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, stop >= 0 ? stop : GST_CLOCK_TIME_NONE))
      return false;
    m_lastSeek = start;
    return true;
  }

  // The order is what makes this work: stop the threads, cut the bus link, remove the handler,
  // drop the pipeline, then disconnect the renderer, which can get no more frames by then. Without
  // a pipeline it returns at once, so the destructor may follow a failed render.
  void TearDown() {
    if (!m_pipeline) return;
    // Joins the streaming threads: no callback runs after this. The framework hands its threads work
    // through its own locks, which a race detector cannot see; the callbacks' count makes their ends
    // visible here.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    (void)m_calls.load(std::memory_order_acquire);
    if (m_busLink) {
      // Waits for a message that is being handled right now. A later one finds a null graph and is
      // dropped.
      std::lock_guard<std::mutex> lock(m_busLink->mutex);
      m_busLink->graph = nullptr;
    }
    m_busLink = nullptr;  // the bus's now
    GstBus* bus = gst_element_get_bus(m_pipeline);
    // Removing the handler lets the bus call BusLink::Free, so the link must not be touched from
    // here on.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_volume = m_panorama = nullptr;
    if (m_renderer) m_renderer->Disconnect();
  }

  // Called on the framework's threads. The window details are copied under the lock, but waking
  // the waiters and posting happen outside it, so a reader that wakes up does not run into a lock
  // still held here. The message carries just the instance value; the event itself is fetched with
  // GetEvent.
  void Queue(LONG code, LONG_PTR param1, LONG_PTR param2) {
    HWND hwnd;
    UINT message;
    LONG_PTR instance;
    {
      std::lock_guard<std::mutex> lock(m_eventMutex);
      m_events.push_back({code, param1, param2});
      hwnd = m_notifyWindow;
      message = m_notifyMessage;
      instance = m_notifyInstance;
    }
    m_eventReady.notify_all();
    if (hwnd) PostMessageW(hwnd, message, 0, instance);
  }

  static void Deliver(CFilterGraph* self, GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!buffer || !caps || !self->m_renderer) return;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    // videoconvert's BGRx rows are 4-byte aligned: the stride is the width's.
    const int stride = width * 4;
    bool resized = false;
    // Checked before the renderer reads the rows: a 640 by 480 frame needs 2560 * 480 = 1228800
    // bytes, and a shorter buffer is skipped.
    if (map.size >= static_cast<gsize>(stride) * static_cast<gsize>(height))
      resized = self->m_renderer->DeliverFrame(width, height, stride, map.data);
    gst_buffer_unmap(buffer, &map);
    // Queued after the unmap, so the buffer is not held while a window is being notified.
    if (resized) self->Queue(EC_REPAINT, 0, 0);
  }

  // Brackets every callback on the framework's threads (see TearDown).
  class CCall {
   public:
    // Counts up at both the beginning and the end, so the number itself has no use. What matters
    // is the release at the end of a call, which pairs with TearDown's acquire load and orders the
    // callback's work before the teardown.
    explicit CCall(CFilterGraph* graph) : m_graph(graph) { m_graph->m_calls.fetch_add(1, std::memory_order_acq_rel); }
    ~CCall() { m_graph->m_calls.fetch_add(1, std::memory_order_acq_rel); }
    CCall(const CCall&) = delete;
    CCall& operator=(const CCall&) = delete;

   private:
    CFilterGraph* m_graph;
  };

  static GstFlowReturn OnPreroll(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<CFilterGraph*>(data);
    CCall call(self);
    // Fetches the frame shown while paused, for instance after rendering or a seek, so the picture
    // is current without playing. Null means that the sink has stopped or reached the end, which
    // is no error for the stream.
    if (GstSample* sample = gst_app_sink_pull_preroll(sink)) {
      Deliver(self, sample);
      gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
  }
  static GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<CFilterGraph*>(data);
    CCall call(self);
    // Pulling also takes the frame out of the sink's short queue; if it stayed there, the queue
    // would fill up and decoding would stall.
    if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
      Deliver(self, sample);
      gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
  }

  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* link = static_cast<BusLink*>(data);
    std::lock_guard<std::mutex> lock(link->mutex);  // the graph stays while the message is handled
    if (link->graph) link->graph->OnMessage(message);
    // Drops the message after handling it here. Passed on, messages would pile up on a bus that
    // nobody reads.
    return GST_BUS_DROP;
  }

  void OnMessage(GstMessage* message) {
    CFilterGraph* self = this;
    CCall call(self);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_EOS:
        self->Queue(EC_COMPLETE, S_OK, 0);
        break;
      case GST_MESSAGE_SEGMENT_DONE:
        self->Queue(EC_END_OF_SEGMENT, 0, 0);
        break;
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const HRESULT hr = ErrorResult(error);
        bool rendering;
        {
          std::lock_guard<std::mutex> lock(self->m_eventMutex);
          // The first error before the preroll is done belongs to RenderFile: it is stored and
          // Build returns it. Errors after that point, or a second one, have no call waiting for
          // them and go out as EC_ERRORABORT events.
          rendering = self->m_outcome.error == S_OK && !self->m_rendered;
          if (rendering) self->m_outcome.error = hr;
        }
        if (error) g_error_free(error);
        if (!rendering) self->Queue(EC_ERRORABORT, hr, 0);
        break;
      }
      case GST_MESSAGE_ASYNC_DONE: {
        std::lock_guard<std::mutex> lock(self->m_eventMutex);
        // The pipeline has finished its preroll. From now on errors are playback errors and become
        // events.
        self->m_rendered = true;
        break;
      }
      case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(message)) self->NoteMissing(message);
        break;
      default:
        break;
    }
  }

  // Sorts a missing plugin by the media type it was needed for: a decoder for audio/mpeg sets
  // missingAudio, one for video/x-h264 sets missingVideo. Anything that is not a decoder, or has
  // no usable caps, leaves kind empty and counts as other.
  void NoteMissing(GstMessage* message) {
    const GstStructure* s = gst_message_get_structure(message);
    const gchar* type = gst_structure_get_string(s, "type");
    const GValue* detail = gst_structure_get_value(s, "detail");
    std::string kind;
    if (type && std::string(type) == "decoder" && detail && GST_VALUE_HOLDS_CAPS(detail)) {
      const GstCaps* caps = gst_value_get_caps(detail);
      if (caps && gst_caps_get_size(caps) > 0) kind = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    }
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (kind.rfind("audio/", 0) == 0)
      m_outcome.missingAudio = true;
    else if (kind.rfind("video/", 0) == 0)
      m_outcome.missingVideo = true;
    else
      m_outcome.missingOther = true;
  }

  // Translates GStreamer's error domains into results a DirectShow caller knows. Stream errors and
  // a missing plugin both mean that the format cannot be played. A null error and whatever is not
  // listed give E_FAIL.
  static HRESULT ErrorResult(const GError* error) {
    if (!error) return E_FAIL;
    if (error->domain == GST_RESOURCE_ERROR) {
      if (error->code == GST_RESOURCE_ERROR_NOT_FOUND) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      if (error->code == GST_RESOURCE_ERROR_OPEN_READ || error->code == GST_RESOURCE_ERROR_READ)
        return E_ACCESSDENIED;
      return E_FAIL;
    }
    if (error->domain == GST_STREAM_ERROR ||
        (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN))
      return VFW_E_INVALIDMEDIATYPE;
    return E_FAIL;
  }

  // What the bus's handler holds: the graph until it goes.
  struct BusLink {
    explicit BusLink(CFilterGraph* owner) : graph(owner) {}
    // Read and written under the mutex below; null once TearDown has let go.
    CFilterGraph* graph;
    std::mutex mutex;
    static void Free(gpointer link) { delete static_cast<BusLink*>(link); }
  };

  // What the bus handler noted during rendering. It is written on the framework's threads and read
  // by Build, both under m_eventMutex.
  struct Outcome {
    HRESULT error = S_OK;
    bool missingAudio = false;
    bool missingVideo = false;
    bool missingOther = false;
  };

  std::vector<Filter> m_filters;
  CVideoRenderer* m_renderer = nullptr;  // one of m_filters
  GstElement* m_pipeline = nullptr;
  BusLink* m_busLink = nullptr;  // the bus owns it
  GstElement* m_volume = nullptr;  // inside the pipeline
  GstElement* m_panorama = nullptr;
  CComPtr<IReferenceClock> m_clock;
  bool m_stopped = true;
  bool m_autoShow = true;
  double m_rate = 1.0;
  gint64 m_duration = -1;  // ns, the last known
  gint64 m_lastSeek = 0;   // ns
  gint64 m_stopAt = -1;    // ns; -1: the end
  LONG m_volumeValue = 0;
  LONG m_balanceValue = 0;

  std::mutex m_eventMutex;  // the members below
  std::condition_variable m_eventReady;
  std::deque<Event> m_events;
  HWND m_notifyWindow = nullptr;
  UINT m_notifyMessage = 0;
  LONG_PTR m_notifyInstance = 0;
  Outcome m_outcome;
  bool m_rendered = false;
  std::atomic<std::uint64_t> m_calls{0};  // callbacks begun and ended
};

}  // namespace

namespace {

bool StartFramework() {
  // Runs once, on the first call, and the answer is kept: a failed start is not tried again. The
  // checking form of init reports failure, where plain gst_init would end the process.
  static const bool started = [] {
    GError* error = nullptr;
    const bool ok = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return ok;
  }();
  return started;
}

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  // The framework has to be running before a graph exists, because rendering creates elements
  // straight away and does not check again.
  if (!StartFramework()) return CLASS_E_CLASSNOTAVAILABLE;
  return com::CreateObject<CFilterGraph, com::Aggregation::kRefused>(outer, riid, ppv);
}

}  // namespace

// Makes both classes available by CLSID. The second uses the same creator as EnsureRenderer, so a
// renderer the caller makes and adds is of the same kind as the graph's own.
void RegisterMediaClasses() {
  com::RegisterBuiltinClass(CLSID_FilterGraph, &CreateFilterGraph);
  com::RegisterBuiltinClass(CLSID_VideoMixingRenderer, &CreateVideoRenderer);
}

}  // namespace plat::media
