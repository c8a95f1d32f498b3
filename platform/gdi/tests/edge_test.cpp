// Edges, frame controls, icons, the system pictures and DrawState.
#include <gtest/gtest.h>

#include <map>

#include "platform/gdi/tests/canvas.h"

namespace {

using plat::gdi::test::Canvas;

// One letter per pixel by system colour: H highlight, L 3D light, S shadow, D dark shadow, F face, . white.
std::string Edges(const Canvas& c, int w, int h) {
  // W marks the window frame colour. The letters are looked up from the live system colours, so a
  // picture can tell two roles apart only while their colours differ.
  const std::map<COLORREF, char> names = {{GetSysColor(COLOR_3DLIGHT), 'L'}, {GetSysColor(COLOR_BTNSHADOW), 'S'},
                                          {GetSysColor(COLOR_3DDKSHADOW), 'D'}, {GetSysColor(COLOR_BTNFACE), 'F'},
                                          {GetSysColor(COLOR_WINDOWFRAME), 'W'}, {RGB(255, 255, 255), '.'}};
  std::string out;
  auto px = c.Pixels();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Pixels are stored row by row with the canvas's own width as the stride, so w and h may
      // select a smaller top-left part.
      auto it = names.find(px[static_cast<std::size_t>(y) * c.width() + x]);
      // An unlisted colour becomes '?', so it shows up in the failed comparison instead of passing
      // for a known role.
      out += it == names.end() ? '?' : it->second;
    }
    // The newline makes each row w + 1 characters long, so pixel (x, y) sits at y * (w + 1) + x. A
    // test that indexes into the picture must count it.
    out += '\n';
  }
  return out;
}

TEST(GdiEdges, RaisedSunkenAndEtchedEdgesInTheSystemColours) {
  struct Case {
    UINT edge, flags;
    const char* picture;
  };
  // White is the highlight colour and the canvas alike.
  const Case cases[] = {
      {EDGE_RAISED, BF_RECT | BF_MIDDLE, "LLLLLD\nL...SD\nL.FFSD\nL.FFSD\nLSSSSD\nDDDDDD\n"},
      {EDGE_SUNKEN, BF_RECT, "SSSSS.\nSDDDL.\nSD..L.\nSD..L.\nSLLLL.\n......\n"},
      {EDGE_ETCHED, BF_RECT, "SSSSS.\nS...S.\nS...S.\nS...S.\nSSSSS.\n......\n"},
      {BDR_SUNKENOUTER, BF_LEFT | BF_TOP, "SSSSSS\nS.....\nS.....\nS.....\nS.....\nS.....\n"},
      {BDR_RAISEDINNER, BF_RECT | BF_FLAT, "FFFFFF\nF....F\nF....F\nF....F\nF....F\nFFFFFF\n"},
  };
  for (const Case& k : cases) {
    // Each case needs a fresh canvas: without BF_MIDDLE the interior is left alone, and the dots
    // inside those frames are the canvas showing through.
    Canvas c(6, 6);
    RECT r{0, 0, 6, 6};
    ASSERT_TRUE(DrawEdge(c.dc(), &r, k.edge, k.flags));
    EXPECT_EQ(Edges(c, 6, 6), k.picture) << std::hex << k.edge << " " << k.flags;
  }
  Canvas c(6, 6);
  RECT r{0, 0, 6, 6};
  // EDGE_SUNKEN has an outer and an inner border of one pixel each, so every side moves in by 2:
  // left goes from 0 to 2 and bottom from 6 to 4.
  DrawEdge(c.dc(), &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.bottom, 4) << "BF_ADJUST leaves the rectangle inside both borders";
}

