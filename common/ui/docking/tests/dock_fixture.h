// The docking tests' frame: an application dock frame with a rebar and a status bar whose client area is
// 1000 x 700, panes made and docked on request (each reporting to a recorder), views of one colour and a
// given measure, and rectangles read back in the frame's client coordinates.
#pragma once

#include <gtest/gtest.h>

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/status_bar.h"
#include "common/ui/docking/dock_frame.h"
#include "common/ui/docking/dock_window_impl.h"
#include "platform/ui/dialog.h"
#include "platform/comctl/commctrl.h"
#include "platform/dock/dock.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"

namespace docktest {

namespace dock = plat::dock;

// The reports a pane's owner hears, in order.
struct CRecorder final : IVrnDockWindowReports {
  std::vector<std::string> heard;
  void OnDockWindowHidden() override { heard.push_back("hidden"); }
  void OnDockWindowShown() override { heard.push_back("shown"); }
  void OnDockWindowPinned() override { heard.push_back("pinned"); }
  void OnDockWindowFloatRectChanged() override { heard.push_back("float"); }
  void OnDockWindowDockedChanged(bool docked) override { heard.push_back(docked ? "docked" : "undocked"); }
  void OnDockWindowStateChanged() override { heard.push_back("state"); }
};

// A framework view of one colour, measured at the given size.
class CSolidView : public CVrnWindowImpl<CSolidView> {
 public:
  CSolidView(COLORREF color, int cx, int cy) : m_color(color) {
    SetPreferredWidth(cx);
    SetPreferredHeight(cy);
    m_measured = SIZE{cx, cy};
  }
  BEGIN_MSG_MAP(CSolidView)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
    CHAIN_MSG_MAP(CVrnWindowImpl<CSolidView>)
  END_MSG_MAP()

 private:
  LRESULT OnErase(UINT, WPARAM wParam, LPARAM, BOOL&) {
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    HBRUSH b = CreateSolidBrush(m_color);
    FillRect(reinterpret_cast<HDC>(wParam), &r, b);
    DeleteObject(b);
    return 1;
  }
  COLORREF m_color;
};

// A pane and what it heard; its window goes with it, as its dock window object destroys it.
struct Pane {
  std::unique_ptr<CRecorder> recorder = std::make_unique<CRecorder>();
  std::unique_ptr<CVrnDockWindowImpl> window = std::make_unique<CVrnDockWindowImpl>(recorder.get());
  HWND hwnd() const { return window ? window->m_hWnd : nullptr; }
  ~Pane() {
    if (hwnd() && ::IsWindow(hwnd())) ::DestroyWindow(hwnd());
  }
};

// The composed screen's colour at a screen point.
inline COLORREF ScreenPixel(POINT at) {
  cairo_surface_t* screen = plat::ui::ComposeScreen();
  cairo_surface_flush(screen);
  const unsigned char* row = cairo_image_surface_get_data(screen) + at.y * cairo_image_surface_get_stride(screen);
  const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(row)[at.x];
  cairo_surface_destroy(screen);
  return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
}

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const RECT& r) {
  return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

// Every window of the thread, children included.
inline int CountWindows() {
  struct Counter {
    static BOOL Child(HWND, LPARAM n) {
      ++*reinterpret_cast<int*>(n);
      return TRUE;
    }
    static BOOL Top(HWND hwnd, LPARAM n) {
      ++*reinterpret_cast<int*>(n);
      EnumChildWindows(hwnd, &Child, n);
      return TRUE;
    }
  };
  int n = 0;
  EnumWindows(&Counter::Top, reinterpret_cast<LPARAM>(&n));
  return n;
}

class DockTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1000;
  static constexpr int kHeight = 700;

  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
  }
  void SetUp() override {
    plat::ui::SetMonitors({});
    m_frame = std::make_unique<CVrnAppDockFrame>();
    m_rebar = new CVrnReBar();
    m_status = new CVrnStatusBar();
    m_frame->SetReBar(m_rebar);
    m_frame->SetStatusBar(m_status);
    m_band = std::make_unique<CSolidView>(RGB(200, 200, 200), 300, 22);
    ASSERT_NE(m_frame->Create(nullptr), nullptr);
    m_rebar->GetBand("menu")->SetChild(m_band.get());
    m_status->GetPane("info")->SetWeight(1);
    // The client area kWidth x kHeight: the frame and caption come around it.
    RECT outer{0, 0, kWidth, kHeight};
    ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongW(m_frame->m_hWnd, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(m_frame->m_hWnd, GWL_EXSTYLE)));
    ::SetWindowPos(m_frame->m_hWnd, nullptr, 50, 50, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    m_frame->ShowFrame(SW_SHOWNORMAL);
    RECT client{};
    ::GetClientRect(m_frame->m_hWnd, &client);
    ASSERT_EQ(client.right, kWidth);
    ASSERT_EQ(client.bottom, kHeight);
  }
  void TearDown() override {
    ReleaseCapture();
    if (m_frame && m_frame->m_hWnd) ::DestroyWindow(m_frame->m_hWnd);
    m_panes.clear();
    m_frame.reset();
    plat::ui::PumpMessages();
  }

  dock::CDockingFrame& Kit() { return *m_frame->GetDockFrameImpl(); }
  HWND Frame() const { return m_frame->m_hWnd; }

  // A pane of the mask, made and (unless side < 0) docked.
  Pane& MakePane(int side, int width, int height, float offset = 0.5f, int index = 0, std::uint32_t mask = 11,
                 const wchar_t* title = L"Pane") {
    m_panes.push_back(std::make_unique<Pane>());
    Pane& pane = *m_panes.back();
    pane.window->SetDockSides(mask);
    EXPECT_NE(pane.window->Create(nullptr, nullptr, title), nullptr);
    if (side >= 0) {
      EXPECT_TRUE(Kit().Dock(dock::DockRequest{pane.hwnd(), Frame(), dock::kDockRequestKind, side, index, offset,
                                               width, height}));
    }
    return pane;
  }

  // A window's rectangle in the frame's client coordinates.
  RECT InFrame(HWND hwnd) const {
    RECT r{-1, -1, -1, -1};
    ::GetWindowRect(hwnd, &r);
    ::MapWindowPoints(nullptr, Frame(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  POINT ScreenOf(POINT client) const {
    ::ClientToScreen(Frame(), &client);
    return client;
  }
  int ReBarHeight() const { return InFrame(m_rebar->m_hWnd).bottom; }
  int StatusHeight() const { return kHeight - InFrame(m_status->m_hWnd).top; }

  std::unique_ptr<CVrnAppDockFrame> m_frame;
  CVrnReBar* m_rebar = nullptr;        // the frame's
  CVrnStatusBar* m_status = nullptr;   // the frame's
  std::unique_ptr<CSolidView> m_band;  // the rebar band's child
  std::vector<std::unique_ptr<Pane>> m_panes;
};

}  // namespace docktest
