// The in-process drag under a real display (a private Xvfb, the GTK backend): xdotool's press, move and
// release give the messages in the order an injected drag gives them, and the drag image's display
// window sits at the pointer less the hot spot without ever taking the focus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/ui/core/drag_drop.h"
#include "common/ui/core/drag_drop_window_impl.h"
#include "platform/gtk/backend.h"
#include "platform/ui/drag_image.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "tests/xvfb/display_loop.h"
#include "tests/ui/solid_image_list.h"
#include "tests/xvfb/xvfb.h"

namespace {

namespace t = plat::ui::test;
using Trace = std::vector<std::string>;

// The size, 60 by 30, is what displayWindowAt looks for to tell the image's window from others.
HIMAGELIST Picture() { return q7test::SolidImageList(60, 30, RGB(0, 0, 0)); }

// An origin that starts a drag on its press (hot spot 4, 3) and a target that accepts: both log.
class CDisplayDragWindow : public CVrnDragDropWindowImpl<CDisplayDragWindow> {
 public:
  // The class style 0 leaves out CS_DBLCLKS, so a second press on the same spot soon after the
  // first is still a WM_LBUTTONDOWN; the test presses the origin twice.
  DECLARE_WND_CLASS_EX(L"DragDisplayTestWindow", 0, COLOR_WINDOW)
  BEGIN_MSG_MAP(CDisplayDragWindow)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnPress)
    CHAIN_MSG_MAP(CVrnDragDropWindowImpl<CDisplayDragWindow>)
  END_MSG_MAP()
  void OnDragEnter(CVrnDragDrop* d) override { d->SetAccepted(true); }
  void OnDragOver(CVrnDragDrop* d) override { d->SetAccepted(true); }
  bool startsDrag = false;

 private:
  // A press on a window that does not start drags is passed on unhandled. Otherwise the point is
  // taken to screen coordinates, and the drag is prepared and begun before SetDragDrop gives the
  // object to the window, which holds it from then on. The window is its own notify window, hence
  // "origin ended" in the trace, and takes the capture so that moves beyond its edge still reach
  // it.
  LRESULT OnPress(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    if (!startsDrag) {
      handled = FALSE;
      return 0;
    }
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(m_hWnd, &at);
    auto* drag = new CVrnDragDrop(nullptr);
    drag->Prepare(at);
    drag->SetNotifyWindow(m_hWnd);
    drag->BeginDrag(Picture(), POINT{4, 3});
    ::SetCapture(m_hWnd);
    SetDragDrop(drag);
    return 0;
  }
};

class DragDropDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"DragDisplayTop";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    // Skipping leaves m_top null, and TearDown runs all the same, which is why it checks the
    // handle.
    if (!m_xvfb.Running()) GTEST_SKIP() << "no X server: " << m_xvfb.Error();
    // The environment has to be set before the backend is installed, because installing depends on
    // finding a display.
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    unsetenv("Q7_HEADLESS");
    ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([](const std::string&) {}));
    m_top = CreateWindowExW(0, L"DragDisplayTop", L"DragDisplayTop", WS_POPUP | WS_VISIBLE, 100, 100, 400, 200,
                            nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_origin.Create(m_top), nullptr);
    ASSERT_NE(m_target.Create(m_top), nullptr);
    MoveWindow(m_origin.GetHwnd(), 10, 10, 150, 150, TRUE);
    MoveWindow(m_target.GetHwnd(), 240, 10, 150, 150, TRUE);
    m_origin.startsDrag = true;
    m_names = {{m_top, "top"}, {m_origin.GetHwnd(), "origin"}, {m_target.GetHwnd(), "target"}};
  }
  void TearDown() override {
    if (m_top) DestroyWindow(m_top);
    Serve([] { return true; });
  }

  template <class Pred>
  static bool Serve(Pred done) {
    return q7test::ServeUntil(done);
  }
  std::string Xdotool(const std::string& args) {
    bool finished = false;
    std::string out = q7test::Xdotool(m_xvfb.Display(), args, &finished);
    EXPECT_TRUE(finished) << "xdotool " << args;
    return out;
  }
  // Reads lines of the form KEY=VALUE into a map, split at the first equals sign; lines without
  // one are dropped.
  static std::map<std::string, std::string> Shell(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
  }
  // The drag messages, in order, with repeated moves over one window counted once: a real pointer may
  // report a move more than once.
  Trace Sent(const t::MessageSpy& spy) const {
    static const std::map<UINT, std::string> kinds = {{WM_VRN_DRAG_ENTER, "enter"}, {WM_VRN_DRAG_LEAVE, "leave"},
                                                      {WM_VRN_DRAG_OVER, "over"},   {WM_VRN_DROP, "drop"},
                                                      {WM_VRN_DRAG_ENDED, "ended"}};
    Trace trace;
    for (const t::Received& m : spy.All()) {
      auto kind = kinds.find(m.message);
      auto name = m_names.find(m.hwnd);
      if (kind == kinds.end() || name == m_names.end()) continue;
      std::string entry = name->second + " " + kind->second;
      // Only an "over" that repeats the entry just before it is dropped; a second enter, leave,
      // drop or end would stay and fail the comparison.
      if (trace.empty() || trace.back() != entry || kind->second != "over") trace.push_back(entry);
    }
    return trace;
  }

  q7test::Xvfb m_xvfb;
  HWND m_top = nullptr;
  CDisplayDragWindow m_origin, m_target;
  std::map<HWND, std::string> m_names;
};

