// q7-ui-harness track-bar [--screenshot FILE.png]: the framework's track bar as the factory makes it (a
// tick per position), one in colours of its own, a disabled one, and two plain common controls beside them:
// a vertical one and a slider without ticks and a fixed thumb. It prints the first bar's rectangle
// ("bar l t r b") and its thumb's middle ("thumb X Y"), both in screen coordinates, then a line
// "scroll CODE POS" for every OnScroll of the first bar (the code and the position after it).
#include <cstdio>
#include <memory>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/rich/track_bar.h"
#include "platform/gdi/gdi.h"
#include "tests/ui_harness/gallery.h"

namespace {

struct TrackBarScene {
  CVrnPanel* top = nullptr;  // owns the framework's bars
  CVrnTrackBar* first = nullptr;
  HWND vertical = nullptr;
  HWND slider = nullptr;

  void OnScroll(CWin32Args* args) {
    std::printf("scroll %u %d\n", static_cast<unsigned>(LOWORD(args->wParam)), first->GetPos());
    std::fflush(stdout);
  }

  CVrnTrackBar* Add(int row, int low, int high, int pos) {
    auto* bar = new CVrnTrackBar();
    bar->SetLayoutRow(row);
    bar->SetPreferredWidth(220);
    bar->SetPreferredHeight(30);
    top->AddChild(bar);
    m_ranges.push_back({bar, low, high, pos});
    return bar;
  }

  explicit TrackBarScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(8);
    first = Add(0, 0, 10, 3);
    first->OnScroll.Add(new vrn::CEventHandlerImplT<TrackBarScene, CWin32Args>(this, &TrackBarScene::OnScroll));
    CVrnTrackBar* coloured = Add(1, 0, 20, 15);
    coloured->SetThemedBackground(false);
    coloured->SetBackColor(RGB(255, 248, 220));
    coloured->SetTextColor(RGB(200, 0, 0));
    CVrnTrackBar* disabled = Add(2, 0, 4, 1);
    disabled->SetEnabled(false);
    top->Create(nullptr);
    top->SetWindowRect(RECT{at.x, at.y, at.x + 330, at.y + 170});
    top->Relayout();
    for (const Range& r : m_ranges) {
      r.bar->SetRange(r.low, r.high);
      r.bar->SetPos(r.pos);
    }
    HWND panel = top->GetHwnd();
    vertical = CreateWindowExW(0, TRACKBAR_CLASSW, L"", WS_CHILD | WS_VISIBLE | TBS_VERT | TBS_AUTOTICKS, 250, 8,
                               34, 120, panel, nullptr, nullptr, nullptr);
    SendMessageW(vertical, TBM_SETRANGE, TRUE, MAKELPARAM(0, 8));
    SendMessageW(vertical, TBM_SETPOS, TRUE, 6);
    slider = CreateWindowExW(0, TRACKBAR_CLASSW, L"SlideControl", WS_CHILD | WS_VISIBLE | TBS_NOTICKS | TBS_FIXEDLENGTH,
                             8, 136, 310, 22, panel, nullptr, nullptr, nullptr);
    SendMessageW(slider, TBM_SETTHUMBLENGTH, 18, 0);
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 1000));
    SendMessageW(slider, TBM_SETPOS, TRUE, 250);
    ::UpdateWindow(panel);

    HWND bar = first->GetHwnd();
    RECT r{};
    ::GetWindowRect(bar, &r);
    RECT thumb{};
    SendMessageW(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    POINT middle{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
    ::ClientToScreen(bar, &middle);
    std::printf("bar %ld %ld %ld %ld\nthumb %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom), static_cast<long>(middle.x),
                static_cast<long>(middle.y));
    std::fflush(stdout);
  }
  ~TrackBarScene() { top->Delete(); }

 private:
  struct Range {
    CVrnTrackBar* bar;
    int low, high, pos;
  };
  std::vector<Range> m_ranges;
};

int RunTrackBar(int argc, char** argv) {
  std::unique_ptr<TrackBarScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<TrackBarScene>(POINT{10, 10});
        return {scene->top->GetHwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("track-bar", "track-bar [--screenshot FILE.png]", RunTrackBar);
