// The image combo box: its records beside the list's rows (the refused row keeps none), the face and the
// rows drawn at their pixel positions, the face text event, the disabled and shadowed looks, and the drawing
// objects and image lists it gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>
#include <string>
#include <vector>

#include "common/app/language.h"
#include "common/ui/controls/combo_box_ex.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "res/UIComboTestPictures.h"

namespace {

namespace t = plat::ui::test;
constexpr int kArrowIcon = 64310;  // a black downward triangle on rows 6 to 9 of 16 x 16
constexpr COLORREF kNone = static_cast<COLORREF>(-1);
constexpr COLORREF kBlue = RGB(0, 0, 220);

void AddPictures() {
  static const bool added = (AddProgramResources(q7res::UIComboTestPictures()), true);
  (void)added;
}

// A 16 x 16 picture of one colour, opaque (no cyan).
HBITMAP Solid(COLORREF colour) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 16, 16};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

// The leftmost x in [from, to) on row y whose colour is not the background, -1 for none.
int FirstInk(HWND hwnd, int y, int from, int to, COLORREF background) {
  for (int x = from; x < to; ++x)
    if (t::Pixel(hwnd, POINT{x, y}) != background) return x;
  return -1;
}

struct FaceText {
  std::wstring text;
  void Fill(std::wstring* out) { *out = text; }
};

// Answers CB_ADDSTRING with CB_ERRSPACE, as a list that ran out of room does.
WNDPROC g_comboProc = nullptr;
LRESULT Refusing(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CB_ADDSTRING) return CB_ERRSPACE;
  return CallWindowProcW(g_comboProc, hwnd, message, wParam, lParam);
}

class ComboExTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    AddPictures();
    m_combo = new CVrnComboBoxEx(kArrowIcon);
    m_combo->SetPreferredWidth(200);
    m_panel.AddChild(m_combo);
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    m_panel.SetWindowRect(RECT{0, 0, 300, 300});
    HBITMAP blue = Solid(kBlue);
    m_image = m_combo->AddBitmap(blue);
    DeleteObject(blue);
    ASSERT_EQ(m_image, 1);  // after the arrow
    t::Pump();
  }
  void TearDown() override {
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  HWND H() const { return m_combo->GetHwnd(); }
  RECT Client() const {
    RECT r{};
    GetClientRect(H(), &r);
    return r;
  }
  void Repaint() {
    InvalidateRect(H(), nullptr, TRUE);
    UpdateWindow(H());
  }
  int ArrowTop() const {
    const RECT c = Client();
    const int faceBottom = c.bottom - (m_combo->GetBottomShadow() ? 3 : 0);
    return (faceBottom - 16) / 2;
  }

  CVrnPanel m_panel;
  CVrnComboBoxEx* m_combo = nullptr;  // the panel's
  int m_image = -1;
};

TEST_F(ComboExTest, RecordsFollowTheRowsAndARefusedRowKeepsNone) {
  CVrnComboBoxEx loose(kArrowIcon);
  EXPECT_EQ(loose.AddItem(L"no window", 1, 0, -1, kNone, kNone), -1);
  std::uint64_t data = 0;
  EXPECT_FALSE(loose.GetSelectedData(data));
  EXPECT_EQ(m_combo->AddItem(L"first", 10, 0, -1, kNone, kNone), 0);
  EXPECT_EQ(m_combo->AddItem(L"second", 20, 1, m_image, kNone, kNone), 1);
  // A list that refuses the row: the index says so and no record is kept for it.
  g_comboProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(H(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Refusing)));
  EXPECT_EQ(m_combo->AddItem(L"refused", 99, 0, -1, kNone, kNone), CB_ERRSPACE);
  SetWindowLongPtrW(H(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_comboProc));
  EXPECT_EQ(m_combo->AddItem(L"third", 30, 0, -1, kNone, kNone), 2);
  std::wstring text;
  for (const auto& [row, want, wantData] : std::vector<std::tuple<int, std::wstring, std::uint64_t>>{
           {0, L"first", 10}, {1, L"second", 20}, {2, L"third", 30}}) {
    SendMessageW(H(), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    EXPECT_TRUE(m_combo->GetSelectedText(text));
    EXPECT_EQ(text, want);
    EXPECT_TRUE(m_combo->GetSelectedData(data));
    EXPECT_EQ(data, wantData);
  }
  m_combo->ResetContent();
  EXPECT_EQ(SendMessageW(H(), CB_GETCOUNT, 0, 0), 0);
  EXPECT_FALSE(m_combo->GetSelectedData(data));
  EXPECT_FALSE(m_combo->GetSelectedText(text));
}

