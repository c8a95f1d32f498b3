// The panels picture: a top-level panel whose root is a windowless panel, as a dialog's is, holding nested
// windowless panels with custom leaves of fixed sizes, panels with every edge combination, the shaded styles
// both ways, a white shaded panel and panels whose paint handlers paint. The harness shows it (panels) and
// the controls' tests probe and compare it.
#pragma once

#include <memory>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/core/vrn_custom.h"
#include "platform/gdi/gdi.h"

namespace q7test {

class PanelScene {
 public:
  static constexpr COLORREF kShadeBase = RGB(40, 110, 190);
  static constexpr COLORREF kEdgeFill = RGB(0, 128, 0);
  static constexpr COLORREF kHandlerColor = RGB(200, 40, 40);
  static constexpr int kCell = 44;
  static constexpr int kGradientStyles[] = {0, 1, 2, 3, 4, 50};

  CVrnPanel* top = nullptr;  // the top-level; the scene owns it and through it everything else
  CVrnWindowlessPanel* root = nullptr;
  CVrnWindowlessPanel* nested = nullptr;  // in the root
  CVrnWindowlessPanel* innermost = nullptr;  // in nested
  std::vector<CVrnCustom*> leaves;  // in innermost
  std::vector<CVrnPanel*> edges;  // inner edge i, outer edge o at 3 * i + o
  CVrnPanel* threeSides = nullptr;  // inner 2, outer 1 on the left, top and right
  CVrnPanel* vertical[6] = {};  // kGradientStyles from top to bottom
  CVrnPanel* horizontal[6] = {};  // kGradientStyles from left to right
  CVrnPanel* white = nullptr;  // style 50 over white
  CVrnPanel* handled = nullptr;  // its handler paints and takes the background over
  CVrnPanel* paintedOver = nullptr;  // its handler paints, the panel paints over it

  // Builds the tree, creates it as a top-level at the point and lays it out at its measured size.
  explicit PanelScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    root = new CVrnWindowlessPanel();
    root->SetBorder(8);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    root->SetWeightX(1);
    root->SetWeightY(1);
    top->AddChild(root);

    int row = 0;
    nested = Row(row++);
    nested->SetBorder(4);
    innermost = new CVrnWindowlessPanel();
    innermost->SetBorder(4);
    nested->AddChild(innermost);
    for (int i = 0; i < 3; ++i) {
      auto* leaf = new CVrnCustom();
      leaf->SetPreferredWidth(30 + 10 * i);
      leaf->SetPreferredHeight(20);
      leaf->SetLayoutColumn(i);
      innermost->AddChild(leaf);
      leaves.push_back(leaf);
    }

    CVrnWindowlessPanel* edgeRow = Row(row++);
    for (int inner = 0; inner < 3; ++inner)
      for (int outer = 0; outer < 3; ++outer) {
        CVrnPanel* p = Cell(edgeRow, 3 * inner + outer, kEdgeFill);
        p->SetInnerEdge(inner);
        p->SetOuterEdge(outer);
        edges.push_back(p);
      }
    threeSides = Cell(edgeRow, 9, kEdgeFill);
    threeSides->SetInnerEdge(2);
    threeSides->SetOuterEdge(1);
    threeSides->SetEdgeSides(BF_LEFT | BF_TOP | BF_RIGHT);

    CVrnWindowlessPanel* verticalRow = Row(row++);
    CVrnWindowlessPanel* horizontalRow = Row(row++);
    for (int i = 0; i < 6; ++i) {
      vertical[i] = Cell(verticalRow, i, kShadeBase);
      vertical[i]->SetGradientStyle(kGradientStyles[i]);
      horizontal[i] = Cell(horizontalRow, i, kShadeBase);
      horizontal[i]->SetGradientStyle(kGradientStyles[i]);
      horizontal[i]->SetGradientDirection(1);
    }

    CVrnWindowlessPanel* paintRow = Row(row++);
    white = Cell(paintRow, 0, RGB(255, 255, 255));
    white->SetGradientStyle(50);
    handled = Cell(paintRow, 1, kShadeBase);
    handled->PaintEvent.Add(new vrn::CEventHandlerImplT<PanelScene, CVrnPanelBase::CPaintEventArgs>(
        this, &PanelScene::PaintAndTake));
    paintedOver = Cell(paintRow, 2, kShadeBase);
    paintedOver->PaintEvent.Add(new vrn::CEventHandlerImplT<PanelScene, CVrnPanelBase::CPaintEventArgs>(
        this, &PanelScene::PaintOnly));

    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
  }
  ~PanelScene() {
    if (top) top->Delete();
  }
  PanelScene(const PanelScene&) = delete;
  PanelScene& operator=(const PanelScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }
  int handlerCalls = 0;

 private:
  CVrnWindowlessPanel* Row(int row) {
    auto* p = new CVrnWindowlessPanel();
    p->SetLayoutRow(row);
    root->AddChild(p);
    return p;
  }
  static CVrnPanel* Cell(CVrnWindowlessPanel* row, int column, COLORREF color) {
    auto* p = new CVrnPanel();
    p->SetLayoutColumn(column);
    p->SetPreferredWidth(kCell);
    p->SetPreferredHeight(kCell);
    p->SetBackColor(color);
    row->AddChild(p);
    return p;
  }
  void Fill(CVrnPanelBase::CPaintEventArgs* a) {
    ++handlerCalls;
    RECT r{};
    ::GetClientRect(a->panel->GetHwnd(), &r);
    HBRUSH brush = CreateSolidBrush(kHandlerColor);
    FillRect(a->dc, &r, brush);
    DeleteObject(brush);
  }
  void PaintAndTake(CVrnPanelBase::CPaintEventArgs* a) {
    Fill(a);
    a->handled = true;
  }
  void PaintOnly(CVrnPanelBase::CPaintEventArgs* a) { Fill(a); }
};

}  // namespace q7test
