// The pages picture: a tab panel of three pages with icons, a switch panel showing the notice of an empty
// folder, and info panels without and with an icon and with Border 32 around a long text, in a top-level
// panel. The harness shows it (pages) and the controls' tests probe and compare it.
#pragma once

#include <string>
#include <vector>

#include "common/ui/controls/info_panel.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/switch_panel.h"
#include "common/ui/controls/tab_panel.h"
#include "common/ui/controls/windowless_panel.h"
#include "platform/gdi/gdi.h"

namespace q7test {

// A square icon: a filled disc of the colour on a transparent ground (the caller destroys it).
inline HICON DiscIcon(int size, COLORREF color) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HBITMAP image = CreateBitmap(size, size, 1, 32, nullptr);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(dc, mask);
  RECT all{0, 0, size, size};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));  // transparent ...
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, 0, 0, size + 1, size + 1);  // ... but the disc
  SelectObject(dc, image);
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  HBRUSH brush = CreateSolidBrush(color);
  SelectObject(dc, brush);
  Ellipse(dc, 0, 0, size + 1, size + 1);
  SelectObject(dc, old);
  DeleteObject(brush);
  DeleteDC(dc);
  ICONINFO info{TRUE, 0, 0, mask, image};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(image);
  DeleteObject(mask);
  return icon;
}

class PagesScene {
 public:
  static constexpr COLORREF kIconColors[3] = {RGB(200, 40, 40), RGB(40, 150, 60), RGB(40, 80, 200)};
  static constexpr const wchar_t* kEmptyFolder = L"There are no Log Files in this Folder.";
  static constexpr const wchar_t* kLongText =
      L"A longer notice wraps at word boundaries inside its box, and "
      L"Averyveryveryveryveryveryveryveryveryveryveryveryverylongwordwithoutanybreakatall ends in an ellipsis.";

  CVrnPanel* top = nullptr;  // the scene owns it and through it everything else
  CVrnWindowlessPanel* root = nullptr;
  CVrnTabPanel* tabs = nullptr;
  std::vector<CVrnPanel*> tabPages;
  CVrnSwitchPanel* switcher = nullptr;
  CVrnPanel* fileList = nullptr;  // the switch panel's hidden page
  CVrnInfoPanel* emptyFolder = nullptr;  // its current page: Border 32
  CVrnInfoPanel* plain = nullptr;
  CVrnInfoPanel* withIcon = nullptr;
  CVrnInfoPanel* longNotice = nullptr;  // Border 32, the long text
  std::vector<HICON> icons;  // the scene's; the panels borrow them

  explicit PagesScene(POINT at) {
    for (COLORREF c : kIconColors) icons.push_back(DiscIcon(16, c));
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    root = new CVrnWindowlessPanel();
    root->SetBorder(8);
    root->SetGap(8);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    top->AddChild(root);

    tabs = new CVrnTabPanel();
    const wchar_t* names[3] = {L"General", L"Transport", L"Output"};
    for (int i = 0; i < 3; ++i) {
      auto* page = new CVrnPanel();
      page->SetText(names[i]);
      page->IconResource().AttachIcon(icons[static_cast<std::size_t>(i)]);
      auto* notice = Info(std::wstring(L"The ") + names[i] + L" page", 0);
      notice->SetPreferredWidth(240);
      notice->SetPreferredHeight(90);
      page->AddChild(notice);
      tabs->AddPage(page);
      tabPages.push_back(page);
    }
    tabs->SetLayoutColumn(0);
    root->AddChild(tabs);

    switcher = new CVrnSwitchPanel();
    switcher->SetLayoutColumn(1);
    switcher->SetAlignX(kAlignFill);
    switcher->SetAlignY(kAlignFill);
    fileList = new CVrnPanel();
    fileList->SetBackColor(RGB(255, 255, 255));
    switcher->AddChild(fileList);
    emptyFolder = Info(kEmptyFolder, 32);
    emptyFolder->SetPreferredWidth(220);
    emptyFolder->SetPreferredHeight(130);
    switcher->AddChild(emptyFolder);
    switcher->SetCurSel(1);
    root->AddChild(switcher);

    plain = Info(L"A notice without an icon", 0);
    Place(plain, 0, 1, 220, 40);
    withIcon = Info(L"A notice with an icon", 0);
    withIcon->IconResource().AttachIcon(icons[0]);
    Place(withIcon, 1, 1, 220, 40);
    longNotice = Info(kLongText, 32);
    longNotice->SetSpanX(2);
    Place(longNotice, 0, 2, 330, 120);

    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
  }
  ~PagesScene() {
    if (top) top->Delete();
    for (HICON icon : icons) DestroyIcon(icon);
  }
  PagesScene(const PagesScene&) = delete;
  PagesScene& operator=(const PagesScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  static CVrnInfoPanel* Info(const std::wstring& text, int border) {
    auto* p = new CVrnInfoPanel();
    p->SetText(text);
    p->SetBorder(border);
    p->SetAlignX(kAlignFill);
    p->SetAlignY(kAlignFill);
    return p;
  }
  void Place(CVrnInfoPanel* p, int column, int row, int width, int height) {
    p->SetLayoutColumn(column);
    p->SetLayoutRow(row);
    p->SetPreferredWidth(width);
    p->SetPreferredHeight(height);
    root->AddChild(p);
  }
};

}  // namespace q7test
