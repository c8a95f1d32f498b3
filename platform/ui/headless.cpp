// The backends' registry and the headless backend: top-level windows in
// memory, the screen composed from their backing surfaces on demand.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/thread.h"
#include "platform/ui/backend.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"

namespace {

// Records what the layer asks of it; the pixels stay in the backing surfaces.
class HeadlessBackend final : public plat::ui::IBackend {
 public:
  const char* Name() const override { return "headless"; }
  bool FromAnyThread() const override { return true; }  // its tables are under its lock
  // Keeps a copy of the description; a second Create for the same handle replaces the first.
  bool Create(const plat::ui::NativeWindow& window) override {
    std::lock_guard<std::mutex> lock(m_);
    windows_[window.hwnd] = window;
    return true;
  }
  void Show(HWND, bool) override {}
  void Hide(HWND) override {}
  void Place(HWND hwnd, const RECT& screen) override {
    Edit(hwnd, [&](plat::ui::NativeWindow& w) { w.rect = screen; });
  }
  void Raise(HWND, HWND) override {}
  // Takes the records of the window's children and their stacking order along, so no child is left
  // naming a top level that is gone.
  void Destroy(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(m_);
    windows_.erase(hwnd);
    std::erase_if(children_, [&](const auto& kv) { return kv.second.child.topLevel == hwnd; });
    stacks_.erase(hwnd);
  }
  void SetTitle(HWND hwnd, const std::wstring& title) override {
    Edit(hwnd, [&](plat::ui::NativeWindow& w) { w.title = title; });
  }
  void SetIcon(HWND hwnd, HICON icon) override {
    Edit(hwnd, [&](plat::ui::NativeWindow& w) { w.icon = icon; });
  }
  void SetOwner(HWND hwnd, HWND owner) override {
    Edit(hwnd, [&](plat::ui::NativeWindow& w) { w.owner = owner; });
  }
  void SetOpacity(HWND hwnd, BYTE opacity) override {
    Edit(hwnd, [&](plat::ui::NativeWindow& w) { w.opacity = opacity; });
  }
  void Activate(HWND) override {}  // the layer's activation is the only one
  bool CreateChild(const plat::ui::NativeChild& child, plat::ui::NativeWidget widget) override {
    std::lock_guard<std::mutex> lock(m_);
    plat::ui::NativeChild& c = children_[child.hwnd].child;
    c = child;
    // A new child starts hidden whatever the description says, until ShowChild.
    c.shown = false;
    children_[child.hwnd].widget = widget;
    return true;
  }
  void PlaceChild(HWND hwnd, const RECT& inTopLevel) override {
    EditChild(hwnd, [&](plat::ui::NativeChild& c) { c.rect = inTopLevel; });
  }
  void ShowChild(HWND hwnd, bool shown) override {
    EditChild(hwnd, [&](plat::ui::NativeChild& c) { c.shown = shown; });
  }
  // Replaces the whole order for this top level; nothing is merged with the former one.
  void StackChildren(HWND topLevel, const std::vector<HWND>& bottomFirst) override {
    std::lock_guard<std::mutex> lock(m_);
    stacks_[topLevel] = bottomFirst;
  }
  // The child arrives hidden and in no stacking order, so the caller has to stack and show it
  // again under its new top level. An unknown handle changes nothing.
  void MoveChild(HWND hwnd, HWND topLevel) override {
    std::lock_guard<std::mutex> lock(m_);
    auto it = children_.find(hwnd);
    if (it == children_.end()) return;
    it->second.child.topLevel = topLevel;
    it->second.child.shown = false;
    for (auto& [top, order] : stacks_) std::erase(order, hwnd);
  }
  void DestroyChild(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(m_);
    children_.erase(hwnd);
    for (auto& [top, order] : stacks_) std::erase(order, hwnd);
  }
  // Reads a child's record back; false for an unknown handle, with the outputs untouched. Each
  // output pointer may be null. The level is the index in the bottom-first order: with A, B, C
  // stacked, B gives 1, and a child not stacked gives -1.
  bool ChildOf(HWND hwnd, plat::ui::NativeChild* child, plat::ui::NativeWidget* widget, int* level) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = children_.find(hwnd);
    if (it == children_.end()) return false;
    if (child) *child = it->second.child;
    if (widget) *widget = it->second.widget;
    if (level) {
      // A top level that was never stacked gets an empty order here, which leads to the -1 below.
      const std::vector<HWND>& order = stacks_[it->second.child.topLevel];
      auto at = std::find(order.begin(), order.end(), hwnd);
      *level = at == order.end() ? -1 : static_cast<int>(at - order.begin());
    }
    return true;
  }
  // The screen is composed from the backing surfaces when it is read.
  void Present(HWND, cairo_surface_t*, HRGN) override {}
  void SetCursorShape(HCURSOR) override {}  // no cursor is drawn
  void WarpPointer(POINT) override {}
  void GrabPointer(HWND) override {}  // the layer routes captured input itself
  void UngrabPointer() override {}
  std::vector<plat::ui::Monitor> Monitors() override { return plat::ui::Monitors(); }
  // The clipboard of a process without a display is its own.
  bool SetClipboard(const std::vector<plat::ui::ClipData>& data) override {
    std::lock_guard<std::mutex> lock(m_);
    clipboard_ = data;
    return true;
  }
  std::vector<plat::ui::ClipData> GetClipboard() override {
    std::lock_guard<std::mutex> lock(m_);
    return clipboard_;
  }
  void AcceptDrops(HWND, bool) override {}
  // The same answer BackendPrepare gives on a thread that has no backend: nothing is added to the
  // descriptors.
  int Prepare(std::vector<pollfd>*) override { return -1; }
  void Dispatch(const std::vector<pollfd>&) override {}