TEST_F(ComboExTest, FaceAndRowsAtTheirPixels) {
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  m_combo->AddItem(L"All adapters", 1, 0, -1, kNone, kNone);
  m_combo->AddItem(L"eth0", 2, 1, m_image, kNone, kNone);
  m_combo->AddItem(L"wlan0", 3, 2, m_image, kNone, kNone);
  m_combo->AddItem(L"plain", 4, 2, -1, kNone, kNone);
  Repaint();
  const RECT c = Client();
  const int arrowX = c.right - 20;
  // Nothing chosen: only the arrow (7 pixels on its row 6, from its column 5).
  EXPECT_EQ(FirstInk(H(), ArrowTop() + 6, 0, c.right, window), arrowX + 5);
  for (int y = 0; y < c.bottom; ++y)
    if (y < ArrowTop() + 6 || y > ArrowTop() + 9) {
      EXPECT_EQ(FirstInk(H(), y, 0, c.right, window), -1) << y;
    }
  // Chosen: the image 2 pixels into the face's item rectangle (3 in), whatever the row's indent.
  SendMessageW(H(), CB_SETCURSEL, 2, 0);
  Repaint();
  const int middle = c.bottom / 2;
  EXPECT_EQ(FirstInk(H(), middle, 0, c.right, window), 5);
  EXPECT_EQ(t::Pixel(H(), POINT{5, middle}), kBlue);
  EXPECT_EQ(t::Pixel(H(), POINT{20, middle}), kBlue);
  EXPECT_EQ(FirstInk(H(), middle, 21, c.right, window) >= 25, true);  // the text after image and gap

  // The list: 16 pixels per indent level; the text 20 right of the indent with an image, 4 without.
  t::Click([&] {
    POINT p{c.right - 8, c.bottom / 2};
    ClientToScreen(H(), &p);
    return p;
  }());
  ASSERT_TRUE(m_combo->IsDroppedDown());
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  SendMessageW(H(), CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info));
  t::MoveMouse(POINT{0, 0});
  t::Pump();
  const int h = static_cast<int>(SendMessageW(H(), CB_GETITEMHEIGHT, 0, 0));
  const struct {
    int row;
    int image;  // where the image starts, -1 for none
    int text;   // where the text may start (its first ink lies a little after)
  } rows[] = {{0, -1, 4}, {1, 16, 36}, {3, -1, 36}};
  for (const auto& r : rows) {
    const int y = r.row * h + h / 2;
    if (r.image >= 0) {
      EXPECT_EQ(FirstInk(info.hwndList, y, 0, 150, window), r.image) << r.row;
      EXPECT_EQ(t::Pixel(info.hwndList, POINT{r.image + 15, y}), kBlue);
    }
    int ink = 150;  // the leftmost ink of the row's text
    for (int yy = r.row * h; yy < (r.row + 1) * h; ++yy) {
      const int x = FirstInk(info.hwndList, yy, r.text, 150, window);
      if (x >= 0) ink = std::min(ink, x);
    }
    EXPECT_GE(ink, r.text) << r.row;
    EXPECT_LE(ink, r.text + 3) << r.row;
    if (r.image < 0) {
      EXPECT_EQ(FirstInk(info.hwndList, y, 0, r.text, window), -1) << r.row;
    }
  }
  // The current row (the chosen one) carries the blended selection mark, not the plain window colour.
  const COLORREF marked = t::Pixel(info.hwndList, POINT{140, 2 * h + 1});
  EXPECT_NE(marked, window);
  EXPECT_EQ(t::Pixel(info.hwndList, POINT{140, 0 * h + 1}), window);
}

