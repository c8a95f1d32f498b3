// Pixel tables of the shapes, lines, fills and XOR operations on memory DCs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gdi/tests/canvas.h"

namespace {

using plat::gdi::test::Canvas;

// The default fill of a Canvas, so the tests read it as a pixel that nothing has drawn on.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

// One character per pixel: '.' untouched (white), 'P' pen, 'B' brush.
std::string Picture(const Canvas& c, int w, int h, COLORREF pen, COLORREF brush) {
  std::string out;
  auto px = c.Pixels();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows are found by the canvas's own width, so w and h may name a smaller corner of it. Any
      // colour besides white, pen and brush prints '?', which makes a blended edge fail the
      // comparison.
      COLORREF v = px[static_cast<std::size_t>(y) * c.width() + x];
      out += v == kWhite ? '.' : v == pen ? 'P' : v == brush ? 'B' : '?';
    }
    out += '\n';
  }
  return out;
}

TEST(GdiShapes, RectangleKeepsToItsBoxWithTheRightAndBottomEdgesLeftOut) {
  Canvas c(11, 11);
  HBRUSH red = CreateSolidBrush(kRed);
  HGDIOBJ oldBrush = SelectObject(c.dc(), red);
  // The box 1..9 covers the pixels 1 to 8 both ways. No pen is selected, so the outline comes from
  // the DC's default black one.
  ASSERT_TRUE(Rectangle(c.dc(), 1, 1, 9, 9));
  EXPECT_EQ(Picture(c, 11, 11, kBlack, kRed),
            "...........\n"
            ".PPPPPPPP..\n"
            ".PBBBBBBP..\n"
            ".PBBBBBBP..\n"
            ".PBBBBBBP..\n"
            ".PBBBBBBP..\n"
            ".PBBBBBBP..\n"
            ".PBBBBBBP..\n"
            ".PPPPPPPP..\n"
            "...........\n"
            "...........\n");
  // Without a pen the fill loses the last row and column, as the outline would have covered them.
  c.Fill(kWhite);
  // Rectangle(1, 1, 4, 4) would cover the pixels 1 to 3 with an outline. With NULL_PEN the brush
  // fills only 1 and 2, so the picture is 2 x 2.
  HGDIOBJ oldPen = SelectObject(c.dc(), GetStockObject(NULL_PEN));
  Rectangle(c.dc(), 1, 1, 4, 4);
  EXPECT_EQ(Picture(c, 5, 5, kBlack, kRed), ".....\n.BB..\n.BB..\n.....\n.....\n");
  // Pen and brush go back before the delete, as the DC must no longer hold red by then.
  SelectObject(c.dc(), oldPen);
  SelectObject(c.dc(), oldBrush);
  DeleteObject(red);
}

