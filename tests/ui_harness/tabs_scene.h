// The tabs picture: a tab control of five pages with the tabs below (the second page with an icon and a
// colour of its own, the close button on, the third page current) and, under it, a tab bar with equal
// widths that is too narrow for its six tabs, so its scroll buttons show. The harness shows it (tabs) and
// the docking tests probe and compare it.
#pragma once

#include <string>
#include <vector>

#include "common/ui/controls/info_panel.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/docking/tab_bar.h"
#include "common/ui/docking/tab_control.h"
#include "tests/ui_harness/pages_scene.h"

namespace q7test {

class TabsScene {
 public:
  static constexpr COLORREF kPageColor = RGB(255, 220, 160);
  static constexpr COLORREF kIconColor = RGB(40, 150, 60);
  static constexpr int kCurrentPage = 2;
  static constexpr int kControlWidth = 420;
  static constexpr int kControlHeight = 180;
  static constexpr int kBarWidth = 300;

  CVrnPanel* top = nullptr;  // the scene owns it and through it everything else
  CVrnWindowlessPanel* root = nullptr;
  CVrnTabControl* tabs = nullptr;
  std::vector<CVrnInfoPanel*> pages;
  CVrnTabBar* bar = nullptr;
  HICON icon = nullptr;

  explicit TabsScene(POINT at) {
    icon = DiscIcon(16, kIconColor);
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    root = new CVrnWindowlessPanel();
    root->SetBorder(8);
    root->SetGap(8);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    top->AddChild(root);

    tabs = new CVrnTabControl();
    tabs->SetCloseButton(true);
    tabs->SetPreferredWidth(kControlWidth);
    tabs->SetPreferredHeight(kControlHeight);
    tabs->SetAlignX(kAlignFill);
    tabs->SetAlignY(kAlignFill);
    const wchar_t* names[5] = {L"Channels", L"Laps", L"Sectors", L"Tyres", L"Engine"};
    for (int i = 0; i < 5; ++i) {
      auto* page = new CVrnInfoPanel();
      page->SetText(names[i]);
      page->SetBorder(12);
      page->SetAlignX(kAlignFill);
      page->SetAlignY(kAlignFill);
      if (i == 1) page->IconResource().AttachIcon(icon);
      tabs->AddChild(page);
      pages.push_back(page);
    }
    tabs->SetPageColor(1, kPageColor);
    tabs->SelectPage(kCurrentPage);
    root->AddChild(tabs);

    bar = new CVrnTabBar();
    bar->SetEqualWidths(true);
    bar->SetTabPlacement(0);
    bar->SetPreferredWidth(kBarWidth);
    bar->SetLayoutRow(1);
    for (const wchar_t* name : {L"One", L"Two", L"Three", L"Four", L"Five", L"Six"}) bar->AddItem(name);
    root->AddChild(bar);

    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
  }
  ~TabsScene() {
    if (top) top->Delete();
    DestroyIcon(icon);
  }
  TabsScene(const TabsScene&) = delete;
  TabsScene& operator=(const TabsScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }
};

}  // namespace q7test
