// The images picture: bitmaps scaled into their boxes (wider, taller, small with and without shrink only),
// a keyed picture, one at half opacity, the checkerboard behind a keyed picture, the grey placeholder text,
// and the animated logo playing frames of a numbered film strip, its balloon up above it.
#pragma once

#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/rich/image_composite.h"
#include "common/ui/rich/vrn_image.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/gdi.h"

namespace q7test {

class ImagesScene {
 public:
  static constexpr SIZE kFrame{108, 24};
  static constexpr const wchar_t* kBalloonTitle = L"Update(s) Available";
  static constexpr const wchar_t* kBalloonText = L"A newer version of the program is ready to install.";

  CVrnPanel* top = nullptr;  // owns everything else
  CVrnWindowlessPanel* root = nullptr;
  std::vector<CVrnImage*> images;
  CVrnImageComposite* logo = nullptr;
  CVrnImageAnimateTransition* strip = nullptr;
  std::vector<HBITMAP> bitmaps;  // the scene's; the images borrow them

  explicit ImagesScene(POINT at) {
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBackColor(RGB(236, 233, 216));
    root = new CVrnWindowlessPanel();
    root->SetBorder(8);
    root->SetGap(8);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    top->AddChild(root);

    Picture(Card(200, 100), 0, 0, false);
    Picture(Card(60, 300), 1, 0, false);
    Picture(Card(16, 16), 2, 0, true);
    Picture(Card(16, 16), 3, 0, false);
    Picture(Disc(48), 0, 1, true);
    Picture(Card(100, 100), 1, 1, false)->SetOpacity(128);
    CVrnImage* checked = Picture(Disc(48), 2, 1, true);
    checked->SetCheckerboard(true);
    CVrnImage* placeholder = Picture(nullptr, 3, 1, false);
    placeholder->SetText(L"No picture");

    logo = new CVrnImageComposite();
    logo->SetLayoutColumn(0);
    logo->SetLayoutRow(2);
    logo->SetSpanX(4);
    logo->SetAlignY(kAlignTrailing);  // at the foot of a row tall enough for the balloon above it
    logo->SetBackColor(RGB(255, 255, 255));
    strip = new CVrnImageAnimateTransition();
    strip->SetFrameSize(kFrame);
    strip->SetGrid(5, 5);
    strip->SetFirstFrame(1);
    strip->SetLastFrame(12);
    bitmaps.push_back(FilmStrip());
    strip->GetImage().AttachBitmap(bitmaps.back());
    logo->SetTransition(strip);
    logo->GetBalloonTip().SetTitle(kBalloonTitle, static_cast<int>(TTI_INFO));
    logo->GetBalloonTip().SetText(kBalloonText);
    logo->SetAnimating(1);
    root->AddChild(logo);
    CVrnImage* room = Picture(nullptr, 3, 2, false);  // nothing to show: only its background
    room->SetPreferredHeight(90);
    room->SetBackColor(RGB(236, 233, 216));

    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
    ShowBalloon();
  }
  ~ImagesScene() {
    if (top) top->Delete();
    for (HBITMAP b : bitmaps) DeleteObject(b);
  }
  ImagesScene(const ImagesScene&) = delete;
  ImagesScene& operator=(const ImagesScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

  // The balloon held up at the middle of the logo's top, as the logo's hover would show it.
  void ShowBalloon() {
    HWND tip = logo->GetBalloonTip().GetTipWindow();
    RECT r{};
    GetWindowRect(logo->GetHwnd(), &r);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = top->GetHwnd();
    tool.uId = reinterpret_cast<UINT_PTR>(logo->GetHwnd());
    SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM((r.left + r.right) / 2, r.top));
    SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  }

 private:
  CVrnImage* Picture(HBITMAP bitmap, int column, int row, bool shrinkOnly) {
    auto* image = new CVrnImage();
    image->SetLayoutColumn(column);
    image->SetLayoutRow(row);
    image->SetPreferredWidth(100);
    image->SetPreferredHeight(100);
    image->SetBackColor(RGB(255, 255, 255));
    image->SetShrinkOnly(shrinkOnly);
    if (bitmap) {
      bitmaps.push_back(bitmap);
      image->AttachBitmap(bitmap);
    }
    root->AddChild(image);
    images.push_back(image);
    return image;
  }

  static HBITMAP Canvas(int w, int h, HDC& dc, HGDIOBJ& old) {
    dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(nullptr, w, h);
    old = SelectObject(dc, bmp);
    return bmp;
  }
  static void Done(HDC dc, HGDIOBJ old) {
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  static void Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH brush = CreateSolidBrush(c);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }

  // A test card: orange with a dark blue frame two pixels wide and a blue bar across the middle.
  static HBITMAP Card(int w, int h) {
    HDC dc;
    HGDIOBJ old;
    HBITMAP bmp = Canvas(w, h, dc, old);
    Fill(dc, RECT{0, 0, w, h}, RGB(30, 40, 120));
    Fill(dc, RECT{2, 2, w - 2, h - 2}, RGB(250, 160, 40));
    Fill(dc, RECT{2, h / 2 - 1, w - 2, h / 2 + 1}, RGB(30, 40, 120));
    Done(dc, old);
    return bmp;
  }
  // A red disc on the cyan key colour.
  static HBITMAP Disc(int side) {
    HDC dc;
    HGDIOBJ old;
    HBITMAP bmp = Canvas(side, side, dc, old);
    Fill(dc, RECT{0, 0, side, side}, RGB(0, 255, 255));
    HBRUSH brush = CreateSolidBrush(RGB(210, 30, 30));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, 0, 0, side + 1, side + 1);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    Done(dc, old);
    return bmp;
  }
  // 540 x 120: 25 frames of 108 x 24, five to a row, each in a colour of its own with its number.
  static HBITMAP FilmStrip() {
    HDC dc;
    HGDIOBJ old;
    HBITMAP bmp = Canvas(540, 120, dc, old);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    for (int n = 0; n < 25; ++n) {
      RECT r{(n % 5) * kFrame.cx, (n / 5) * kFrame.cy, (n % 5 + 1) * kFrame.cx, (n / 5 + 1) * kFrame.cy};
      Fill(dc, r, RGB(20 + 9 * n, 70, 200 - 6 * n));
      const std::wstring text = L"Frame " + std::to_wstring(n);
      DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    Done(dc, old);
    return bmp;
  }
};

}  // namespace q7test