TEST(GdiShapes, LineToLeavesOutItsEndPointInEveryDirection) {
  // The expected pixels are a set, so the order of drawing does not matter but a pixel too many or
  // too few does. The last case has equal ends and draws nothing at all.
  struct Case {
    POINT from, to;
    std::set<std::pair<int, int>> pixels;
  };
  const Case cases[] = {
      {{1, 2}, {5, 2}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
      {{5, 2}, {1, 2}, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
      {{3, 0}, {3, 4}, {{3, 0}, {3, 1}, {3, 2}, {3, 3}}},
      {{0, 0}, {4, 4}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {{2, 2}, {2, 2}, {}},
  };
  for (const Case& k : cases) {
    // A new canvas for every line, so that pixels from an earlier case cannot be counted.
    Canvas c(8, 8);
    MoveToEx(c.dc(), k.from.x, k.from.y, nullptr);
    ASSERT_TRUE(LineTo(c.dc(), k.to.x, k.to.y));
    std::set<std::pair<int, int>> got;
    auto px = c.Pixels();
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (px[y * 8 + x] != kWhite) {
          EXPECT_EQ(px[y * 8 + x], kBlack);
          got.insert({x, y});
        }
      }
    }
    EXPECT_EQ(got, k.pixels) << k.from.x << "," << k.from.y << " -> " << k.to.x << "," << k.to.y;
    POINT pos;
    // MoveToEx hands back the position it replaces, which is where LineTo left off.
    MoveToEx(c.dc(), 0, 0, &pos);
    EXPECT_EQ(pos.x, k.to.x) << "the current position moves to the end point";
  }
}

TEST(GdiShapes, AlternatePenSetsEveryOtherPixel) {
  Canvas c(12, 12);
  LOGBRUSH lb{BS_SOLID, kRed, 0};
  HPEN pen = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr);
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(GetObjectType(pen), OBJ_EXTPEN);
  HGDIOBJ old = SelectObject(c.dc(), pen);
  MoveToEx(c.dc(), 0, 3, nullptr);
  LineTo(c.dc(), 11, 3);
  MoveToEx(c.dc(), 5, 5, nullptr);
  LineTo(c.dc(), 5, 11);
  // The pattern starts with a set pixel at the line's first point, so the even columns are red.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(c.At(x, 3), x % 2 == 0 && x < 11 ? kRed : kWhite) << x;
  // The pattern counts from the start of this line, so 5, 7 and 9 are red. Row 11 would be next in
  // turn and is white only because it is the end point.
  for (int y = 5; y < 12; ++y) EXPECT_EQ(c.At(5, y), (y - 5) % 2 == 0 && y < 11 ? kRed : kWhite) << y;
  SelectObject(c.dc(), old);
  DeleteObject(pen);
  // Other dash styles are not drawn by the layer.
  EXPECT_EQ(CreatePen(PS_DOT, 1, kRed), nullptr);
}

TEST(GdiShapes, EllipseMakesNoColourButPenAndBrushInsideItsBox) {
  Canvas c(24, 20);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ ob = SelectObject(c.dc(), blue), op = SelectObject(c.dc(), pen);
  // The right and bottom sides are left out, so the shape may cover the columns 2 to 20 and the
  // rows 3 to 16.
  ASSERT_TRUE(Ellipse(c.dc(), 2, 3, 21, 17));
  auto px = c.Pixels();
  int pens = 0, brushes = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 24; ++x) {
      COLORREF v = px[y * 24 + x];
      // The columns 2 and 20 are the outermost, so column x mirrors to 22 - x: 2 goes with 20 and
      // 11 with itself. Column 23 would have its partner at -1 and is compared with itself
      // instead.
      bool inside = x >= 2 && x < 21 && y >= 3 && y < 17;
      if (!inside) {
        EXPECT_EQ(v, kWhite) << x << "," << y;
      }
      // Only the exact pen, brush and canvas colours are allowed, so smoothed edges with mixed
      // colours would fail here.
      if (v == kRed) {
        ++pens;
      } else if (v == RGB(0, 0, 255)) {
        ++brushes;
      } else {
        EXPECT_EQ(v, kWhite) << x << "," << y;
      }
      // Mirror symmetric about the box's centre lines.
      EXPECT_EQ(v, px[y * 24 + (22 - x < 24 && 22 - x >= 0 ? 22 - x : x)]) << x << "," << y;
    }
  }
  // Loose lower bounds: they show that both outline and inside were drawn, without fixing the
  // exact pixel count.
  EXPECT_GT(pens, 30);
  EXPECT_GT(brushes, 100);
  // The outline reaches each side of the box.
  EXPECT_EQ(c.At(11, 3), kRed);
  // The rows run from 3 to 16, so 16 is the bottom one. Column 11 is the middle of 2 to 20, where
  // the curve is closest to the top and bottom sides.
  EXPECT_EQ(c.At(11, 16), kRed);
  EXPECT_EQ(c.At(2, 9), kRed);
  EXPECT_EQ(c.At(20, 9), kRed);
  EXPECT_EQ(c.At(11, 10), RGB(0, 0, 255));
  SelectObject(c.dc(), ob);
  SelectObject(c.dc(), op);
  DeleteObject(blue);
  DeleteObject(pen);
}