 private:
  // Runs f on the window's record with m_ held. The mutex is not recursive, so f may change the
  // record but must not call a method that locks m_. An unknown window is passed over silently, so
  // a late call after Destroy does no harm.
  template <typename F>
  void Edit(HWND hwnd, F&& f) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = windows_.find(hwnd);
    if (it != windows_.end()) f(it->second);
  }
  // The same for a child's record; f sees the description and not the widget.
  template <typename F>
  void EditChild(HWND hwnd, F&& f) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = children_.find(hwnd);
    if (it != children_.end()) f(it->second.child);
  }
  struct Child {
    plat::ui::NativeChild child;
    plat::ui::NativeWidget widget = nullptr;
  };
  // Guards the four members below. FromAnyThread answers true on the strength of it, so a new
  // method that touches them has to take it as well.
  std::mutex m_;
  std::map<HWND, plat::ui::NativeWindow> windows_;
  std::map<HWND, Child> children_;
  // By top level, the child handles bottom first, as StackChildren gave them.
  std::map<HWND, std::vector<HWND>> stacks_;
  std::vector<plat::ui::ClipData> clipboard_;
};

// What another thread asks of a backend that takes calls only on its own
// thread: each call runs there, the caller waiting for it to end. Gone or
// replaced meanwhile, the backend installed when the call runs takes it; a
// thread that no longer waits (its queue ended) gets nothing done and the
// answers of a refusal.
class OnBackendThread final : public plat::ui::IBackend {
 public:
  // Defined further down, after Registry and Reg, which it reads.
  const char* Name() const override;
  // True of this object itself: it may be called anywhere because Run does the change of thread.
  bool FromAnyThread() const override { return true; }
  bool FramesTopLevels() const override;
  // Arguments are captured by reference here and in the calls below. That holds because the caller
  // waits until the call has run; without the wait they would dangle.
  bool Create(const plat::ui::NativeWindow& window) override {
    return Answer(false, [&](IBackend& b) { return b.Create(window); });
  }
  void Show(HWND hwnd, bool activate) override { Run([&](IBackend& b) { b.Show(hwnd, activate); }); }
  void Hide(HWND hwnd) override { Run([&](IBackend& b) { b.Hide(hwnd); }); }
  void Place(HWND hwnd, const RECT& screen) override { Run([&](IBackend& b) { b.Place(hwnd, screen); }); }
  void Raise(HWND hwnd, HWND below) override { Run([&](IBackend& b) { b.Raise(hwnd, below); }); }
  void Destroy(HWND hwnd) override { Run([&](IBackend& b) { b.Destroy(hwnd); }); }
  void SetTitle(HWND hwnd, const std::wstring& title) override { Run([&](IBackend& b) { b.SetTitle(hwnd, title); }); }
  void SetIcon(HWND hwnd, HICON icon) override { Run([&](IBackend& b) { b.SetIcon(hwnd, icon); }); }
  void SetOwner(HWND hwnd, HWND owner) override { Run([&](IBackend& b) { b.SetOwner(hwnd, owner); }); }
  void SetOpacity(HWND hwnd, BYTE opacity) override { Run([&](IBackend& b) { b.SetOpacity(hwnd, opacity); }); }
  void Activate(HWND topLevel) override { Run([&](IBackend& b) { b.Activate(topLevel); }); }
  // Handed over also when refused: a widget that cannot reach its backend's thread is not released here
  // either (the toolkit is not to be called on this thread), only leaked.
  bool CreateChild(const plat::ui::NativeChild& child, plat::ui::NativeWidget widget) override {
    return Answer(false, [&](IBackend& b) { return b.CreateChild(child, widget); });
  }
  void PlaceChild(HWND hwnd, const RECT& inTopLevel) override {
    Run([&](IBackend& b) { b.PlaceChild(hwnd, inTopLevel); });
  }
  void ShowChild(HWND hwnd, bool shown) override { Run([&](IBackend& b) { b.ShowChild(hwnd, shown); }); }
  void StackChildren(HWND topLevel, const std::vector<HWND>& bottomFirst) override {
    Run([&](IBackend& b) { b.StackChildren(topLevel, bottomFirst); });
  }
  void MoveChild(HWND hwnd, HWND topLevel) override { Run([&](IBackend& b) { b.MoveChild(hwnd, topLevel); }); }
  void DestroyChild(HWND hwnd) override { Run([&](IBackend& b) { b.DestroyChild(hwnd); }); }
  void Present(HWND hwnd, cairo_surface_t* surface, HRGN damage) override {
    Run([&](IBackend& b) { b.Present(hwnd, surface, damage); });
  }
  void SetCursorShape(HCURSOR cursor) override { Run([&](IBackend& b) { b.SetCursorShape(cursor); }); }
  void WarpPointer(POINT screen) override { Run([&](IBackend& b) { b.WarpPointer(screen); }); }
  void GrabPointer(HWND topLevel) override { Run([&](IBackend& b) { b.GrabPointer(topLevel); }); }
  void UngrabPointer() override { Run([&](IBackend& b) { b.UngrabPointer(); }); }
  std::vector<plat::ui::Monitor> Monitors() override {
    // The layer's own list is fetched first, on the calling thread, and stands as the answer if
    // the backend cannot be reached.
    return Answer(plat::ui::Monitors(), [&](IBackend& b) { return b.Monitors(); });
  }
  bool SetClipboard(const std::vector<plat::ui::ClipData>& data) override {
    return Answer(false, [&](IBackend& b) { return b.SetClipboard(data); });
  }
  std::vector<plat::ui::ClipData> GetClipboard() override {
    return Answer(std::vector<plat::ui::ClipData>{}, [&](IBackend& b) { return b.GetClipboard(); });
  }
  void AcceptDrops(HWND topLevel, bool accept) override { Run([&](IBackend& b) { b.AcceptDrops(topLevel, accept); }); }
  // The backend's descriptors join only its own thread's waits.
  int Prepare(std::vector<pollfd>*) override { return -1; }
  void Dispatch(const std::vector<pollfd>&) override {}