TEST_F(ComboExTest, FaceTextCentredWithTheFocusRectangle) {
  FaceText face{L"3 adapters"};
  m_combo->FaceTextEvent.Add(new vrn::CEventHandlerImplT<FaceText, std::wstring>(&face, &FaceText::Fill));
  m_combo->AddItem(L"eth0", 2, 1, m_image, kNone, kNone);
  SendMessageW(H(), CB_SETCURSEL, 0, 0);
  Repaint();
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  const RECT c = Client();
  // The handler's text, no image: ink balanced round the middle of the item rectangle (3 to right - 20).
  int left = c.right, right = -1;
  for (int y = 3; y < c.bottom - 3; ++y)
    for (int x = 3; x < c.right - 20; ++x)
      if (t::Pixel(H(), POINT{x, y}) != window) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(right, 0);
  EXPECT_NE(t::Pixel(H(), POINT{5, c.bottom / 2}), kBlue);
  const int centre = (3 + c.right - 20) / 2;
  EXPECT_LE(std::abs((left + right) / 2 - centre), 2) << left << ".." << right;
  // Focused: the dotted rectangle round the item rectangle.
  EXPECT_EQ(t::Pixel(H(), POINT{3, 3}), window);
  m_combo->SetFocus();
  Repaint();
  int dots = 0;
  for (int x = 3; x < c.right - 20; ++x) dots += t::Pixel(H(), POINT{x, 3}) != window;
  EXPECT_GT(dots, 20);
}