TEST_F(DragDropDisplayTest, RealInputGivesTheInjectedOrderAndTheImageFollowsThePointerWithoutTheFocus) {
  ASSERT_NE(Xdotool("search --sync --onlyvisible --name DragDisplayTop"), "");
  // The top window's position, the child's offset and half its size of 150 add up to 100 + 10 + 75
  // = 185 and 100 + 240 + 75 = 415.
  const POINT press{185, 185}, over{415, 185};  // the origin's and the target's middles on the screen

  Trace injected;
  {
    t::MessageSpy spy;
    t::MoveMouse(press);
    plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, press);
    t::Pump();
    t::MoveMouse(over);
    plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, over);
    // The origin lets go of its drag object once the drag is over, so a null pointer marks the
    // end.
    ASSERT_TRUE(Serve([&] { return m_origin.GetDragDrop() == nullptr; }));
    injected = Sent(spy);
  }
  ASSERT_EQ(injected, (Trace{"target enter", "target over", "target drop", "origin ended"}));

  HWND active = GetActiveWindow();
  t::MessageSpy spy;
  Xdotool("mousemove 185 185 mousedown 1");
  // Real input arrives through the X server, not within the xdotool call, so each step waits for
  // its effect before the next is sent.
  ASSERT_TRUE(Serve([&] { return m_origin.GetDragDrop() && m_origin.GetDragDrop()->IsDragging(); }));
  Xdotool("mousemove 415 185");
  ASSERT_TRUE(Serve([&] { return m_origin.GetDragDrop()->GetTarget() == m_target.GetHwnd(); }));
  // The image's display window is where the layer puts it (the pointer less the hot spot), of the
  // picture's size, as the pointer moves, and never the focus.
  auto displayWindowAt = [&](int x, int y) {
    // Polls until a visible window has the asked position and the picture's size, and returns its
    // id, or an empty string with a failure recorded.
    std::string found;
    EXPECT_TRUE(Serve([&] {
      std::istringstream ids(Xdotool("search --onlyvisible --maxdepth 1 --name ''"));
      for (std::string id; ids >> id;) {
        auto g = Shell(Xdotool("getwindowgeometry --shell " + id));
        if (g["X"] == std::to_string(x) && g["Y"] == std::to_string(y) && g["WIDTH"] == "60" && g["HEIGHT"] == "30")
          found = id;
      }
      return !found.empty();
    })) << "no display window of 60 x 30 at " << x << ", " << y;
    return found;
  };
  HWND image = plat::ui::DragImageWindow();
  ASSERT_NE(image, nullptr);
  RECT r{};
  GetWindowRect(image, &r);
  // The pointer less the hot spot: 415 - 4 = 411 and 185 - 3 = 182.
  EXPECT_EQ(r.left, 411);
  EXPECT_EQ(r.top, 182);
  const std::string imageId = displayWindowAt(411, 182);
  // This point is still inside the target, which spans 340 to 490 by 110 to 260, so the move adds
  // no more than a repeated "over" to the trace. Finding the same id afterwards shows that the
  // window is moved, not made anew.
  Xdotool("mousemove 440 210");
  EXPECT_EQ(displayWindowAt(436, 207), imageId);
  const std::string focus = Xdotool("getwindowfocus");
  // The output is cut at its first newline, which the id read word by word does not have.
  EXPECT_NE(focus.substr(0, focus.find('\n')), imageId);
  EXPECT_EQ(GetActiveWindow(), active);

  Xdotool("mouseup 1");
  ASSERT_TRUE(Serve([&] { return m_origin.GetDragDrop() == nullptr; }));
  EXPECT_EQ(Sent(spy), injected);
  EXPECT_EQ(plat::ui::DragImageWindow(), nullptr);
}

}  // namespace