TEST(GdiEdges, ARectangleThinnerThanItsBordersIsNeverDrawnOutside) {
  // Rectangles of 1 and 0 pixels in the middle of a 6x6 canvas: only their own pixels change.
  const RECT rects[] = {{2, 1, 3, 5}, {1, 2, 5, 3}, {2, 2, 3, 3}, {3, 1, 3, 5}, {1, 3, 5, 3}};
  for (const RECT& box : rects) {
    for (UINT edge : {EDGE_RAISED, EDGE_SUNKEN, EDGE_ETCHED}) {
      Canvas c(6, 6);
      // BF_ADJUST writes the shrunken rectangle back, so the call gets a copy and box keeps the
      // original bounds for the pixel check.
      RECT r = box;
      ASSERT_TRUE(DrawEdge(c.dc(), &r, edge, BF_RECT | BF_MIDDLE | BF_ADJUST));
      const std::string picture = Edges(c, 6, 6);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
          // Right and bottom are exclusive: {2, 1, 3, 5} owns only column 2, rows 1 to 4, while
          // {3, 1, 3, 5} owns no pixel and must leave the whole canvas white.
          const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
          if (inside) continue;
          // A row of the picture is 7 characters, six letters and the newline, so pixel (2, 1) is
          // character 9.
          EXPECT_EQ(picture[static_cast<std::size_t>(y) * 7 + x], '.')
              << "pixel " << x << "," << y << " of " << box.left << "," << box.top << "," << box.right << ","
              << box.bottom << " edge " << edge << "\n" << picture;
        }
      // Two borders would take 4 pixels from a side of 1 or 0, so the adjustment has to stop
      // before left passes right or top passes bottom.
      EXPECT_LE(r.left, r.right);
      EXPECT_LE(r.top, r.bottom) << "BF_ADJUST never turns a rectangle inside out";
    }
  }
}

TEST(GdiEdges, PushButtonFrameControlIsRaisedOrPressed) {
  Canvas c(6, 6);
  RECT r{0, 0, 6, 6};
  ASSERT_TRUE(DrawFrameControl(c.dc(), &r, DFC_BUTTON, DFCS_BUTTONPUSH));
  EXPECT_EQ(Edges(c, 6, 6), ".....D\n.LLLSD\n.LFFSD\n.LFFSD\n.SSSSD\nDDDDDD\n");
  // The pressed button is drawn over the raised one without clearing. Its expected picture holds
  // only W, S and F, so it also proves that every pixel was repainted.
  ASSERT_TRUE(DrawFrameControl(c.dc(), &r, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED));
  EXPECT_EQ(Edges(c, 6, 6), "WWWWWW\nWSSSSW\nWSFFSW\nWSFFSW\nWSSSSW\nWWWWWW\n");
  // In Win32 state 0 is DFCS_BUTTONCHECK, a check box, for which the call is expected to return
  // FALSE.
  EXPECT_FALSE(DrawFrameControl(c.dc(), &r, DFC_BUTTON, 0));
}

TEST(GdiIcons, CreatedIconsDrawByMaskAndAlphaAndCountBack) {
  // The counts are compared with their values at the start, not with zero, because objects made
  // elsewhere in the process may still be alive.
  const std::size_t icons = plat::gdi::LiveCount(plat::gdi::Kind::Icon);
  const std::size_t bitmaps = plat::gdi::LiveCount(plat::gdi::Kind::Bitmap);
  // One object left behind per round would put a count off by 1000.
  for (int i = 0; i < 1000; ++i) {
    HBITMAP mask = CreateBitmap(2, 1, 1, 1, nullptr);  // black: opaque
    HBITMAP color = CreateCompatibleBitmap(nullptr, 2, 1);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(icon, nullptr);
    // The icon keeps its own copies of the bitmaps, so the caller still owns these two and can
    // delete them while the icon lives on.
    DeleteObject(mask);
    DeleteObject(color);
    ICONINFO back{};
    ASSERT_TRUE(GetIconInfo(icon, &back));
    // GetIconInfo hands out new bitmaps on each call, and the caller must delete both or the
    // bitmap count below grows.
    DeleteObject(back.hbmMask);
    DeleteObject(back.hbmColor);
    ASSERT_TRUE(DestroyIcon(icon));
  }
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Icon), icons);
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Bitmap), bitmaps);

  // A premultiplied 32-bit colour part blends.
  BITMAPINFO bi{};
  // The negative height makes the section top-down. With a single row of two 32-bit pixels,
  // bits[0] is the left one and bits[1] the right one.
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The words read as alpha, red, green, blue: opaque red, then blue at alpha 0x80 whose channel
  // is already scaled to 0x80.
  static_cast<std::uint32_t*>(bits)[0] = 0xFFFF0000;
  static_cast<std::uint32_t*>(bits)[1] = 0x80000080;
  HBITMAP mask = CreateBitmap(2, 1, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  Canvas c(4, 2, RGB(0, 0, 0));
  // Width and height 0 without DI_DEFAULTSIZE mean the icon's own size, so its two pixels land on
  // (1, 1) and (2, 1).
  ASSERT_TRUE(DrawIconEx(c.dc(), 1, 1, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(c.At(1, 1), RGB(255, 0, 0));
  // Premultiplied blending adds the source to what remains of the black background: 128 + 0 = 128.
  // Multiplying by alpha a second time would give about 64.
  EXPECT_EQ(c.At(2, 1), RGB(0, 0, 128));
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0));
  // DrawState's one-colour shadow paints every opaque pixel in the brush's colour.
  HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
  ASSERT_TRUE(DrawStateW(c.dc(), green, nullptr, reinterpret_cast<LPARAM>(icon), 0, 0, 0, 0, 0, DST_ICON | DSS_MONO));
  // Row 0 is still black from the first draw, so green here comes from DrawState alone. The right
  // pixel has alpha 0x80 and still gets the brush's full colour.
  EXPECT_EQ(c.At(0, 0), RGB(0, 200, 0));
  EXPECT_EQ(c.At(1, 0), RGB(0, 200, 0));
  EXPECT_EQ(c.At(2, 0), RGB(0, 0, 0));
  DeleteObject(green);
  DestroyIcon(icon);
  DeleteObject(color);
  DeleteObject(mask);
}