TEST(GdiShapes, RoundRectKeepsStraightSidesAndCutsItsCorners) {
  Canvas c(12, 10);
  // A stock object, so nothing has to be deleted afterwards. The default black pen draws the
  // outline.
  SelectObject(c.dc(), GetStockObject(NULL_BRUSH));
  ASSERT_TRUE(RoundRect(c.dc(), 0, 0, 12, 10, 6, 6));
  // Opposite corner pixels lie outside the corner ellipses and stay white, while the points
  // checked in the middle of each side lie on the outline.
  EXPECT_EQ(c.At(0, 0), kWhite);
  EXPECT_EQ(c.At(11, 9), kWhite);
  EXPECT_EQ(c.At(6, 0), kBlack);
  EXPECT_EQ(c.At(0, 5), kBlack);
  EXPECT_EQ(c.At(11, 5), kBlack);
  EXPECT_EQ(c.At(6, 9), kBlack);
  EXPECT_EQ(c.At(6, 5), kWhite) << "a hollow brush leaves the inside";
}

// A surface of many colours, so that XOR faults show.
void Paint(Canvas& c, int w, int h) {
  // On the 16 x 12 canvas used here red reaches 15 * 17 = 255, green 11 * 23 = 253 and blue 15 *
  // 11 = 165, so all of them fit in a byte without wrapping.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) SetPixel(c.dc(), x, y, RGB(x * 17, y * 23, (x * y) & 0xFF));
  }
}

TEST(GdiShapes, XorOperationsTwiceRestoreTheSurfaceBitForBit) {
  Canvas c(16, 12);
  Paint(c, 16, 12);
  const auto before = c.Pixels();
  HBRUSH b = CreateSolidBrush(RGB(0x5A, 0xC3, 0x0F));
  HGDIOBJ old = SelectObject(c.dc(), b);
  // Covers the columns 2 to 4 and the rows 1 to 10.
  ASSERT_TRUE(PatBlt(c.dc(), 2, 1, 3, 10, PATINVERT));
  EXPECT_NE(c.Pixels(), before);
  // The pixel at (3, 4) was painted 51, 92, 12. XOR with the brush gives 105, 159, 3, so the
  // result depends on both the old pixel and the brush.
  EXPECT_EQ(c.At(3, 4), RGB((3 * 17) ^ 0x5A, (4 * 23) ^ 0xC3, 12 ^ 0x0F));
  // Column 5 is the first one right of the band and keeps its painted colour.
  EXPECT_EQ(c.At(5, 4), RGB(5 * 17, 4 * 23, 20)) << "the band is 3 pixels wide";
  PatBlt(c.dc(), 2, 1, 3, 10, PATINVERT);
  EXPECT_EQ(c.Pixels(), before);

  RECT r{1, 1, 15, 11};
  ASSERT_TRUE(DrawFocusRect(c.dc(), &r));
  auto once = c.Pixels();
  EXPECT_NE(once, before);
  // Index 5 * 16 + 7 is the pixel at (7, 5), well inside the rectangle.
  EXPECT_EQ(once[5 * 16 + 7], before[5 * 16 + 7]) << "the focus rectangle's inside is left";
  DrawFocusRect(c.dc(), &r);
  EXPECT_EQ(c.Pixels(), before);

  // Every channel becomes 255 minus itself, whatever brush is selected: 17, 23, 1 at (1, 1) turns
  // into 238, 232, 254.
  PatBlt(c.dc(), 0, 0, 16, 12, DSTINVERT);
  EXPECT_EQ(c.At(1, 1), RGB(255 - 17, 255 - 23, 254));
  // The two inversions are interleaved on purpose. Each one is applied twice, and since XOR does
  // not depend on order the surface must still come back exactly.
  InvertRect(c.dc(), &r);
  PatBlt(c.dc(), 0, 0, 16, 12, DSTINVERT);
  InvertRect(c.dc(), &r);
  EXPECT_EQ(c.Pixels(), before);
  SelectObject(c.dc(), old);
  DeleteObject(b);
}