 private:
  // The backend is looked up again on the target thread and not passed along, since it may have
  // been replaced while the call was queued. If the registry no longer names that thread,
  // BackendHere gives null and f is skipped. The registry's lock is free again before f runs, so
  // the backend may use the registry itself.
  template <typename F>
  static void Run(F&& f) {
    plat::ui::detail::RunOnThread(plat::ui::BackendThread(), [&] {
      if (IBackend* b = plat::ui::detail::BackendHere()) f(*b);
    });
  }
  // The refusal's answer goes in as the starting value and f overwrites it. When Run never gets to
  // f, the starting value comes back unchanged: Create answers false, GetClipboard an empty list.
  template <typename T, typename F>
  static T Answer(T otherwise, F&& f) {
    Run([&](IBackend& b) { otherwise = f(b); });
    return otherwise;
  }
};

// State shared by all threads, read and written under m. Handlers and the display factory are
// copied out and called after m is released, because they may come back here and m is not
// recursive.
struct Registry {
  std::mutex m;
  std::unique_ptr<plat::ui::IBackend> backend;
  // The thread that called InstallBackend; 0 while the backend is missing or is the headless one
  // Backend made by itself.
  DWORD thread = 0;
  plat::ui::BackendFactory display;
  plat::ui::backend::DropHandler onDrop;
  plat::ui::backend::ClipboardHandler onClipboardLost;
};

