// One picture of everything the layer draws, compared with the checked-in
// golden/gdi_scene.png within a tolerance. Q7_UPDATE_GOLDEN=1 writes a new
// golden picture (look at it before checking it in).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/gdi/tests/canvas.h"
#include "tests/golden/golden.h"

namespace {

// Every position is fixed for a 320 by 240 picture, so moving, adding or reordering anything here
// calls for a new golden picture.
void Scene(HDC dc) {
  RECT all{0, 0, 320, 240};
  FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));

  // Shapes with pens and brushes, lines, a focus rectangle.
  HPEN red = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(60, 90, 220));
  // The DC's original pen and brush are kept so they can be put back before the ones made here are
  // deleted.
  HGDIOBJ oldPen = SelectObject(dc, red), oldBrush = SelectObject(dc, blue);
  Rectangle(dc, 8, 8, 48, 40);
  Ellipse(dc, 56, 8, 104, 40);
  RoundRect(dc, 112, 8, 160, 40, 12, 12);
  // The hollow brush leaves the next rectangle unfilled, so only its 3 pixel outline is drawn.
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  HPEN thick = CreatePen(PS_SOLID, 3, RGB(0, 120, 0));
  SelectObject(dc, thick);
  Rectangle(dc, 170, 10, 206, 38);
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  // PS_ALTERNATE sets every other pixel and exists only for cosmetic pens, which are one pixel
  // wide.
  HPEN dotted = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr);
  SelectObject(dc, dotted);
  MoveToEx(dc, 214, 10, nullptr);
  LineTo(dc, 310, 10);
  MoveToEx(dc, 214, 14, nullptr);
  LineTo(dc, 310, 38);
  // A pen or brush must not be deleted while it is selected, so the originals go back in first.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(red);
  DeleteObject(blue);
  DeleteObject(thick);
  DeleteObject(dotted);
  RECT focus{214, 20, 260, 38};
  // GDI draws the focus rectangle by XOR, so the result depends on what lies below. It crosses the
  // slanted line, which reaches y = 20 at x = 238, and so has to come after it.
  DrawFocusRect(dc, &focus);

  // Edges and frame controls.
  UINT edges[] = {EDGE_RAISED, EDGE_SUNKEN, EDGE_ETCHED, EDGE_BUMP};
  for (int i = 0; i < 4; ++i) {
    // Boxes 32 wide at steps of 40 start at 8, 48, 88 and 128; the last ends at 160, just before
    // the push button at 168.
    RECT r{8 + 40 * i, 48, 40 + 40 * i, 72};
    DrawEdge(dc, &r, edges[i], BF_RECT | BF_MIDDLE);
  }
  RECT push{168, 48, 228, 72}, pushed{236, 48, 296, 72};
  DrawFrameControl(dc, &push, DFC_BUTTON, DFCS_BUTTONPUSH);
  DrawFrameControl(dc, &pushed, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED);

  // Gradients.
  TRIVERTEX h[2] = {{8, 80, 0xFF00, 0, 0, 0}, {152, 100, 0, 0, 0xFF00, 0}};
  TRIVERTEX v[2] = {{160, 80, 0xFF00, 0xFF00, 0xFF00, 0}, {312, 100, 0x3000, 0x6000, 0x9000, 0}};
  // The two numbers index the vertex array, upper left then lower right, so one mesh entry serves
  // both gradients.
  GRADIENT_RECT m{0, 1};
  GradientFill(dc, h, 2, &m, 1, GRADIENT_FILL_RECT_H);
  GradientFill(dc, v, 2, &m, 1, GRADIENT_FILL_RECT_V);

  // System icons at both sizes.
  const wchar_t* icons[] = {IDI_APPLICATION, IDI_ERROR, IDI_QUESTION, IDI_WARNING, IDI_INFORMATION};
  for (int i = 0; i < 5; ++i) {
    // System icons are shared, so none is destroyed here. The small ones start 8 pixels lower,
    // which centres 16 pixels within the big ones' 32.
    DrawIconEx(dc, 8 + 40 * i, 108, LoadIconW(nullptr, icons[i]), 0, 0, 0, nullptr, DI_NORMAL);
    DrawIconEx(dc, 212 + 20 * i, 116, static_cast<HICON>(LoadImageW(nullptr, icons[i], IMAGE_ICON, 16, 16, LR_SHARED)), 0, 0, 0,
               nullptr, DI_NORMAL);
  }

  // Text in each face.
  const wchar_t* faces[] = {L"MS Shell Dlg", L"Segoe UI", L"Segoe UI Light", L"Courier New", L"Some Face"};
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < 5; ++i) {
    LOGFONTW lf{};
    lf.lfHeight = -13;
    lf.lfWeight = i == 1 ? FW_BOLD : FW_NORMAL;
    std::wcsncpy(lf.lfFaceName, faces[i], LF_FACESIZE - 1);
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    // Rows are 18 pixels high, so the fifth spans 218 to 236 and stays inside the picture.
    RECT r{8, 146 + 18 * i, 312, 164 + 18 * i};
    // Without DT_NOPREFIX the ampersand is not drawn but underlines the letter after it, so each
    // row also covers the mnemonic underline.
    std::wstring text = std::wstring(L"&") + faces[i] + L": The quick brown fox 0123";
    DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    DeleteObject(f);
  }
}

TEST(GdiGolden, TheSceneMatchesTheGoldenPicture) {
  // The size must match the area Scene fills, and the comparison's 320 * 240 / 100 = 768 is
  // derived from it too, so change them together.
  plat::gdi::test::Canvas c(320, 240);
  Scene(c.dc());
  const std::string actual = q7test::ActualPicturePath("gdi_scene.png");
  std::error_code error;
  // The error code is not checked, as a missing folder makes the write below fail and ends the
  // test there.
  std::filesystem::create_directories(std::filesystem::path(actual).parent_path(), error);
  ASSERT_TRUE(plat::gdi::WritePng(c.bitmap(), actual));
  // Glyph edges may move a little with another FreeType; shapes, edges and icons may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(actual, std::string(Q7_TEST_SOURCE_DIR) + "/platform/gdi/tests/golden",
                                       "gdi_scene.png", {8, 320 * 240 / 100}));
}

}  // namespace