TEST(GdiShapes, FillsFramesAndSystemColourBrushes) {
  Canvas c(6, 5);
  RECT r{1, 1, 5, 4};
  // A system colour can be passed in place of a brush handle as its index plus one; the one is
  // added because index 0 would otherwise look like a null handle.
  ASSERT_TRUE(FillRect(c.dc(), &r, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1))));
  EXPECT_EQ(c.At(1, 1), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(c.At(4, 3), GetSysColor(COLOR_BTNFACE));
  // The rectangle 1..5 by 1..4 fills the columns 1 to 4 and the rows 1 to 3, so column 5 and row 4
  // are the first ones outside.
  EXPECT_EQ(c.At(5, 3), kWhite);
  EXPECT_EQ(c.At(4, 4), kWhite);
  // The frame is one pixel wide and lies inside the rectangle, so (2, 2) keeps the earlier fill.
  ASSERT_TRUE(FrameRect(c.dc(), &r, GetSysColorBrush(COLOR_HIGHLIGHT)));
  EXPECT_EQ(c.At(1, 2), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(c.At(4, 2), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(c.At(2, 2), GetSysColor(COLOR_BTNFACE));
  // The DC brush takes the DC's colour at the time of drawing.
  SetDCBrushColor(c.dc(), kRed);
  FillRect(c.dc(), &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  EXPECT_EQ(c.At(2, 2), kRed);
  // A null brush is refused with 0.
  EXPECT_EQ(FillRect(c.dc(), &r, nullptr), 0);
}

TEST(GdiClip, ExcludeClipRectLeavesItsHoleAndRestoreDcBringsBackClipObjectsAndOrigins) {
  Canvas c(10, 10);
  HBRUSH red = CreateSolidBrush(kRed);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
  // Levels count from 1, and the returned number can be passed to RestoreDC later.
  int level = SaveDC(c.dc());
  EXPECT_EQ(level, 1);
  // Taking a hole out of the full area leaves more than one rectangle, hence COMPLEXREGION.
  EXPECT_EQ(ExcludeClipRect(c.dc(), 3, 3, 6, 6), COMPLEXREGION);
  SelectObject(c.dc(), red);
  SelectObject(c.dc(), pen);
  // Logical x = -1 is now device column 0. The hole was cut before the move and stays at the
  // device columns 3 to 5.
  SetViewportOrgEx(c.dc(), 1, 0, nullptr);
  // Starting at -1 covers all ten device columns, so every pixel outside the hole must be red.
  PatBlt(c.dc(), -1, 0, 10, 10, PATCOPY);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(c.At(x, y), x >= 3 && x < 6 && y >= 3 && y < 6 ? kWhite : kRed) << x << "," << y;
  }
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc(), &box), COMPLEXREGION);
  // The clip reaches from device column 0 to 10, and taking off the origin of 1 gives -1 to 9.
  EXPECT_EQ(box.left, -1) << "the clip box is in logical units";
  EXPECT_EQ(box.right, 9);

  // -1 means the most recent save. It brings back the clip, the brush, the pen and the viewport
  // origin together, and uses up the saved level.
  ASSERT_TRUE(RestoreDC(c.dc(), -1));
  EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_PEN), GetStockObject(BLACK_PEN));
  POINT org;
  GetViewportOrgEx(c.dc(), &org);
  EXPECT_EQ(org.x, 0);
  EXPECT_EQ(GetClipBox(c.dc(), &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 10);
  EXPECT_FALSE(RestoreDC(c.dc(), 1)) << "the level is gone";
  // Objects that a restore dropped can be deleted again.
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_TRUE(DeleteObject(pen));
}