Registry& Reg() {
  static Registry* r = new Registry;  // windows may go during static destruction
  return *r;
}

// True on a thread while FocusChanged applies a report there. Being per thread, it does not mark
// activations that other threads make at the same time.
thread_local bool gReportingFocus = false;

// What the display reports about a window the layer takes in on the window's thread, as its procedure
// expects: at once on this one, else queued to that thread's waits (the display's thread goes on: a busy
// thread holds up no other window).
void OnWindowsThread(HWND hwnd, std::function<void()> report) {
  // A queued report runs after the caller has returned, so it must own what it uses: the callers
  // capture by value. A thread of 0 means there is no window to tell, and the report is dropped.
  const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
  if (thread == 0) return;
  if (thread == plat::CurrentThreadId())
    report();
  else
    plat::ui::detail::QueueOnThread(thread, std::move(report));
}

// Mixes src over *dst channel by channel, alpha from 0 (keeps dst) to 255 (gives src). Adding 127
// before the division rounds to nearest: 200 over 100 at alpha 128 is (25600 + 12700 + 127) / 255
// = 150. The loop covers the low three bytes; the top one, unused in RGB24, becomes 0. An alpha
// above 255 would wrap 255 - alpha.
void Blend(std::uint32_t* dst, std::uint32_t src, unsigned alpha) {
  std::uint32_t d = *dst, out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    unsigned s = (src >> shift) & 0xFF, t = (d >> shift) & 0xFF;
    unsigned v = (s * alpha + t * (255 - alpha) + 127) / 255;
    out |= v << shift;
  }
  *dst = out;
}

}  // namespace

namespace plat::ui {

// Makes the calling thread the backend's thread, so it has to be called on the one that will wait
// for input and dispatch. Null installs the headless backend.
void InstallBackend(std::unique_ptr<IBackend> backend) {
  if (!backend) backend = MakeHeadlessBackend();
  // Other threads' calls reach the backend through this thread's queue: made now, so that one made before
  // this thread first waits for input is queued for it rather than refused.
  detail::MakeMessageQueue();
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  // The former backend is destroyed in this assignment with r.m held, so its destructor must not
  // call back into the registry.
  r.backend = std::move(backend);
  r.thread = plat::CurrentThreadId();
}

IBackend& Backend() {
  static OnBackendThread* onItsThread = new OnBackendThread;  // windows may go during static destruction
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  // Leaves r.thread at 0, which the next test accepts from every thread; a backend without a
  // thread is thus the headless one.
  if (!r.backend) r.backend = MakeHeadlessBackend();
  if (r.thread == 0 || r.thread == plat::CurrentThreadId() || r.backend->FromAnyThread()) return *r.backend;
  return *onItsThread;
}

DWORD BackendThread() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  return r.thread;
}

std::unique_ptr<IBackend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace plat::ui

namespace {

// Answered on the calling thread under the registry's lock, without waiting for the backend's
// thread. A backend's Name must therefore be callable from anywhere and must not use the registry.
const char* OnBackendThread::Name() const {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  return r.backend ? r.backend->Name() : "headless";
}

// A fixed property of the backend, read as its name is.
bool OnBackendThread::FramesTopLevels() const {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  return r.backend && r.backend->FramesTopLevels();
}

}  // namespace

