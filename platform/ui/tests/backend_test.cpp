// What the layer asks of a display backend, and how one is chosen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/base/unicode.h"
#include "platform/ui/backend.h"
#include "platform/ui/paint.h"
#include "platform/ui/tests/wm_fixture.h"
#include "tests/ui/clipboard_text.h"
#include "tests/ui/window_thread.h"
#include "tests/wait.h"

namespace {

using namespace wmtest;
namespace t = plat::ui::test;

// Keeps a log of the calls; a pipe stands for the display's connection.
class RecordingBackend final : public plat::ui::IBackend {
 public:
  explicit RecordingBackend(std::vector<std::string>* log, int fd = -1) : log_(log), fd_(fd) {}
  const char* Name() const override { return "recording"; }
  bool FramesTopLevels() const override { return frames; }
  bool Create(const plat::ui::NativeWindow& w) override {
    created = w;
    createdRects.push_back(w.rect);
    Log("create " + std::to_string(static_cast<int>(w.kind)) + " " + std::to_string(w.rect.left) + "," +
                    std::to_string(w.rect.top) + " " + plat::WideToUtf8String(w.title) + " owner " +
                    (w.owner ? "yes" : "no"));
    return true;
  }
  void Show(HWND, bool activate) override { Log(activate ? "show active" : "show"); }
  void Hide(HWND) override { Log("hide"); }
  void Place(HWND, const RECT& r) override {
    Log("place " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                    std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
  }
  void Raise(HWND, HWND below) override { Log(below ? "raise under" : "raise top"); }
  void Destroy(HWND) override { Log("destroy"); }
  void SetTitle(HWND, const std::wstring& title) override { Log("title " + plat::WideToUtf8String(title)); }
  void SetIcon(HWND, HICON) override {}
  void SetOwner(HWND, HWND) override {}
  void SetOpacity(HWND, BYTE opacity) override { Log("opacity " + std::to_string(opacity)); }
  void Activate(HWND) override { Log("activate"); }
  bool CreateChild(const plat::ui::NativeChild&, plat::ui::NativeWidget) override {
    Log("create child");
    return true;
  }
  void PlaceChild(HWND, const RECT& r) override {
    Log("place child " + std::to_string(r.left) + "," + std::to_string(r.top));
  }
  void ShowChild(HWND, bool shown) override { Log(shown ? "show child" : "hide child"); }
  void StackChildren(HWND, const std::vector<HWND>& order) override {
    Log("stack " + std::to_string(order.size()));
  }
  void MoveChild(HWND, HWND) override { Log("move child"); }
  void DestroyChild(HWND) override { Log("destroy child"); }
  void Present(HWND, cairo_surface_t* s, HRGN damage) override {
    RECT b{};
    GetRgnBox(damage, &b);
    if (s) ++presents;
    if (s) lastSurface = SIZE{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
    lastDamage = b;
  }
  void SetCursorShape(HCURSOR shape) override {
    Note();
    cursor = shape;
  }
  void WarpPointer(POINT screen) override {
    Note();
    warped = screen;
  }
  void GrabPointer(HWND) override { Log("grab"); }
  void UngrabPointer() override { Log("ungrab"); }
  std::vector<plat::ui::Monitor> Monitors() override { return plat::ui::Monitors(); }
  // A desktop's clipboard of its own (what the layer offers; what another program would).
  bool SetClipboard(const std::vector<plat::ui::ClipData>& data) override {
    Note();
    clipboard = data;
    return true;
  }
  std::vector<plat::ui::ClipData> GetClipboard() override {
    Note();
    return clipboard;
  }
  void AcceptDrops(HWND, bool) override {}
  int Prepare(std::vector<pollfd>* fds) override {
    if (fd_ >= 0) fds->push_back({fd_, POLLIN, 0});
    return -1;
  }
  void Dispatch(const std::vector<pollfd>& fds) override {
    for (const pollfd& p : fds)
      if (p.fd == fd_ && (p.revents & POLLIN)) {
        char c;
        if (read(fd_, &c, 1) == 1) {
          Log(std::string("display ") + c);
          // What a display reports arrives as messages of the layer.
          if (c == 'c' && closeTarget) plat::ui::backend::CloseRequested(closeTarget);
        }
      }
  }
  bool frames = false;  // the desktop draws decorated windows' frames
  std::vector<RECT> createdRects;
  SIZE lastSurface{};
  int presents = 0;
  int offThread = 0;  // calls that came on another thread than the one it was made on
  HCURSOR cursor = nullptr;
  POINT warped{-1, -1};
  std::vector<plat::ui::ClipData> clipboard;
  RECT lastDamage{};
  plat::ui::NativeWindow created;
  HWND closeTarget = nullptr;

 private:
  void Note() {
    if (plat::CurrentThreadId() != thread_) ++offThread;
  }
  void Log(std::string line) {
    Note();
    log_->push_back(std::move(line));
  }
  const DWORD thread_ = plat::CurrentThreadId();
  std::vector<std::string>* log_;
  int fd_;
};

// On which thread each message reached a window of the recorded class, whichever thread made it; a window
// hearing WM_WINDOWPOSCHANGED sends WM_APP to gSendBackTo first, when set (as a procedure calling back into
// the caller's windows does).
q7test::MessageThreads& Seen() {
  static auto* seen = new q7test::MessageThreads;  // procedures outlive the tests
  return *seen;
}
std::atomic<HWND> gSendBackTo{nullptr};

const wchar_t* RecordedClass() {
  static const wchar_t kName[] = L"WmThreadsRecorded";
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      Seen().Record(hwnd, message, wParam);
      if (message == WM_WINDOWPOSCHANGED)
        if (HWND back = gSendBackTo.load(); back && back != hwnd) SendMessageW(back, WM_APP, 0, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    };
    wc.lpszClassName = kName;
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return kName;
}

class BackendTest : public WmTest {
 protected:
  void TearDown() override {
    WmTest::TearDown();
    plat::ui::InstallBackend(nullptr);
  }
  // A recording backend installed on this thread, logging into log.
  RecordingBackend* InstallRecording() {
    auto owned = std::make_unique<RecordingBackend>(&log);
    RecordingBackend* b = owned.get();
    plat::ui::InstallBackend(std::move(owned));
    return b;
  }
  std::vector<std::string> log;  // outlives the windows the fixture destroys
};

TEST_F(BackendTest, TopLevelsLiveAsNativeWindowsAndPresentTheirPaint) {
  auto owned = std::make_unique<RecordingBackend>(&log);
  RecordingBackend* b = owned.get();
  plat::ui::InstallBackend(std::move(owned));
  EXPECT_STREQ(plat::ui::Backend().Name(), "recording");
  HWND frame = CreateWindowExW(0, kPlain, L"Main", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
  m_windows.push_back(frame);
  HWND child = Child(frame, RECT{0, 0, 50, 50});
  EXPECT_TRUE(log.empty()) << "nothing native before it shows";
  ShowWindow(frame, SW_SHOW);
  t::Pump();
  EXPECT_GT(b->presents, 0);
  b->presents = 0;
  RECT r{5, 5, 15, 15};
  InvalidateRect(child, &r, FALSE);
  t::Pump();
  EXPECT_EQ(b->presents, 1);
  POINT o{0, 0};
  ClientToScreen(child, &o);
  RECT wr{};
  GetWindowRect(frame, &wr);
  EXPECT_EQ(b->lastDamage, (RECT{o.x - wr.left + 5, o.y - wr.top + 5, o.x - wr.left + 15, o.y - wr.top + 15}));
  SetWindowTextW(frame, L"Renamed");
  MoveWindow(frame, 40, 50, 320, 210, TRUE);
  HWND other = Top(RECT{0, 0, 10, 10});
  BringWindowToTop(frame);
  DestroyWindow(other);
  SetCapture(child);
  ReleaseCapture();
  ShowWindow(frame, SW_HIDE);
  DestroyWindow(frame);
  EXPECT_EQ(log, (std::vector<std::string>{"create 0 10,20 Main owner no", "show active", "title Renamed",
                                           "place 40,50 320x210",
                                           "create 2 0,0  owner no", "show active", "activate", "raise top", "destroy", "grab", "ungrab", "hide", "destroy"}));
}

// Where the desktop frames decorated windows the layer keeps the frame's room (the client area is the size it
// is headless) and hands the backend the client part only: its rectangle, its pixels and what the display
// reports of it. A tool window is no desktop's to decorate: it is handed whole, with the caption drawn.
TEST_F(BackendTest, AFramingBackendIsHandedTheClientPartOfADecoratedWindow) {
  RecordingBackend* b = InstallRecording();
  b->frames = true;
  HWND frame = CreateWindowExW(0, kPlain, L"Main", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
  m_windows.push_back(frame);
  ShowWindow(frame, SW_SHOW);
  SetActiveWindow(frame);
  t::Pump();
  EXPECT_EQ(ClientRect(frame), (RECT{0, 0, 292, 170}));  // as headless
  ASSERT_EQ(b->createdRects.size(), 1u);
  EXPECT_EQ(b->createdRects[0], (RECT{14, 46, 306, 216}));
  EXPECT_EQ(b->lastSurface.cx, 292);
  EXPECT_EQ(b->lastSurface.cy, 170);
  EXPECT_TRUE(b->created.decorated);
  log.clear();
  MoveWindow(frame, 40, 50, 320, 210, TRUE);
  EXPECT_EQ(log, (std::vector<std::string>{"place 44,76 312x180"}));
  // The display's move of the client part is the window's, its frame's room around it.
  plat::ui::backend::Moved(frame, RECT{104, 126, 404, 326});
  EXPECT_EQ(WindowRect(frame), (RECT{100, 100, 408, 330}));
  // The layer paints no caption of its own there: the desktop's stands in its room.
  t::Pump();
  EXPECT_NE(FramePixel(frame, 10, 8), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_NE(FramePixel(frame, 10, 8), GetSysColor(COLOR_INACTIVECAPTION));
  EXPECT_NE(FramePixel(frame, 10, 8), CLR_INVALID);

  HWND tool = CreateWindowExW(WS_EX_TOOLWINDOW, kPlain, L"Tool", WS_CAPTION | WS_SYSMENU, 500, 100, 200, 150, frame,
                              nullptr, nullptr, nullptr);
  m_windows.push_back(tool);
  ShowWindow(tool, SW_SHOWNOACTIVATE);
  t::Pump();
  ASSERT_EQ(b->createdRects.size(), 2u);
  EXPECT_EQ(b->createdRects[1], (RECT{500, 100, 700, 250}));
  EXPECT_FALSE(b->created.decorated);
  EXPECT_EQ(b->lastSurface.cx, 200);
  const COLORREF caption = FramePixel(tool, 3, 8);
  EXPECT_TRUE(caption == GetSysColor(COLOR_ACTIVECAPTION) || caption == GetSysColor(COLOR_INACTIVECAPTION));
}

TEST_F(BackendTest, NativeChildrenFollowTheirWindowsThroughEveryAncestor) {
  HWND frame = Make(WS_POPUP, RECT{100, 100, 500, 400});
  HWND panel = Child(frame, RECT{10, 20, 310, 220});
  HWND view = Child(panel, RECT{5, 6, 105, 86});
  HWND other = Child(panel, RECT{0, 0, 40, 40});
  int token = 0, otherToken = 0;
  ASSERT_TRUE(plat::ui::AttachNativeChild(view, &token));
  plat::ui::NativeChild c;
  plat::ui::NativeWidget widget = nullptr;
  ASSERT_TRUE(plat::ui::HeadlessNativeChild(view, &c, &widget));
  EXPECT_EQ(widget, &token);
  EXPECT_EQ(c.topLevel, frame);
  EXPECT_FALSE(c.shown) << "no native window to show it in yet";

  struct Step {
    const char* what;
    std::function<void()> act;
    RECT rect;  // in the top-level's window coordinates
    bool shown;
  };
  const Step steps[] = {
      {"the top-level shows", [&] { ShowWindow(frame, SW_SHOW); }, RECT{15, 26, 115, 106}, true},
      {"the child moves and sizes", [&] { MoveWindow(view, 20, 30, 50, 40, TRUE); }, RECT{30, 50, 80, 90}, true},
      {"its parent moves", [&] { MoveWindow(panel, 40, 60, 300, 200, TRUE); }, RECT{60, 90, 110, 130}, true},
      {"the top-level moves", [&] { MoveWindow(frame, 0, 0, 400, 300, TRUE); }, RECT{60, 90, 110, 130}, true},
      {"its parent hides", [&] { ShowWindow(panel, SW_HIDE); }, RECT{60, 90, 110, 130}, false},
      {"its parent shows", [&] { ShowWindow(panel, SW_SHOWNA); }, RECT{60, 90, 110, 130}, true},
      {"the child hides", [&] { ShowWindow(view, SW_HIDE); }, RECT{60, 90, 110, 130}, false},
      {"the child shows", [&] { SetWindowPos(view, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW); },
       RECT{60, 90, 110, 130}, true},
      {"the child sizes to nothing", [&] { SetWindowPos(view, nullptr, 0, 0, 0, 10, SWP_NOMOVE | SWP_NOZORDER); },
       RECT{60, 90, 60, 100}, false},
      {"the child sizes back", [&] { SetWindowPos(view, nullptr, 0, 0, 50, 40, SWP_NOMOVE | SWP_NOZORDER); },
       RECT{60, 90, 110, 130}, true},
      {"the top-level hides", [&] { ShowWindow(frame, SW_HIDE); }, RECT{60, 90, 110, 130}, false},
      {"the top-level shows again", [&] { ShowWindow(frame, SW_SHOW); }, RECT{60, 90, 110, 130}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_TRUE(plat::ui::HeadlessNativeChild(view, &c));
    EXPECT_EQ(c.rect, step.rect);
    EXPECT_EQ(c.shown, step.shown);
  }

  // Stacked as the windows are: the later sibling below, until it is brought to the top.
  ASSERT_TRUE(plat::ui::AttachNativeChild(other, &otherToken));
  int level = -1, otherLevel = -1;
  auto levels = [&] {
    EXPECT_TRUE(plat::ui::HeadlessNativeChild(view, nullptr, nullptr, &level));
    EXPECT_TRUE(plat::ui::HeadlessNativeChild(other, nullptr, nullptr, &otherLevel));
  };
  levels();
  EXPECT_EQ(GetWindow(panel, GW_CHILD), view);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(otherLevel, 0);
  SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  levels();
  EXPECT_EQ(otherLevel, 1);
  EXPECT_EQ(level, 0);

  // Only child windows take one; the window's going takes its child along.
  EXPECT_FALSE(plat::ui::AttachNativeChild(frame, &token));
  EXPECT_FALSE(plat::ui::HeadlessNativeChild(frame, &c));
  DestroyWindow(view);
  EXPECT_FALSE(plat::ui::HeadlessNativeChild(view, &c));
  ASSERT_TRUE(plat::ui::HeadlessNativeChild(other, nullptr, nullptr, &otherLevel));
  EXPECT_EQ(otherLevel, 0);
  plat::ui::DetachNativeChild(other);
  EXPECT_FALSE(plat::ui::HeadlessNativeChild(other, &c));
  ASSERT_TRUE(plat::ui::AttachNativeChild(other, &otherToken));
  DestroyWindow(frame);
  EXPECT_FALSE(plat::ui::HeadlessNativeChild(other, &c));
}

// SetParent into another top-level's tree: the native child goes along, at its place there, shown as
// its window is; back in the first one it returns.
TEST_F(BackendTest, ANativeChildFollowsItsWindowIntoAnotherTopLevel) {
  HWND first = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
  HWND second = Make(WS_POPUP, RECT{600, 50, 900, 350});
  HWND panel = Child(second, RECT{30, 40, 230, 240});
  HWND view = Child(first, RECT{5, 6, 105, 86});
  int token = 0;
  ASSERT_TRUE(plat::ui::AttachNativeChild(view, &token));
  struct Step {
    const char* what;
    std::function<void()> act;
    HWND top;
    RECT rect;  // in the top-level's window coordinates
    bool shown;
  };
  const Step steps[] = {
      {"attached", [] {}, first, RECT{5, 6, 105, 86}, true},
      {"into a hidden top-level", [&] { SetParent(view, panel); }, second, RECT{35, 46, 135, 126}, false},
      {"that top-level shows", [&] { ShowWindow(second, SW_SHOWNA); }, second, RECT{35, 46, 135, 126}, true},
      {"it moves there", [&] { MoveWindow(view, 10, 10, 50, 50, TRUE); }, second, RECT{40, 50, 90, 100}, true},
      {"back into the first", [&] { SetParent(view, first); }, first, RECT{10, 10, 60, 60}, true},
      {"the second hides", [&] { ShowWindow(second, SW_HIDE); }, first, RECT{10, 10, 60, 60}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    plat::ui::NativeChild c;
    plat::ui::NativeWidget widget = nullptr;
    ASSERT_TRUE(plat::ui::HeadlessNativeChild(view, &c, &widget));
    EXPECT_EQ(widget, &token);
    EXPECT_EQ(c.topLevel, step.top);
    EXPECT_EQ(c.rect, step.rect);
    EXPECT_EQ(c.shown, step.shown);
  }
  // Its new top-level's going takes it along.
  SetParent(view, panel);
  DestroyWindow(second);
  EXPECT_FALSE(IsWindow(view));
  EXPECT_FALSE(plat::ui::HeadlessNativeChild(view, nullptr));
}

// A top-level put into another's tree gives up its native window (its native child going along into
// the other's), and a window taken out of its top-level's tree becomes one with its own.
TEST_F(BackendTest, SetParentMakesAndEndsNativeWindows) {
  auto owned = std::make_unique<RecordingBackend>(&log);
  plat::ui::InstallBackend(std::move(owned));
  HWND frame = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
  HWND tool = Make(WS_POPUP | WS_VISIBLE, RECT{600, 100, 800, 300});
  HWND view = Child(tool, RECT{5, 6, 105, 86});
  int token = 0;
  ASSERT_TRUE(plat::ui::AttachNativeChild(view, &token));
  t::Pump();
  log.clear();
  SetWindowLongW(tool, GWL_STYLE, WS_CHILD | WS_VISIBLE);
  SetParent(tool, frame);
  // It keeps its place relative to its parent: 600,100 inside the frame.
  EXPECT_EQ(log, (std::vector<std::string>{"move child", "stack 1", "place child 605,106", "show child", "destroy"}));
  log.clear();
  SetParent(tool, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"create 0 600,100  owner no", "show", "move child", "stack 1",
                                           "place child 5,6", "show child"}));
}

// Another thread cannot attach to a window that is not its own: the widget it hands over is released
// under no window's handle, and the window keeps the native child it has.
TEST_F(BackendTest, AnAttachFromAnotherThreadLeavesTheWindowsNativeChild) {
  HWND frame = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
  HWND view = Child(frame, RECT{5, 6, 105, 86});
  int token = 0, otherToken = 0;
  ASSERT_TRUE(plat::ui::AttachNativeChild(view, &token));
  bool attached = true;
  DWORD error = 0;
  std::thread([&] {
    attached = plat::ui::AttachNativeChild(view, &otherToken);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(attached);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  plat::ui::NativeChild c;
  plat::ui::NativeWidget widget = nullptr;
  ASSERT_TRUE(plat::ui::HeadlessNativeChild(view, &c, &widget));
  EXPECT_EQ(widget, &token);
  EXPECT_TRUE(c.shown);
  EXPECT_FALSE(plat::ui::HeadlessNativeChild(nullptr, nullptr)) << "the refused widget was released";
}

// A backend bound to its thread hears another thread's windows on its own thread, while that thread waits:
// also when the UI thread is itself waiting for the other (a text sent to its window renames the native one).
TEST_F(BackendTest, AnotherThreadsWindowsReachTheBackendOnTheBackendsThread) {
  auto owned = std::make_unique<RecordingBackend>(&log);
  RecordingBackend* b = owned.get();
  plat::ui::InstallBackend(std::move(owned));
  EXPECT_STRNE(plat::ui::Backend().Name(), "headless");
  std::atomic<HWND> top{nullptr};
  std::atomic<int> stage{0};  // 1: its windows are up; 2: told to end; 3: they are gone
  std::atomic<bool> attached{false};
  std::atomic<bool> otherIsNamed{false};
  int token = 0;
  std::thread other([&] {
    otherIsNamed = std::strcmp(plat::ui::Backend().Name(), "recording") == 0;
    HWND t = CreateWindowExW(0, kPlain, L"Other", WS_POPUP, 600, 50, 200, 100, nullptr, nullptr, nullptr, nullptr);
    HWND view = CreateWindowExW(0, kPlain, L"", WS_CHILD | WS_VISIBLE, 5, 6, 50, 40, t, nullptr, nullptr, nullptr);
    ShowWindow(t, SW_SHOWNA);
    attached = plat::ui::AttachNativeChild(view, &token);
    top = t;
    stage = 1;
    while (stage != 2) {
      plat::ui::WaitForInput(10);
      plat::ui::PumpMessages();
    }
    DestroyWindow(t);
    stage = 3;
  });
  auto serveUntil = [&](int s) {
    return q7test::WaitUntil([&] {
      plat::ui::WaitForInput(1);
      plat::ui::PumpMessages();
      return stage == s;
    });
  };
  // Not served at first: the other thread's calls, made before this thread ever waited for input, wait for
  // it rather than being refused.
  q7test::WaitUntil([&] { return stage == 1; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(serveUntil(1));
  EXPECT_TRUE(attached);
  EXPECT_TRUE(otherIsNamed);
  if (top) {
    EXPECT_TRUE(SetWindowTextW(top, L"Renamed"));
  }
  stage = 2;
  EXPECT_TRUE(serveUntil(3));
  other.join();
  EXPECT_EQ(b->offThread, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"create 2 600,50 Other owner no", "show", "create child", "stack 1",
                                           "place child 5,6", "show child", "title Renamed", "destroy child",
                                           "destroy"}));
}

// What another thread sets of its own window's input state (cursor, pointer, capture, activation) and of
// the clipboard reaches a backend bound to the UI thread, there, as it does from the UI thread itself.
TEST_F(BackendTest, AnotherThreadsInputStatesAndClipboardReachTheBackendOnItsThread) {
  auto owned = std::make_unique<RecordingBackend>(&log);
  RecordingBackend* b = owned.get();
  plat::ui::InstallBackend(std::move(owned));
  Top(RECT{0, 0, 100, 100});
  q7test::WindowThread other;
  HWND theirs = other.MakeWindow(kPlain, WS_POPUP, RECT{300, 50, 500, 150});
  ASSERT_NE(theirs, nullptr);
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  SetCursor(nullptr);
  const std::string fromTheDesktop = "from the desktop";
  struct Step {
    const char* what;
    std::function<void()> there;   // on the other thread
    std::function<void()> check;   // here, once it returned
    std::function<void()> before = nullptr;  // here, first
  };
  const Step steps[] = {
      {"the cursor's shape", [&] { SetCursor(arrow); }, [&] { EXPECT_EQ(b->cursor, arrow); }},
      {"a pointer warp", [&] { SetCursorPos(321, 123); }, [&] { EXPECT_EQ(b->warped, (POINT{321, 123})); }},
      {"capture", [&] { SetCapture(theirs); }, [&] { EXPECT_EQ(log, std::vector<std::string>{"grab"}); }},
      {"its release", [&] { ReleaseCapture(); }, [&] { EXPECT_EQ(log, std::vector<std::string>{"ungrab"}); }},
      {"an activation", [&] { SetForegroundWindow(theirs); },
       [&] {
         EXPECT_EQ(log, std::vector<std::string>{"activate"});
         EXPECT_EQ(GetForegroundWindow(), theirs);
       }},
      {"text put on the clipboard", [&] { EXPECT_TRUE(q7test::PutClipboardText(L"from the other thread")); },
       [&] {
         ASSERT_EQ(b->clipboard.size(), 1u);
         EXPECT_EQ(std::string(b->clipboard[0].bytes.begin(), b->clipboard[0].bytes.end()), "from the other thread");
       }},
      {"the desktop's text read", [&] { EXPECT_EQ(q7test::ClipboardText(), L"from the desktop"); }, [] {},
       [&] {
         // Another program took the desktop's clipboard.
         b->clipboard = {plat::ui::ClipData{"text/plain;charset=utf-8",
                                            std::vector<std::uint8_t>(fromTheDesktop.begin(), fromTheDesktop.end())}};
         plat::ui::backend::ClipboardLost();
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) step.before();
    log.clear();
    ASSERT_TRUE(other.Run(step.there));
    step.check();
  }
  EXPECT_EQ(b->offThread, 0);
}

// The display's reports on another thread's window (moved, focus) reach its procedure on its own thread,
// queued there; a focus lost there and gained here, taken in here first, leaves this thread's window in front.
TEST_F(BackendTest, TheDisplaysReportsOnAnotherThreadsWindowAreTakenInOnItsThread) {
  RecordingBackend* b = InstallRecording();
  q7test::MessageThreads& seen = Seen();

  HWND mine = Top(RECT{0, 0, 100, 100});
  ASSERT_EQ(GetActiveWindow(), mine);
  q7test::WindowThread other;
  HWND theirs = other.MakeWindow(RecordedClass(), WS_POPUP, RECT{300, 50, 500, 150});
  ASSERT_NE(theirs, nullptr);
  seen.Clear();

  plat::ui::backend::Moved(theirs, RECT{310, 60, 530, 180});
  EXPECT_TRUE(q7test::WindowThread::ServeUntil([&] { return seen.ThreadOf(theirs, WM_WINDOWPOSCHANGED) != 0; }));
  EXPECT_EQ(seen.ThreadOf(theirs, WM_WINDOWPOSCHANGED), other.Id());
  EXPECT_EQ(WindowRect(theirs), (RECT{310, 60, 530, 180}));

  log.clear();
  plat::ui::backend::FocusChanged(mine, false);
  plat::ui::backend::FocusChanged(theirs, true);
  EXPECT_TRUE(q7test::WindowThread::ServeUntil([&] { return seen.ThreadOf(theirs, WM_ACTIVATE, WA_ACTIVE) != 0; }));
  EXPECT_EQ(seen.ThreadOf(theirs, WM_ACTIVATE, WA_ACTIVE), other.Id());
  EXPECT_EQ(GetForegroundWindow(), theirs);
  EXPECT_EQ(GetActiveWindow(), nullptr);

  // The other thread busy while the display reports the focus back here: it takes in its loss later.
  std::atomic<bool> go{false};
  other.Start([&] { q7test::WaitUntil([&] { return go.load(); }); });
  plat::ui::backend::FocusChanged(theirs, false);
  plat::ui::backend::FocusChanged(mine, true);
  go = true;
  HWND activeThere = theirs;
  ASSERT_TRUE(other.Run([&] { activeThere = GetActiveWindow(); }));
  EXPECT_EQ(activeThere, nullptr);
  EXPECT_EQ(seen.ThreadOf(theirs, WM_ACTIVATE, WA_INACTIVE), other.Id());
  EXPECT_EQ(GetActiveWindow(), mine);
  EXPECT_EQ(GetForegroundWindow(), mine);
  EXPECT_EQ(log, std::vector<std::string>{}) << "the display's own focus is not told back";
  EXPECT_EQ(b->offThread, 0);
}

// What this thread does to another thread's window (move, size, z-order, show, hide, enable, style, text,
// activation) runs the window's procedure on the window's own thread, and what the display is told of it
// reaches the backend here, as when that thread does it; the caller waits for the end, last error included.
TEST_F(BackendTest, CallsOnAnotherThreadsWindowRunItsProcedureThereAndReachTheBackend) {
  RecordingBackend* b = InstallRecording();
  q7test::MessageThreads& seen = Seen();
  HWND mine = Top(RECT{0, 0, 100, 100});
  q7test::WindowThread other;
  HWND theirs = other.MakeWindow(RecordedClass(), WS_POPUP, RECT{300, 50, 500, 150});
  ASSERT_NE(theirs, nullptr);
  struct Step {
    const char* what;
    std::function<BOOL()> call;  // here, on their window
    UINT message;                // what their procedure hears, there
    std::vector<std::string> told;
  };
  const Step steps[] = {
      {"a move", [&] { return SetWindowPos(theirs, nullptr, 320, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); },
       WM_WINDOWPOSCHANGED, {"place 320,70 200x100"}},
      {"a resize", [&] { return MoveWindow(theirs, 320, 70, 250, 120, TRUE); }, WM_NCCALCSIZE, {"place 320,70 250x120"}},
      {"a raise", [&] { return SetWindowPos(theirs, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); },
       WM_WINDOWPOSCHANGING, {"raise top"}},
      {"a hide", [&] { return ShowWindow(theirs, SW_HIDE); }, WM_SHOWWINDOW, {"hide"}},
      {"a show", [&] { return !ShowWindow(theirs, SW_SHOWNA); }, WM_SHOWWINDOW, {"show"}},
      {"a style", [&] { return SetWindowLongW(theirs, GWL_EXSTYLE, WS_EX_TOOLWINDOW) == 0; }, WM_STYLECHANGED, {}},
      {"a title", [&] { return SetWindowTextW(theirs, L"Theirs"); }, WM_SETTEXT, {"title Theirs"}},
      {"an activation", [&] { return SetForegroundWindow(theirs); }, WM_ACTIVATE, {"activate"}},
      {"a disable", [&] { return !EnableWindow(theirs, FALSE); }, WM_ENABLE, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    seen.Clear();
    log.clear();
    EXPECT_TRUE(step.call());
    EXPECT_EQ(seen.ThreadOf(theirs, step.message, step.message == WM_ACTIVATE ? WA_ACTIVE : 0), other.Id());
    EXPECT_EQ(log, step.told);
  }
  EXPECT_EQ(WindowRect(theirs), (RECT{320, 70, 570, 190}));
  EXPECT_FALSE(IsWindowEnabled(theirs));
  EXPECT_EQ(GetForegroundWindow(), theirs);
  EXPECT_EQ(GetActiveWindow(), mine) << "each thread keeps its own active window";
  HWND activeThere = nullptr;
  ASSERT_TRUE(other.Run([&] { activeThere = GetActiveWindow(); }));
  EXPECT_EQ(activeThere, theirs);

  // A refusal there is the caller's last error here; a window gone is refused before anything is sent.
  SetLastError(0);
  EXPECT_EQ(SetParent(theirs, theirs), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // What only a window's own thread does to it (destroy it, focus it, activate it among its windows, capture
  // the pointer for it) is refused here, and nothing runs there.
  seen.Clear();
  EXPECT_FALSE(DestroyWindow(theirs));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetFocus(theirs), nullptr);
  EXPECT_EQ(SetActiveWindow(theirs), nullptr);
  EXPECT_EQ(SetCapture(theirs), nullptr);
  EXPECT_TRUE(IsWindow(theirs));
  for (UINT message : {WM_DESTROY, WM_NCDESTROY, WM_SETFOCUS})
    EXPECT_EQ(seen.ThreadOf(theirs, message), 0u) << t::MessageName(message);
  HWND gone = other.MakeWindow(RecordedClass(), WS_POPUP, RECT{0, 0, 10, 10});
  ASSERT_TRUE(other.Run([&] { DestroyWindow(gone); }));
  EXPECT_FALSE(SetWindowPos(gone, nullptr, 1, 2, 3, 4, SWP_NOZORDER));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(b->offThread, 0);
}

// A thread waiting for its call on another thread's window to end serves what that thread sends to its own
// windows meanwhile; two threads moving each other's windows at once both go on.
TEST_F(BackendTest, CallsOnEachOthersWindowsDoNotHoldEitherThread) {
  q7test::MessageThreads& seen = Seen();
  HWND mine = Make(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0, RecordedClass());
  q7test::WindowThread other;
  HWND theirs = other.MakeWindow(RecordedClass(), WS_POPUP, RECT{300, 50, 500, 150});
  ASSERT_NE(theirs, nullptr);
  seen.Clear();
  gSendBackTo = mine;
  EXPECT_TRUE(SetWindowPos(theirs, nullptr, 310, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_EQ(seen.ThreadOf(mine, WM_APP), plat::CurrentThreadId()) << "served while waiting";
  EXPECT_EQ(seen.ThreadOf(theirs, WM_WINDOWPOSCHANGED), other.Id());

  // Each moves the other's window, whose procedure sends back to the mover's, both at once, a few times.
  seen.Clear();
  gSendBackTo = nullptr;
  constexpr int kRounds = 20;
  std::atomic<int> theirMoves{0};
  other.Start([&] {
    for (int i = 0; i < kRounds; ++i)
      if (SetWindowPos(mine, nullptr, i, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) ++theirMoves;
  });
  int myMoves = 0;
  for (int i = 0; i < kRounds; ++i)
    if (SetWindowPos(theirs, nullptr, 300 + i, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) ++myMoves;
  EXPECT_TRUE(q7test::WindowThread::ServeUntil([&] { return theirMoves == kRounds; })) << theirMoves;
  EXPECT_EQ(myMoves, kRounds);
  EXPECT_EQ(seen.ThreadOf(mine, WM_WINDOWPOSCHANGED), plat::CurrentThreadId());
  EXPECT_EQ(seen.ThreadOf(theirs, WM_WINDOWPOSCHANGED), other.Id());
  EXPECT_EQ(WindowRect(mine).left, kRounds - 1);
  EXPECT_EQ(WindowRect(theirs).left, 300 + kRounds - 1);
}

// Keys go to the focus of the thread whose window is in front; a click on another thread's window activates
// it there, among that thread's windows, and this thread's active window stays its own.
TEST_F(BackendTest, InputGoesToTheThreadInFrontAndAClickActivatesThere) {
  q7test::MessageThreads& seen = Seen();
  HWND mine = Make(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0, RecordedClass());
  ASSERT_EQ(GetActiveWindow(), mine);
  q7test::WindowThread other;
  HWND theirs = other.MakeWindow(RecordedClass(), WS_POPUP, RECT{300, 50, 500, 150});
  ASSERT_NE(theirs, nullptr);
  HWND field = nullptr;
  ASSERT_TRUE(other.Run([&] {
    field = CreateWindowExW(0, RecordedClass(), L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, theirs, nullptr, nullptr,
                            nullptr);
  }));
  ASSERT_NE(field, nullptr);
  seen.Clear();

  // A click on their window while this thread's is active.
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, POINT{400, 100});
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, POINT{400, 100});
  EXPECT_TRUE(q7test::WindowThread::ServeUntil([&] { return seen.ThreadOf(theirs, WM_LBUTTONUP) != 0; }));
  EXPECT_EQ(seen.ThreadOf(theirs, WM_ACTIVATE, WA_CLICKACTIVE), other.Id());
  EXPECT_EQ(GetForegroundWindow(), theirs);
  EXPECT_EQ(GetActiveWindow(), mine) << "this thread's active window is its own";

  // Keys typed now are theirs: their focus, else their active window.
  ASSERT_TRUE(other.Run([&] { SetFocus(field); }));
  plat::ui::input::KeyEvent('A', true);
  plat::ui::input::KeyEvent('A', false);
  EXPECT_TRUE(q7test::WindowThread::ServeUntil([&] { return seen.ThreadOf(field, WM_KEYUP) != 0; }));
  EXPECT_EQ(seen.ThreadOf(field, WM_KEYDOWN), other.Id());
  EXPECT_EQ(seen.ThreadOf(mine, WM_KEYDOWN), 0u);

  // A click on this thread's window, still active among its own, brings it back in front: keys are this
  // thread's again.
  seen.Clear();
  SetFocus(mine);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, POINT{50, 50});
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, POINT{50, 50});
  EXPECT_TRUE(q7test::WindowThread::ServeUntil([&] { return seen.ThreadOf(mine, WM_LBUTTONUP) != 0; }));
  EXPECT_EQ(seen.ThreadOf(mine, WM_MOUSEACTIVATE), plat::CurrentThreadId());
  EXPECT_EQ(GetForegroundWindow(), mine);
  plat::ui::input::KeyEvent('B', true);
  plat::ui::input::KeyEvent('B', false);
  EXPECT_TRUE(q7test::WindowThread::ServeUntil([&] { return seen.ThreadOf(mine, WM_KEYUP) != 0; }));
  EXPECT_EQ(seen.ThreadOf(field, WM_KEYDOWN), 0u);
}

// A backend whose thread has no message loop (it ended) hears nothing more, and no one waits for it.
TEST_F(BackendTest, ABackendWhoseThreadEndedIsCalledNoMore) {
  RecordingBackend* b = nullptr;
  std::thread([&] {
    auto owned = std::make_unique<RecordingBackend>(&log);
    b = owned.get();
    plat::ui::InstallBackend(std::move(owned));
  }).join();
  HWND frame = Make(WS_POPUP, RECT{100, 100, 500, 400});
  HWND view = Child(frame, RECT{5, 6, 105, 86});
  ShowWindow(frame, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(view));
  int token = 0;
  EXPECT_FALSE(plat::ui::AttachNativeChild(view, &token)) << "refused where the backend cannot take it";
  DestroyWindow(frame);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(b->offThread, 0);
}

TEST_F(BackendTest, TheBackendHearsOnlyWhatChangedOfNativeChildrenAndActivations) {
  auto owned = std::make_unique<RecordingBackend>(&log);
  RecordingBackend* b = owned.get();
  plat::ui::InstallBackend(std::move(owned));
  HWND frame = Make(WS_POPUP, RECT{100, 100, 500, 400});
  On(frame, WM_GETMINMAXINFO, [](HWND, WPARAM, LPARAM l) {
    auto* mmi = reinterpret_cast<MINMAXINFO*>(l);
    mmi->ptMinTrackSize = POINT{120, 80};
    mmi->ptMaxTrackSize = POINT{900, 700};
    return LRESULT{0};
  });
  ShowWindow(frame, SW_SHOW);
  EXPECT_EQ(b->created.minTrack, (POINT{120, 80}));
  EXPECT_EQ(b->created.maxTrack, (POINT{900, 700})) << "what the procedure answers when its native window is made";
  HWND second = Make(WS_POPUP, RECT{0, 0, 50, 50});
  ShowWindow(second, SW_SHOWNA);
  HWND view = Child(frame, RECT{5, 6, 105, 86});
  t::Pump();
  log.clear();
  int token = 0;
  ASSERT_TRUE(plat::ui::AttachNativeChild(view, &token));
  MoveWindow(frame, 0, 0, 420, 320, TRUE);  // its place in the top-level stays
  MoveWindow(view, 7, 8, 100, 80, TRUE);
  SetActiveWindow(second);
  plat::ui::backend::FocusChanged(frame, true);  // the display's own focus is not told back
  EXPECT_EQ(GetActiveWindow(), frame);
  SetActiveWindow(frame);  // no change, nothing told
  DestroyWindow(view);
  EXPECT_EQ(log, (std::vector<std::string>{"create child", "stack 1", "place child 5,6", "show child",
                                           "place 0,0 420x320", "place child 7,8", "activate", "destroy child"}));
}

TEST_F(BackendTest, TheDisplaysDescriptorsJoinTheMessageWait) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  auto owned = std::make_unique<RecordingBackend>(&log, p[0]);
  RecordingBackend* b = owned.get();
  plat::ui::InstallBackend(std::move(owned));
  HWND top = Top(RECT{0, 0, 100, 100});
  t::Pump();
  log.clear();
  b->closeTarget = top;
  bool closed = false;
  On(top, WM_CLOSE, [&](HWND, WPARAM, LPARAM) {
    closed = true;
    return LRESULT{0};
  });
  ASSERT_EQ(write(p[1], "c", 1), 1);
  // The wait wakes for the display, the backend reads it and the close request arrives as a message.
  EXPECT_TRUE(plat::ui::WaitForInput(5000));
  t::Pump();
  EXPECT_EQ(log, (std::vector<std::string>{"display c"}));
  EXPECT_TRUE(closed);
  plat::ui::InstallBackend(nullptr);  // before the pipe closes
  close(p[0]);
  close(p[1]);
}

TEST_F(BackendTest, SelectionTakesADisplayOnlyWhenSetAndNotRefused) {
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> headless;
    bool factoryGives;
    const char* chosen;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, "headless"},
      {":0", std::nullopt, true, "recording"},
      {":0", "1", true, "headless"},
      {":0", "0", true, "recording"},
      {":99", std::nullopt, false, "headless"},  // the display cannot be opened
      {"", std::nullopt, true, "headless"},
  };
  std::string oldDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  bool hadDisplay = std::getenv("DISPLAY") != nullptr;
  unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("DISPLAY=") + c.display.value_or("(unset)") + " Q7_HEADLESS=" +
                 c.headless.value_or("(unset)"));
    c.display ? setenv("DISPLAY", c.display->c_str(), 1) : unsetenv("DISPLAY");
    c.headless ? setenv("Q7_HEADLESS", c.headless->c_str(), 1) : unsetenv("Q7_HEADLESS");
    bool gives = c.factoryGives;
    plat::ui::RegisterDisplayBackend([this, gives]() -> std::unique_ptr<plat::ui::IBackend> {
      if (!gives) return nullptr;
      return std::make_unique<RecordingBackend>(&log);
    });
    EXPECT_STREQ(plat::ui::SelectBackend(), c.chosen);
    EXPECT_STREQ(plat::ui::Backend().Name(), c.chosen);
  }
  plat::ui::RegisterDisplayBackend(nullptr);
  unsetenv("Q7_HEADLESS");
  hadDisplay ? setenv("DISPLAY", oldDisplay.c_str(), 1) : unsetenv("DISPLAY");
}

}  // namespace