TEST(GdiClip, IntersectAndSelectClipRgnMeetAtTheDeviceOrigin) {
  Canvas c(8, 8);
  HRGN rgn = CreateRectRgn(0, 0, 4, 8);
  EXPECT_EQ(SelectClipRgn(c.dc(), rgn), SIMPLEREGION);
  // Narrows the selected region instead of replacing it: 0..4 cut with 2..8 leaves the columns 2
  // and 3.
  IntersectClipRect(c.dc(), 2, 0, 8, 8);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT all{0, 0, 8, 8};
  FillRect(c.dc(), &all, red);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(c.At(x, 4), x >= 2 && x < 4 ? kRed : kWhite) << x;
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  // Needs an existing region to copy into, which is why an empty one was made first. The result is
  // 1 when the DC has a clip region and 0 when it has none.
  EXPECT_EQ(GetClipRgn(c.dc(), copy), 1);
  RECT box;
  GetRgnBox(copy, &box);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.right, 4);
  // A null region takes the application's clip away, so the whole bitmap can be drawn on again.
  EXPECT_EQ(SelectClipRgn(c.dc(), nullptr), SIMPLEREGION);
  EXPECT_EQ(GetClipRgn(c.dc(), copy), 0);
  DeleteObject(copy);
  DeleteObject(rgn);
  DeleteObject(red);
}

TEST(GdiSurface, SurfaceDcDrawsAtItsOriginWithinTheSystemClip) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
  // The system clip is in device pixels, so the origin (4, 2) does not move it.
  HRGN system = CreateRectRgn(5, 0, 15, 10);
  HDC dc = plat::gdi::CreateSurfaceDC(s, POINT{4, 2}, system);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(plat::gdi::SurfaceOf(dc), s);
  // The application cannot widen the system clip.
  HRGN wide = CreateRectRgn(-100, -100, 100, 100);
  SelectClipRgn(dc, wide);
  HBRUSH red = CreateSolidBrush(kRed);
  // The origin moves this rectangle to the device columns 4..24 and rows 2..5. The system clip
  // cuts the columns to 5..15, which leaves the area tested by in below.
  RECT r{0, 0, 20, 3};
  FillRect(dc, &r, red);
  // Cairo may hold back drawing, so it has to be flushed before the pixels are read from memory.
  // The stride is in bytes and is divided by 4 to step in words.
  cairo_surface_flush(s);
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
  int stride = cairo_image_surface_get_stride(s) / 4;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      bool in = x >= 5 && x < 15 && y >= 2 && y < 5;
      EXPECT_EQ(data[y * stride + x], in ? 0xFFFF0000u : 0u) << x << "," << y;
    }
  }
  RECT box;
  GetClipBox(dc, &box);
  // The clip box comes back in logical units: 5 - 4 = 1 and 15 - 4 = 11 across, 0 - 2 = -2 at the
  // top.
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.top, -2);
  EXPECT_EQ(box.right, 11);
  // A new system clip replaces the old one.
  EXPECT_TRUE(plat::gdi::SetSystemClip(dc, nullptr));
  GetClipBox(dc, &box);
  EXPECT_EQ(box.left, -4);
  EXPECT_EQ(box.right, 16);
  DeleteDC(dc);
  EXPECT_EQ(plat::gdi::CreateSurfaceDC(nullptr, POINT{}, RECT{0, 0, 1, 1}), nullptr);
  DeleteObject(system);
  DeleteObject(wide);
  DeleteObject(red);
  // Drops the test's own reference, after the DC that draws on the surface is gone.
  cairo_surface_destroy(s);
}

// A deferred surface DC: a 20 x 10 RGB24 surface in kRed, made on demand; makes counts the makings.
struct Deferred {
  // Declared before dc, since members are initialised in that order and the maker changes this
  // counter through this.
  int makes = 0;
  HDC dc = plat::gdi::CreateDeferredSurfaceDC(20, 10, POINT{0, 0}, [this] {
    ++makes;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 10);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    // Ends only the drawing context. The surface is returned alive, and the test does not destroy
    // it itself.
    cairo_destroy(cr);
    return s;
  });
  Deferred() = default;
  // The maker holds the address of this object, so a copy would count in the wrong place and also
  // delete the same DC twice.
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() { DeleteDC(dc); }
};