namespace plat::ui {

bool HeadlessNativeChild(HWND hwnd, NativeChild* child, NativeWidget* widget, int* level) {
  auto* headless = dynamic_cast<HeadlessBackend*>(&Backend());
  return headless && headless->ChildOf(hwnd, child, widget, level);
}

// Just stores the factory, replacing an earlier one. SelectBackend calls it, so registering has to
// come first to have an effect.
void RegisterDisplayBackend(BackendFactory factory) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  r.display = std::move(factory);
}

// Picks the backend from the environment, installs it for the calling thread and returns the name
// of what was really installed.
const char* SelectBackend() {
  BackendFactory display;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    // Copied so that the factory runs without the lock, which InstallBackend takes again below.
    display = r.display;
  }
  const char* headless = std::getenv("Q7_HEADLESS");
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Exactly "1" forces headless; "0" or "yes" does not. An empty DISPLAY or WAYLAND_DISPLAY counts
  // as unset, so DISPLAY=":0" alone asks for a display and DISPLAY="" alone does not.
  bool wantDisplay = !(headless && std::strcmp(headless, "1") == 0) && ((x && *x) || (wayland && *wayland));
  // No registered factory, or one that returns null, ends in the headless backend through
  // InstallBackend.
  std::unique_ptr<IBackend> chosen = wantDisplay && display ? display() : nullptr;
  InstallBackend(std::move(chosen));
  return Backend().Name();
}

namespace {
// Counts the calls of ComposeScreen. Relaxed order is enough because no other data is published
// through it.
std::atomic<std::uint64_t> g_compositions{0};
}

std::uint64_t ScreenCompositions() { return g_compositions.load(std::memory_order_relaxed); }

// Paints the desktop colour, then lays the visible top-level windows over it from the bottom up,
// taking pixels from their backing surfaces. The surface is new at each call and the caller
// destroys it.
cairo_surface_t* ComposeScreen() {
  g_compositions.fetch_add(1, std::memory_order_relaxed);
  RECT vs = VirtualScreen();
  // An empty virtual screen still gives a surface of 1 by 1.
  int w = std::max<int>(vs.right - vs.left, 1), h = std::max<int>(vs.bottom - vs.top, 1);
  cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  {
    COLORREF desk = GetSysColor(COLOR_BACKGROUND);
    cairo_t* cr = cairo_create(screen);
    cairo_set_source_rgb(cr, GetRValue(desk) / 255.0, GetGValue(desk) / 255.0, GetBValue(desk) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  std::vector<HWND> tops;
  // The walk goes from the topmost window down, so the drawing loop runs over the list backwards
  // to let upper windows cover lower ones.
  for (HWND t = GetTopWindow(nullptr); t; t = GetWindow(t, GW_HWNDNEXT)) tops.push_back(t);
  // Cairo must finish its own drawing before the pixels are touched directly; the window surfaces
  // below are flushed for the same reason.
  cairo_surface_flush(screen);
  unsigned char* data = cairo_image_surface_get_data(screen);
  int stride = cairo_image_surface_get_stride(screen);
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {  // bottom first
    HWND top = *it;
    RECT r{};
    if (!IsWindowVisible(top) || !GetWindowRect(top, &r)) continue;
    cairo_surface_t* s = BackingSurface(top);
    if (!s) continue;
    cairo_surface_flush(s);
    COLORREF key = 0;
    BYTE alpha = 255;
    DWORD flags = 0;
    // A window that is not layered is copied opaque: with flags 0 neither the key nor the alpha is
    // looked at.
    if (!detail::Layered(top, &key, &alpha, &flags)) flags = 0;
    const unsigned char* src = cairo_image_surface_get_data(s);
    int sstride = cairo_image_surface_get_stride(s);
    int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
    // A COLORREF has red in its low byte, the surface's pixels have it in bits 16 to 23, so the
    // key is put together anew. RGB(255, 0, 128) is 0x8000FF as a COLORREF and 0xFF0080 here.
    std::uint32_t keyWord = (static_cast<std::uint32_t>(GetRValue(key)) << 16) |
                            (static_cast<std::uint32_t>(GetGValue(key)) << 8) | GetBValue(key);
    for (int y = 0; y < sh; ++y) {
      // Positions are relative to the virtual screen's corner, which can be negative: with vs.left
      // at -1920, a window at -1900 starts in column 20. Rows and columns outside the screen are
      // skipped, here and in the inner loop.
      int sy = r.top - vs.top + y;
      if (sy < 0 || sy >= h) continue;
      auto* srow = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::ptrdiff_t>(y) * sstride);
      auto* drow = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(sy) * stride);
      for (int x = 0; x < sw; ++x) {
        int sx = r.left - vs.left + x;
        if (sx < 0 || sx >= w) continue;
        // The top byte of an RGB24 pixel is undefined; left in, it could make the comparison with
        // the key fail.
        std::uint32_t px = srow[x] & 0xFFFFFF;
        // Tested before the alpha, so a pixel in the key colour shows what lies below even in a
        // window that also has an alpha.
        if ((flags & LWA_COLORKEY) && px == keyWord) continue;
        if (flags & LWA_ALPHA)
          Blend(&drow[sx], px, alpha);
        else
          drow[sx] = px;
      }
    }
  }
  // Tells cairo that the pixels changed behind its back; without it later drawing from this
  // surface could use stale contents.
  cairo_surface_mark_dirty(screen);
  return screen;
}

