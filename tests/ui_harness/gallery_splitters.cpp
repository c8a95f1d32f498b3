// q7-ui-harness splitters [--screenshot FILE.png]: a browser's layout: a vertical splitter with the folder
// tree on the left and, on the right, a horizontal splitter of the file list above its summary (that bar
// drawn with raised edges); each pane a panel with its name.
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/splitter.h"
#include "common/ui/controls/vrn_static.h"
#include "tests/ui_harness/gallery.h"

namespace {

CVrnPanel* Pane(const wchar_t* name, COLORREF color, int width, int height, int cell) {
  auto* pane = new CVrnPanel();
  pane->SetBackColor(color);
  pane->SetPreferredWidth(width);
  pane->SetPreferredHeight(height);
  pane->SetLayoutColumn(cell);
  pane->SetLayoutRow(cell);
  auto* label = new CVrnStatic();
  label->SetText(name);
  label->SetAlignX(kAlignFill);
  pane->AddChild(label);
  return pane;
}

struct SplittersScene {
  CVrnPanel* top = nullptr;  // owns the splitters through its child list

  explicit SplittersScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    auto* outer = new CVrnVSplitterPanel();
    outer->SetSplitterPos(140);
    outer->AddChild(Pane(L"Folders", GetSysColor(COLOR_WINDOW), 80, 40, 0));
    auto* right = new CVrnHSplitterPanel();
    right->SetLayoutColumn(1);
    right->SetResizeMode(2);  // the summary keeps its height
    right->SetEdgeFlags(BF_RECT);
    right->AddChild(Pane(L"Files", GetSysColor(COLOR_WINDOW), 120, 60, 0));
    right->AddChild(Pane(L"Summary", RGB(0xB0, 0xE4, 0xF0), 120, 70, 1));
    outer->AddChild(right);
    top->AddChild(outer);
    top->Create(nullptr);
    top->SetWindowRect(RECT{at.x, at.y, at.x + 480, at.y + 300});
  }
  ~SplittersScene() { top->Delete(); }
};

int RunSplitters(int argc, char** argv) {
  std::unique_ptr<SplittersScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<SplittersScene>(POINT{10, 10});
        return {scene->top->GetHwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("splitters", "splitters [--screenshot FILE.png]", RunSplitters);