TEST(GdiSurface, DeferredSurfaceIsMadeOnTheFirstTouchOfItsPixelsOnly) {
  Deferred d;
  ASSERT_NE(d.dc, nullptr);
  // Measuring, state and compatible objects need no pixels.
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32W(d.dc, L"Lap", 3, &size));
  EXPECT_GT(size.cx, 0);
  TEXTMETRICW tm{};
  EXPECT_TRUE(GetTextMetricsW(d.dc, &tm));
  RECT calc{0, 0, 100, 0};
  EXPECT_GT(DrawTextW(d.dc, L"Sector", -1, &calc, DT_CALCRECT), 0);
  // The size comes from the 20 and 10 given at creation, so it is known before any surface exists.
  EXPECT_EQ(GetDeviceCaps(d.dc, HORZRES), 20);
  EXPECT_EQ(GetDeviceCaps(d.dc, VERTRES), 10);
  RECT box{};
  GetClipBox(d.dc, &box);
  EXPECT_EQ(box.right, 20);
  EXPECT_EQ(box.bottom, 10);
  int saved = SaveDC(d.dc);
  SetTextColor(d.dc, kRed);
  HGDIOBJ font = SelectObject(d.dc, GetStockObject(DEFAULT_GUI_FONT));
  HBITMAP bm = CreateCompatibleBitmap(d.dc, 4, 4);
  HDC mem = CreateCompatibleDC(d.dc);
  SelectObject(d.dc, font);
  RestoreDC(d.dc, saved);
  // The check for everything above: text measuring, clip box, save and restore, selecting a font
  // and making a compatible bitmap and DC must not have called the maker.
  EXPECT_EQ(d.makes, 0);
  // Selected only now. The blits below use this small DC as their source or target.
  HGDIOBJ old = SelectObject(mem, bm);

  // Each kind of pixel access makes the surface, once; the DC's own drawing then stays on it.
  const std::vector<std::pair<const char*, std::function<void(HDC)>>> touches = {
      {"GetPixel", [](HDC dc) { EXPECT_EQ(GetPixel(dc, 3, 3), kRed); }},
      {"SetPixel", [](HDC dc) { SetPixel(dc, 0, 0, kBlack); }},
      {"FillRect", [](HDC dc) {
         RECT r{0, 0, 1, 1};
         FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
       }},
      {"BitBlt from", [mem](HDC dc) {
         // The target is read back as well, to show that the maker's red pixels were copied and
         // not an empty surface.
         EXPECT_TRUE(BitBlt(mem, 0, 0, 4, 4, dc, 2, 2, SRCCOPY));
         EXPECT_EQ(GetPixel(mem, 1, 1), kRed);
       }},
      {"BitBlt onto", [mem](HDC dc) { EXPECT_TRUE(BitBlt(dc, 0, 0, 1, 1, mem, 0, 0, SRCCOPY)); }},
      {"BitBlt onto itself", [](HDC dc) { EXPECT_TRUE(BitBlt(dc, 0, 0, 2, 2, dc, 4, 4, SRCCOPY)); }},
      {"StretchBlt from", [mem](HDC dc) { EXPECT_TRUE(StretchBlt(mem, 0, 0, 4, 4, dc, 0, 4, 8, 6, SRCCOPY)); }},
      {"ExtTextOutW", [](HDC dc) { ExtTextOutW(dc, 0, 0, 0, nullptr, L"x", 1, nullptr); }},
      {"DrawTextW", [](HDC dc) {
         RECT r{0, 0, 20, 10};
         DrawTextW(dc, L"x", 1, &r, 0);
       }},
      {"GradientFill", [](HDC dc) {
         TRIVERTEX v[2] = {{0, 0, 0, 0, 0, 0}, {2, 2, 0xFF00, 0, 0, 0}};
         GRADIENT_RECT g{0, 1};
         EXPECT_TRUE(GradientFill(dc, v, 2, &g, 1, GRADIENT_FILL_RECT_H));
       }},
      {"SurfaceOf", [](HDC dc) { EXPECT_NE(plat::gdi::SurfaceOf(dc), nullptr); }},
  };
  for (const auto& [name, touch] : touches) {
    // A new deferred DC for each entry, so that makes counts the effect of this one call.
    Deferred t;
    touch(t.dc);
    EXPECT_EQ(t.makes, 1) << name;
    // Were the surface made again or not kept, the next read would find the maker's red here
    // instead of black.
    SetPixel(t.dc, 19, 9, kBlack);
    EXPECT_EQ(GetPixel(t.dc, 19, 9), kBlack) << name << ": drawing stays on the made surface";
    EXPECT_EQ(t.makes, 1) << name;
  }
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bm);
}