bool WriteScreenPng(const std::string& path) {
  cairo_surface_t* s = ComposeScreen();
  bool ok = plat::gdi::WritePng(s, path);
  cairo_surface_destroy(s);
  return ok;
}

// Children have no surface of their own here: a child's picture is cut out of its top level's.
// False when there is no top level or it has no backing surface.
bool WriteWindowPng(HWND hwnd, const std::string& path) {
  HWND top = GetAncestor(hwnd, GA_ROOT);
  cairo_surface_t* s = top ? BackingSurface(top) : nullptr;
  if (!s) return false;
  // Written straight from the backing surface, which is borrowed and so not destroyed here, unlike
  // the cut below.
  if (top == hwnd) return plat::gdi::WritePng(s, path);
  RECT tr{}, wr{};
  GetWindowRect(top, &tr);
  GetWindowRect(hwnd, &wr);
  cairo_surface_t* cut = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max<int>(wr.right - wr.left, 1),
                                                    std::max<int>(wr.bottom - wr.top, 1));
  cairo_t* cr = cairo_create(cut);
  // Shifts the source so that the child's corner falls on 0, 0: a top level at 100, 100 and a
  // child at 130, 150 give an offset of -30, -50.
  cairo_set_source_surface(cr, s, tr.left - wr.left, tr.top - wr.top);
  cairo_paint(cr);
  cairo_destroy(cr);
  bool ok = plat::gdi::WritePng(cut, path);
  cairo_surface_destroy(cut);
  return ok;
}

