// q7-ui-harness image-buttons [--screenshot FILE.png]: picture buttons, flat and framed, in their normal, hot,
// pressed, disabled (with the generated grey image) and default looks, and mini buttons normal, hot and checked.
// The pictures are drawn here on the cyan key, as the program's own are.
#include <memory>
#include <string>

#include "common/ui/controls/bitmap_button.h"
#include "common/ui/controls/mini_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "tests/ui_harness/gallery.h"

namespace {

// A cx x cy bitmap on the cyan key, drawn by draw(memory DC).
template <class Draw>
HBITMAP KeyedPicture(int cx, int cy, Draw draw) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, cx, cy);
  HGDIOBJ old = SelectObject(mem, bitmap);
  FillSolidRect(mem, RECT{0, 0, cx, cy}, kTransparentCyan);
  draw(mem);
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// A 16 x 16 play sign: a green triangle of stacked rows, with a dark outline pixel at each row's end.
HBITMAP PlayPicture() {
  return KeyedPicture(16, 16, [](HDC mem) {
    for (int y = 2; y < 14; ++y) {
      const int half = y < 8 ? y - 2 : 13 - y;
      FillSolidRect(mem, RECT{4, y, 5 + 2 * half, y + 1}, RGB(30, 150, 40));
      FillSolidRect(mem, RECT{4 + 2 * half, y, 5 + 2 * half, y + 1}, RGB(10, 70, 20));
    }
  });
}

// A 10 x 10 magnifier for the mini buttons: a dark ring and its handle.
HBITMAP SearchPicture() {
  return KeyedPicture(10, 10, [](HDC mem) {
    const COLORREF ink = RGB(40, 40, 40);
    FillSolidRect(mem, RECT{1, 1, 6, 2}, ink);
    FillSolidRect(mem, RECT{1, 5, 6, 6}, ink);
    FillSolidRect(mem, RECT{1, 1, 2, 6}, ink);
    FillSolidRect(mem, RECT{5, 1, 6, 6}, ink);
    for (int i = 6; i < 9; ++i) FillSolidRect(mem, RECT{i, i, i + 2, i + 1}, ink);
  });
}

enum class Look { Normal, Hot, Pressed, Disabled, Default };

class ImageButtonsScene {
 public:
  explicit ImageButtonsScene(POINT at) {
    m_play = PlayPicture();
    m_search = SearchPicture();
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    auto* root = new CVrnWindowlessPanel();
    root->SetBorder(10);
    top->AddChild(root);

    const wchar_t* names[] = {L"Normal", L"Hot", L"Pressed", L"Disabled", L"Default"};
    // Each heading centred over its buttons (the note under the mini buttons widens the "Disabled" column).
    for (int column = 0; column < 5; ++column) Label(root, column + 1, 0, names[column])->SetAlignX(kAlignCenter);
    Label(root, 0, 1, L"Flat");
    Label(root, 0, 2, L"Framed");
    for (int row = 1; row <= 2; ++row)
      for (int column = 0; column < 5; ++column) Picture(root, column + 1, row, row == 1, static_cast<Look>(column));

    Label(root, 0, 3, L"Mini");
    for (int column = 0; column < 3; ++column) {
      auto* mini = new CVrnMiniButton();
      mini->SetImageBitmap(m_search);
      mini->SetMargin(3);
      mini->SetLayoutColumn(column + 1);
      mini->SetLayoutRow(3);
      mini->SetIndentY(0);
      if (column == 2) {
        mini->SetCheckable(true);
        mini->SetCheck(true);
      }
      root->AddChild(mini);
      m_minis[column] = mini;
    }
    Label(root, 4, 3, L"normal, hot, checked");

    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
    // Hot through the pointer's own message; the states a pointer cannot hold still are set on the objects.
    ::SendMessageW(m_minis[1]->GetHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(4, 4));
    ::ReleaseCapture();
    for (auto& [button, look] : m_looks) {
      CVrnBitmapButtonImpl& inner = button->Inner();
      if (look == Look::Hot) inner.m_fMouseOver = 1;
      if (look == Look::Pressed) inner.m_fPressed = 1;
      ::InvalidateRect(button->GetHwnd(), nullptr, TRUE);
    }
  }
  ~ImageButtonsScene() {
    if (top) top->Delete();
    DeleteObject(m_play);
    DeleteObject(m_search);
  }
  ImageButtonsScene(const ImageButtonsScene&) = delete;
  ImageButtonsScene& operator=(const ImageButtonsScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  void Picture(CVrnWindowlessPanel* root, int column, int row, bool flat, Look look) {
    auto* button = new CVrnBitmapButton();
    ImageList_AddMasked(button->GetImageList(), m_play, kTransparentCyan);
    button->SetImages(0, -1, -1, -1);
    button->SetFlat(flat);
    button->SetPreferredWidth(24);
    button->SetPreferredHeight(24);
    button->SetLayoutColumn(column);
    button->SetLayoutRow(row);
    button->SetAlignX(kAlignCenter);
    if (look == Look::Disabled) button->SetEnabled(false);
    if (look == Look::Default) button->SetDefault(true);
    root->AddChild(button);
    m_looks[m_count++] = {button, look};
  }
  static CVrnStatic* Label(CVrnWindowlessPanel* root, int column, int row, const wchar_t* text) {
    auto* label = new CVrnStatic();
    label->SetText(text);
    label->SetLayoutColumn(column);
    label->SetLayoutRow(row);
    label->SetAlignY(kAlignCenter);
    root->AddChild(label);
    return label;
  }

  CVrnPanel* top = nullptr;  // owns the tree
  HBITMAP m_play = nullptr;
  HBITMAP m_search = nullptr;
  CVrnMiniButton* m_minis[3] = {};
  std::pair<CVrnBitmapButton*, Look> m_looks[10] = {};
  int m_count = 0;
};

int RunImageButtons(int argc, char** argv) {
  std::unique_ptr<ImageButtonsScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<ImageButtonsScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("image-buttons", "image-buttons [--screenshot FILE.png]", RunImageButtons);