TEST(GdiSurface, DeferredSurfaceIsMadeWithTheLockLetGoAndMayFail) {
  // The maker waits for another thread's drawing call: it would wait for good were the lock held.
  auto done = std::make_shared<std::promise<void>>();  // the thread's own: it may outlive a failing test
  std::future<void> ready = done->get_future();
  // Written by the maker and checked after the drawing, because the wait happens inside the
  // DrawStateW call.
  bool otherThreadRan = false;
  HDC dc = plat::gdi::CreateDeferredSurfaceDC(8, 8, POINT{}, [&] {
    // The thread takes its own share of the promise and nothing else from this function, so it can
    // finish late without touching variables that are gone. CreateRectRgn needs the lock that the
    // drawing call had taken.
    std::thread([done] {
      HRGN r = CreateRectRgn(0, 0, 1, 1);
      DeleteObject(r);
      done->set_value();
    }).detach();
    // The wait has a limit, so a lock that is still held makes the test fail instead of hang.
    otherThreadRan = ready.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
  });
  // DrawStateW draws the icon through DrawIconEx: the lock is held twice over when the surface is made.
  HBITMAP colour = CreateCompatibleBitmap(nullptr, 2, 2), mask = CreateCompatibleBitmap(nullptr, 2, 2);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, 0, 0, 0, 0, DST_ICON));
  EXPECT_TRUE(otherThreadRan);
  // The pixel lies outside the 2 x 2 icon, and a new cairo image surface starts zeroed, so black
  // shows that a surface is there to be read.
  EXPECT_EQ(GetPixel(dc, 6, 6), RGB(0, 0, 0));
  DestroyIcon(icon);
  // The icon was made from copies of these bitmaps, so the test still has to delete its own.
  DeleteObject(colour);
  DeleteObject(mask);
  DeleteDC(dc);

  // A maker that makes nothing (or no image surface) leaves a DC that draws nothing and reads CLR_INVALID.
  for (bool image : {false, true}) {
    // The DC is made even though its maker will fail, since the maker runs only at the first pixel
    // access. A8 is an image surface without colour and is turned down in the same way as null.
    HDC none = plat::gdi::CreateDeferredSurfaceDC(8, 8, POINT{}, [image]() -> cairo_surface_t* {
      return image ? cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8) : nullptr;
    });
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(GetPixel(none, 1, 1), CLR_INVALID);
    RECT r{0, 0, 2, 2};
    EXPECT_FALSE(FillRect(none, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(plat::gdi::SurfaceOf(none), nullptr);
    DeleteDC(none);
  }
  // A width of 0 or a maker that is null can be seen at once, so these are refused when the DC is
  // created and not at the first drawing call.
  EXPECT_EQ(plat::gdi::CreateDeferredSurfaceDC(0, 8, POINT{}, [] { return cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1); }),
            nullptr);
  EXPECT_EQ(plat::gdi::CreateDeferredSurfaceDC(8, 8, POINT{}, nullptr), nullptr);
}

}  // namespace