TEST_F(ComboExTest, DisabledBlendsWithGreyAndTheShadowShortensTheFace) {
  m_combo->AddItem(L"eth0", 2, 0, m_image, kNone, kNone);
  SendMessageW(H(), CB_SETCURSEL, 0, 0);
  Repaint();
  const RECT c = Client();
  const POINT arrow{c.right - 20 + 8, ArrowTop() + 6};
  const POINT image{10, c.bottom / 2};
  EXPECT_EQ(t::Pixel(H(), arrow), RGB(0, 0, 0));
  EXPECT_EQ(t::Pixel(H(), image), kBlue);
  m_combo->SetEnabled(false);
  Repaint();
  const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
  auto near = [](COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= 2 && std::abs(GetGValue(a) - GetGValue(b)) <= 2 &&
           std::abs(GetBValue(a) - GetBValue(b)) <= 2;
  };
  auto half = [&](COLORREF a) {
    return RGB((GetRValue(a) + GetRValue(grey)) / 2, (GetGValue(a) + GetGValue(grey)) / 2,
               (GetBValue(a) + GetBValue(grey)) / 2);
  };
  EXPECT_TRUE(near(t::Pixel(H(), arrow), half(RGB(0, 0, 0)))) << std::hex << t::Pixel(H(), arrow);
  EXPECT_TRUE(near(t::Pixel(H(), image), half(kBlue))) << std::hex << t::Pixel(H(), image);

  m_combo->SetEnabled(true);
  m_combo->SetBottomShadow(true);
  UpdateWindow(H());
  EXPECT_EQ(t::Pixel(H(), POINT{50, c.bottom - 3}), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(t::Pixel(H(), POINT{50, c.bottom - 2}), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(t::Pixel(H(), POINT{50, c.bottom - 1}), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(t::Pixel(H(), POINT{50, c.bottom - 4}), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(t::Pixel(H(), POINT{c.right - 20 + 8, ArrowTop() + 6}), RGB(0, 0, 0));  // the arrow moved up
  COLORREF back = 0, shadow = 0, below = 0;
  m_combo->SetColors(RGB(250, 250, 200), RGB(90, 0, 0), RGB(0, 90, 0));
  m_combo->GetColors(back, shadow, below);
  EXPECT_EQ(below, RGB(0, 90, 0));
  UpdateWindow(H());
  EXPECT_EQ(t::Pixel(H(), POINT{50, 1}), RGB(250, 250, 200));
  EXPECT_EQ(t::Pixel(H(), POINT{50, c.bottom - 3}), RGB(90, 0, 0));
  EXPECT_EQ(t::Pixel(H(), POINT{50, c.bottom - 1}), RGB(0, 90, 0));
}

using plat::gdi::Kind;
std::array<std::size_t, 7> Counts() {
  std::array<std::size_t, 7> counts{};
  const Kind kinds[] = {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Region, Kind::Icon};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = plat::gdi::LiveCount(kinds[i]);
  return counts;
}

TEST_F(ComboExTest, RowsAndCombosGiveTheirObjectsBack) {
  for (int i = 0; i < 2; ++i) m_combo->AddItem(L"warm", 0, 0, m_image, kNone, kNone);  // caches filled
  Repaint();
  const auto before = Counts();
  const std::size_t lists = plat::gdi::ImageListLiveCount();
  for (int round = 0; round < 100; ++round) {
    for (int i = 0; i < 1000; ++i) m_combo->AddItem(L"row " + std::to_wstring(i), static_cast<std::uint64_t>(i), i % 3, i % 2 ? m_image : -1, kNone, kNone);
    if (round % 25 == 0) Repaint();
    m_combo->ResetContent();
  }
  for (int i = 0; i < 100; ++i) {
    auto* other = new CVrnComboBoxEx(kArrowIcon);
    m_panel.AddChild(other);
    other->Create(m_panel.GetHwnd());
    other->AddBitmapResource(64399);  // none such: nothing added, nothing kept
    other->AddItem(L"eth0", 1, 1, 0, kNone, kNone);
    UpdateWindow(other->GetHwnd());
    m_panel.RemoveChild(other);
    other->Delete();
  }
  t::Pump();
  EXPECT_EQ(Counts(), before);
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
}

}  // namespace

namespace {

TEST_F(ComboExTest, EveryAdderAnswersItsIndexAndTheListIsOwned) {
  HIMAGELIST images = m_combo->GetImageList();
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(images), 2);  // the arrow and the blue square
  HBITMAP red = Solid(RGB(200, 0, 0));
  const struct {
    const char* what;
    int index;
  } adds[] = {
      {"icon resource", m_combo->AddIconResource(kArrowIcon)},
      {"bitmap at -1", m_combo->SetBitmap(-1, red)},
      {"replaced", m_combo->SetBitmap(1, red)},
      {"missing bitmap", m_combo->AddBitmapResource(64399)},
  };
  const int expected[] = {2, 3, 1, -1};
  for (std::size_t i = 0; i < std::size(adds); ++i) EXPECT_EQ(adds[i].index, expected[i]) << adds[i].what;
  EXPECT_EQ(ImageList_GetImageCount(images), 4);
  HICON arrow = ImageList_GetIcon(images, 0, ILD_NORMAL);
  EXPECT_TRUE(m_combo->AddOverlayIcon(arrow, 1));
  EXPECT_TRUE(m_combo->AddOverlayBitmap(red, 2));
  EXPECT_FALSE(m_combo->AddOverlayBitmapResource(64399, 3));
  DestroyIcon(arrow);
  DeleteObject(red);
  // The replaced picture is what the face shows for a row of image 1.
  m_combo->AddItem(L"eth0", 1, 0, 1, kNone, kNone);
  SendMessageW(H(), CB_SETCURSEL, 0, 0);
  Repaint();
  EXPECT_EQ(t::Pixel(H(), POINT{10, Client().bottom / 2}), RGB(200, 0, 0));
  // A list handed over replaces and destroys the one it had.
  const std::size_t lists = plat::gdi::ImageListLiveCount();
  m_combo->SetImageList(ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4));
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
  EXPECT_NE(m_combo->GetImageList(), images);
}

}  // namespace