namespace backend {

// Posted, not sent: the display's thread does not wait, and the window's procedure decides whether
// the window really closes.
void CloseRequested(HWND topLevel) { PostMessageW(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0); }

void Moved(HWND topLevel, const RECT& native) {
  OnWindowsThread(topLevel, [topLevel, native] {
    // The backend's rectangle may be the client part: the window is the frame's room around it.
    const RECT in = detail::DesktopInsets(topLevel);
    // With insets of 4, 30, 4, 4 a native 104, 130, 504, 430 becomes 100, 100, 508, 434.
    const RECT screen{native.left - in.left, native.top - in.top, native.right + in.right, native.bottom + in.bottom};
    // SWP_NOZORDER makes the null second argument mean nothing; without it the move would also
    // restack the window.
    SetWindowPos(topLevel, nullptr, screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

void StateChanged(HWND topLevel, WindowState state, const RECT& normal) {
  OnWindowsThread(topLevel, [topLevel, state, normal] {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(topLevel, GWL_STYLE));
    // Both bits go first, so at most one is set afterwards; a maximised window that is minimised
    // loses WS_MAXIMIZE.
    DWORD next = style & ~(WS_MAXIMIZE | WS_MINIMIZE);
    if (state == WindowState::Maximized) next |= WS_MAXIMIZE;
    if (state == WindowState::Minimized) next |= WS_MINIMIZE;
    // A repeated report of the same state ends here, and the client gets no second WM_SIZE.
    if (next == style) return;
    // The style and the normal rectangle are stored before WM_SIZE is sent, so a procedure that
    // asks for them while handling it finds the new state.
    detail::SetStyleQuietly(topLevel, next);
    // The backend's normal rectangle is its native one, the client part of a desktop-framed window: the
    // layer keeps the window's, or a stored placement would shrink by the frame's room at every maximise.
    const RECT in = detail::DesktopInsets(topLevel);
    const RECT window{normal.left - in.left, normal.top - in.top, normal.right + in.right, normal.bottom + in.bottom};
    detail::NormalRect(topLevel, nullptr, &window);
    if (state == WindowState::Minimized) {
      SendMessageW(topLevel, WM_SIZE, SIZE_MINIMIZED, 0);
      return;
    }
    // The rectangle the window manager gave comes as a move; the client hears of its state now.
    RECT client{};
    GetClientRect(topLevel, &client);
    SendMessageW(topLevel, WM_SIZE, state == WindowState::Maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                 MAKELPARAM(client.right, client.bottom));
  });
}

// Presents what the backing surface already holds, on the calling thread and without asking the
// window to paint. The exposed rectangle is counted from inside the desktop's frame, so the left
// and top insets are added to get the window's own coordinates.
void Exposed(HWND topLevel, const RECT& surfaceRect) {
  cairo_surface_t* s = BackingSurface(topLevel);
  if (!s) return;
  const RECT in = detail::DesktopInsets(topLevel);
  detail::Rgn damage(detail::SatShift(surfaceRect, in.left, in.top));
  detail::PresentToBackend(topLevel, s, damage.h);
}

void FocusChanged(HWND topLevel, bool focused) {
  OnWindowsThread(topLevel, [topLevel, focused] {
    // Kept and put back rather than cleared, because SetActiveWindow can run window procedures and
    // a nested report must not end the outer one's mark.
    const bool outer = gReportingFocus;
    gReportingFocus = true;
    if (focused)
      SetActiveWindow(topLevel);
    else if (GetActiveWindow() == topLevel)
      SetActiveWindow(nullptr);
    gReportingFocus = outer;
  });
}

void MonitorsChanged(const std::vector<Monitor>& monitors) { SetMonitors(monitors); }

// Replaces the former handler; an empty one turns drops off.
void SetDropHandler(DropHandler handler) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  r.onDrop = std::move(handler);
}

// The handler runs on the reporting thread, from a copy taken under the lock, so it may itself
// call SetDropHandler or Backend without blocking on r.m.
void Dropped(HWND topLevel, POINT screen, const std::vector<ClipData>& data) {
  DropHandler h;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    h = r.onDrop;
  }
  if (h) h(topLevel, screen, data);
}

void SetClipboardLostHandler(ClipboardHandler handler) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  r.onClipboardLost = std::move(handler);
}

void ClipboardLost() {
  // The layer's own clipboard state is brought up to date before the handler runs, so a handler
  // that looks at the clipboard sees it as already lost.
  detail::ClipboardTakenElsewhere();
  ClipboardHandler h;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    h = r.onClipboardLost;
  }
  if (h) h();
}

}  // namespace backend

namespace detail {

bool ReportingFocus() { return gReportingFocus; }

IBackend* BackendHere() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.m);
  return r.backend && r.thread == plat::CurrentThreadId() ? r.backend.get() : nullptr;
}

// Called before a thread waits; -1 with fds untouched when the backend does not belong to this
// thread.
int BackendPrepare(std::vector<pollfd>* fds) {
  Registry& r = Reg();
  IBackend* b = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.m);
    if (!r.backend || r.thread != plat::CurrentThreadId()) return -1;
    b = r.backend.get();
  }
  return b->Prepare(fds);
}

void BackendDispatch(const std::vector<pollfd>& fds) {
  Registry& r = Reg();
  IBackend* b = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.m);
    if (!r.backend || r.thread != plat::CurrentThreadId()) return;
    b = r.backend.get();
  }
  // Called after the lock is released: a backend that reports a drop or a lost clipboard while
  // dispatching comes back to r.m through Dropped or ClipboardLost and would block on itself.
  b->Dispatch(fds);
}

}  // namespace detail

}  // namespace plat::ui