TEST(GdiIcons, SystemIconsAreSharedPicturesAtTheirSizes) {
  for (const wchar_t* id : {IDI_APPLICATION, IDI_ERROR, IDI_QUESTION, IDI_WARNING, IDI_INFORMATION}) {
    HICON big = LoadIconW(nullptr, id);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big, LoadImageW(nullptr, id, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED)) << "shared";
    auto small = static_cast<HICON>(LoadImageW(nullptr, id, IMAGE_ICON, 16, 16, LR_SHARED));
    // Both sizes go through the same checks: the default load must be 32 pixels wide and the
    // explicit one 16.
    for (auto [icon, size] : {std::pair{big, 32}, std::pair{small, 16}}) {
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(icon, &info));
      BITMAP bm{};
      GetObjectW(info.hbmColor, sizeof bm, &bm);
      EXPECT_EQ(bm.bmWidth, size);
      // Drawn over a colour, the corners show it and the middle does not.
      Canvas c(size, size, RGB(1, 2, 3));
      DrawIconEx(c.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
      // This is the bottom left corner. The point below lies on the centre column three quarters
      // down: (16, 24) in the big icon and (8, 12) in the small one.
      EXPECT_EQ(c.At(0, size - 1), RGB(1, 2, 3));
      EXPECT_NE(c.At(size / 2, size / 2 + size / 4), RGB(1, 2, 3));
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
    }
    // The call reports success, yet the next load must return the same handle.
    EXPECT_TRUE(DestroyIcon(big));
    EXPECT_EQ(big, LoadIconW(nullptr, id)) << "destroying a shared icon leaves it";
  }
  EXPECT_EQ(LoadIconW(nullptr, MakeIntResource(1)), nullptr);
}

TEST(GdiIcons, CheckMarkBitmapDrawsInTheTextColourOnTheBackground) {
  HBITMAP check = LoadBitmapW(nullptr, MakeIntResource(OBM_CHECK));
  ASSERT_NE(check, nullptr);
  BITMAP bm{};
  GetObjectW(check, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // The canvas has exactly the bitmap's size, so the drawing covers it all and no pixel may keep
  // the canvas's own colour.
  Canvas c(bm.bmWidth, bm.bmHeight);
  // A one-bit bitmap carries no colours of its own; it takes them from the DC's text and
  // background colours, which must therefore be set before the draw.
  SetBkColor(c.dc(), RGB(0, 0, 255));
  SetTextColor(c.dc(), RGB(255, 0, 0));
  ASSERT_TRUE(DrawStateW(c.dc(), nullptr, nullptr, reinterpret_cast<LPARAM>(check), 0, 0, 0, 0, 0, DST_BITMAP));
  int marks = 0;
  for (COLORREF v : c.Pixels()) {
    EXPECT_TRUE(v == RGB(255, 0, 0) || v == RGB(0, 0, 255));
    marks += v == RGB(255, 0, 0);
  }
  // More than 10 red pixels rule out a blank bitmap, and the blue corner rules out one filled with
  // the text colour.
  EXPECT_GT(marks, 10);
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 255));
  DeleteObject(check);
}

}  // namespace
