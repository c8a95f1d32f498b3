// The picture button in a panel and in an OK/Cancel dialog: its looks read back from the screen (the generated
// grey image, the flat and framed faces under the mouse and pressed, the default frame), the image list kept
// from growing by regenerated images, the Return key clicking it rather than OK, measuring and the messages it
// answers itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/app/language.h"
#include "common/ui/controls/bitmap_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/std_dialogs.h"
#include "common/ui/controls/tests/std_dialog_fixture.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/vrn_edit.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/gradient.h"
#include "platform/ui/dialog.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"
#include "res/UIComboTestPictures.h"
#include "res/UIControlsTestPictures.h"

namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;

constexpr UINT kKeyedSquare = 64301;  // 16 x 16: (200, 30, 30) from 4 to 11 each way on cyan
constexpr COLORREF kSquare = RGB(200, 30, 30);
constexpr int kSide = 24;             // the button's window: the 16 x 16 image lies at (4, 4)

// Counts the clicks that the event reports; the arguments are of no interest.
struct CClickCounter {
  void OnClick(CWin32Args*) { ++count; }
  int count = 0;
};

// The handler keeps the address of the counter, so the counter must still exist whenever the
// button can fire.
void Subscribe(CVrnBitmapButton& button, CClickCounter& counter) {
  button.ClickEvent.Add(new vrn::CEventHandlerImplT<CClickCounter, CWin32Args>(&counter, &CClickCounter::OnClick));
}

// A 16 x 16 picture in one colour with a cyan border of four pixels, as the program's pictures are keyed.
HBITMAP KeyedPicture(COLORREF color) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // Made to match the screen and not the memory DC: a new memory DC holds a monochrome bitmap, and
  // a bitmap compatible with it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  HGDIOBJ old = SelectObject(mem, bitmap);
  FillSolidRect(mem, RECT{0, 0, 16, 16}, kTransparentCyan);
  FillSolidRect(mem, RECT{4, 4, 12, 12}, color);
  // The picture has to be out of the DC before the DC is deleted and the picture handed out. The
  // caller deletes it.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// The grey, lighter copy's colour of a pixel: grey (3R + 6G + B) / 10, then luma +600.
COLORREF DisabledOf(COLORREF c) {
  // For kSquare (200, 30, 30) this is (600 + 180 + 30) / 10 = 81, which is then lightened. Integer
  // division and the conversion to luma and back can be off by a little, hence the tolerance in
  // Near.
  const int grey = (3 * GetRValue(c) + 6 * GetGValue(c) + GetBValue(c)) / 10;
  return ColorAdjustLuma(RGB(grey, grey, grey), 600, TRUE);
}

bool Near(COLORREF a, COLORREF b, int tolerance = 2) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

std::string Hex(COLORREF c) {
  // A COLORREF has red in its lowest byte, so the text reads blue, green, red: kSquare prints as
  // 1E1EC8.
  char text[16];
  std::snprintf(text, sizeof(text), "%06X", static_cast<unsigned>(c));
  return text;
}

POINT ScreenPoint(HWND hwnd, POINT client) {
  ClientToScreen(hwnd, &client);
  return client;
}

void AddTestPictures() {
  // A local static is initialised once, so both fixtures may call this without registering the
  // pictures twice.
  static const bool added = (AddProgramResources(q7res::UIControlsTestPictures()),
                              AddProgramResources(q7res::UIComboTestPictures()), true);
  (void)added;
}

// Gives a test a panel and, through Show, a button whose pixels can be predicted: a 24 x 24 window
// with the keyed square in its middle. The two shades of the face are computed in SetUp, so the
// expected colours follow the system colours.
class BitmapButtonTest : public controlstest::TopLevelTest {
 protected:
  static void SetUpTestSuite() {
    TopLevelTest::SetUpTestSuite();
    AddTestPictures();
  }
  void SetUp() override {
    TopLevelTest::SetUp();
    m_panel = new CVrnPanel();
    BevelShades(GetSysColor(COLOR_BTNFACE), 0, m_light, m_dark);
  }
  void TearDown() override {
    // The panel goes before the top-level window that holds it.
    m_panel->Delete();
    TopLevelTest::TearDown();
  }
  // A button with the keyed square as its only image, shown at (10, 10) of the panel.
  CVrnBitmapButton* Show(DWORD extendedStyle = BMPBTN_AUTO3D_DOUBLE) {
    auto* button = new CVrnBitmapButton(extendedStyle);
    // The list is empty at first, so the picture gets index 0, which the next line relies on.
    EXPECT_EQ(button->AddBitmap(kKeyedSquare, kTransparentCyan), 0);
    // Only the normal image is given. With -1 for the others the button has to make its own image
    // for the disabled state.
    button->SetImages(0, -1, -1, -1);
    m_panel->AddChild(button);
    EXPECT_NE(m_panel->Create(m_top), nullptr);
    MoveWindow(m_panel->GetHwnd(), 0, 0, 200, 100, TRUE);
    // Moved only after Create, when there is a window to move. 24 pixels leave (24 - 16) / 2 = 4
    // on each side of the image, so the square covers 8 to 15 of the window.
    MoveWindow(button->GetHwnd(), 10, 10, kSide, kSide, TRUE);
    t::Pump();
    return button;
  }
  COLORREF At(CVrnBitmapButton* button, int x, int y) {
    // Has a pending repaint done first; otherwise the pixel could still show the state before the
    // last change.
    UpdateWindow(button->GetHwnd());
    return t::Pixel(button->GetHwnd(), POINT{x, y});
  }
  CVrnPanel* m_panel = nullptr;
  COLORREF m_light = 0;  // the face's upper half
  COLORREF m_dark = 0;   // its lower half
};

TEST_F(BitmapButtonTest, ADisabledButtonShowsAGreyLighterCopyOverTheFaceAndTheNormalImageOnceEnabled) {
  CVrnBitmapButton* button = Show();
  EXPECT_EQ(At(button, 10, 10), kSquare);
  button->SetEnabled(false);
  t::Pump();
  const COLORREF grey = At(button, 10, 10);
  EXPECT_TRUE(Near(grey, DisabledOf(kSquare))) << Hex(grey) << " for " << Hex(DisabledOf(kSquare));
  EXPECT_EQ(GetRValue(grey), GetGValue(grey));
  // Half the red is 100 and the plain grey 81, so a copy that was not lightened would fail here.
  EXPECT_GT(GetRValue(grey), GetRValue(kSquare) / 2) << "lighter than the plain grey";
  // The keyed parts show the face beneath, in both halves.
  EXPECT_EQ(At(button, 5, 5), m_light);
  EXPECT_EQ(At(button, 5, 18), m_dark);
  button->SetEnabled(true);
  t::Pump();
  EXPECT_EQ(At(button, 10, 10), kSquare);
}

// The grey image is generated into the button's own image list. A change of the normal image must
// overwrite that entry and not append another one.
TEST_F(BitmapButtonTest, SwitchingTheNormalImageWhileDisabledRegeneratesInPlaceWithoutGrowingTheList) {
  CVrnBitmapButton* button = Show();
  constexpr COLORREF kBlue = RGB(20, 40, 220);
  HBITMAP picture = KeyedPicture(kBlue);
  // The list copies the picture, so the bitmap can be deleted straight away.
  ASSERT_EQ(ImageList_AddMasked(button->GetImageList(), picture, kTransparentCyan), 1);
  DeleteObject(picture);
  button->SetEnabled(false);
  t::Pump();
  EXPECT_TRUE(Near(At(button, 10, 10), DisabledOf(kSquare)));
  // Two pictures and the generated grey one.
  ASSERT_EQ(ImageList_GetImageCount(button->GetImageList()), 3);

  button->SetImages(1, -1, -1, -1);
  t::Pump();
  const COLORREF grey = At(button, 10, 10);
  EXPECT_TRUE(Near(grey, DisabledOf(kBlue))) << Hex(grey) << " for " << Hex(DisabledOf(kBlue));
  for (int toggle = 0; toggle < 10; ++toggle) {
    button->SetImages(toggle % 2, -1, -1, -1);
    t::Pump();
    // Reading a pixel forces the paint, so the grey image is really needed in each round and the
    // count afterwards means something.
    At(button, 10, 10);
  }
  EXPECT_EQ(ImageList_GetImageCount(button->GetImageList()), 3);
  // The last round is 9, and 9 % 2 = 1.
  EXPECT_TRUE(Near(At(button, 10, 10), DisabledOf(kBlue))) << "the last toggle showed image 1";
  button->SetEnabled(true);
  t::Pump();
  EXPECT_EQ(At(button, 10, 10), kBlue);
}

TEST_F(BitmapButtonTest, AnOverlayImageIsDrawnOverTheImageUntilItIsTakenAway) {
  CVrnBitmapButton* button = Show();
  constexpr COLORREF kBlue = RGB(20, 40, 220);
  HBITMAP picture = KeyedPicture(kBlue);
  ASSERT_EQ(ImageList_AddMasked(button->GetImageList(), picture, kTransparentCyan), 1);
  DeleteObject(picture);
  button->SetOverlayImage(1);
  EXPECT_EQ(button->Inner().GetOverlay(), 1);
  EXPECT_EQ(At(button, 10, 10), kBlue);
  button->SetOverlayImage(-5);
  // A negative index means no overlay and is kept as -1, whatever its value.
  EXPECT_EQ(button->Inner().GetOverlay(), -1);
  EXPECT_EQ(At(button, 10, 10), kSquare);
}

// Goes through idle, hot, pressed and left for a flat and a framed button, and checks the two
// corners for the edge and three points for the position of the image.
TEST_F(BitmapButtonTest, FlatAndFramedFacesFollowTheMouseAndThePress) {
  struct Look {
    COLORREF corner;      // (0, 0)
    COLORREF farCorner;   // (23, 23)
    bool imageMoved;      // the square covers 9 to 16 instead of 8 to 15
  };
  const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT), darkShadow = GetSysColor(COLOR_3DDKSHADOW),
                 shadow = GetSysColor(COLOR_BTNSHADOW);
  const Look raised{highlight, darkShadow, false};
  const Look sunken{shadow, shadow, true};
  const Look none{m_light, m_dark, false};
  struct Case {
    const char* name;
    bool flat;
    Look idle, hot, pressed;
  } cases[] = {
      {"flat", true, none, raised, sunken},
      {"framed", false, raised, raised, sunken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the window by hand between the cases, so that neither focus nor hover carries over.
    // The framework's own TearDown then cleans up after the last case.
    TearDown();
    SetUp();
    CVrnBitmapButton* button = Show();
    button->SetFlat(c.flat);
    HWND h = button->GetHwnd();
    // A focused button is framed in black and draws its edge inside the frame.
    auto expect = [&](const Look& look, const char* state, bool focused = false) {
      SCOPED_TRACE(state);
      const int in = focused ? 1 : 0;
      if (focused) {
        EXPECT_EQ(Hex(At(button, 0, 0)), Hex(RGB(0, 0, 0)));
      }
      EXPECT_EQ(Hex(At(button, in, in)), Hex(look.corner));
      EXPECT_EQ(Hex(At(button, kSide - 1 - in, kSide - 1 - in)), Hex(look.farCorner));
      // An image pushed in moves by one pixel each way: the square then leaves (8, 8) and reaches
      // (16, 16), while (15, 15) belongs to it in both positions.
      EXPECT_EQ(At(button, 8, 8) == kSquare, !look.imageMoved);
      EXPECT_EQ(At(button, 15, 15), kSquare);
      EXPECT_EQ(At(button, 16, 16) == kSquare, look.imageMoved);
    };
    // Below the panel, which is 100 pixels high, so the mouse is certainly not over the button.
    t::MoveMouse(POINT{5, 150});
    expect(c.idle, "idle");
    t::MoveMouse(ScreenPoint(h, POINT{12, 12}));
    expect(c.hot, "hot");
    input::MouseButton(input::Button::Left, true, ScreenPoint(h, POINT{12, 12}));
    t::Pump();
    ASSERT_EQ(GetFocus(), h) << "the press takes the focus";
    expect(c.pressed, "pressed", true);
    input::MouseButton(input::Button::Left, false, ScreenPoint(h, POINT{12, 12}));
    t::Pump();
    // Leaving the window: the layer's leave report clears the hot look.
    t::MoveMouse(POINT{5, 150});
    // The press gave the button the focus, and its black frame would still cover the corners.
    SetFocus(m_top);
    t::Pump();
    expect(c.idle, "left");
  }
}

TEST_F(BitmapButtonTest, TheDefaultButtonIsFramedInBlackInsideWhichTheEdgeIsDrawn) {
  CVrnBitmapButton* button = Show();
  button->SetDefault(true);
  EXPECT_TRUE(button->IsDefault());
  t::Pump();
  EXPECT_EQ(At(button, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(At(button, kSide - 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(At(button, 1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(At(button, kSide - 2, kSide - 2), GetSysColor(COLOR_3DDKSHADOW));
  // The window's owner-drawn type never reads as the default bit, whatever changes the window's style.
  button->SetDefault(false);
  button->SetEnabled(false);
  button->SetEnabled(true);
  EXPECT_FALSE(button->IsDefault());
  // Starts at -1 so that the 0 below must come from the call.
  std::int32_t value = -1;
  ASSERT_TRUE(button->GetIntProperty(57, value));
  EXPECT_EQ(value, 0);
}

TEST_F(BitmapButtonTest, AddsBitmapsAndIconsOfTheProgramAtTheImageSize) {
  constexpr UINT kArrowIcon = 64310;  // 16 x 16
  CVrnBitmapButton button;
  EXPECT_EQ(button.AddBitmap(kKeyedSquare, kTransparentCyan), 0);
  EXPECT_EQ(button.AddIcon(kArrowIcon), 1);
  // A picture that is not found gives -1 and adds nothing, which is why the count below is still
  // 2.
  EXPECT_EQ(button.AddBitmap(64399, kTransparentCyan), -1) << "no such bitmap";
  EXPECT_EQ(button.AddIcon(64399), -1) << "no such icon";
  EXPECT_EQ(ImageList_GetImageCount(button.GetImageList()), 2);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(button.GetImageList(), &cx, &cy);
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);
  EXPECT_EQ(button.GetImageSize().cx, 16);
}

TEST_F(BitmapButtonTest, TheFactoryMakesAFramedTabStopThatIsNotTheDefault) {
  CVrnCtrlFactoryImpl table;
  vrn::ui::controls::RegisterControls(table);
  IVrnWindow* made = table.Create("CVrnBitmapButton");
  auto* button = dynamic_cast<CVrnBitmapButton*>(made);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Inner().GetBitmapButtonExtendedStyle(), BMPBTN_AUTO3D_DOUBLE);
  EXPECT_TRUE(button->IsTabStop());
  EXPECT_FALSE(button->IsDefault());
  EXPECT_FALSE(button->IsFlat());
  // This button was not put into the panel, so the test deletes it itself.
  made->Delete();
}

// The size is the image plus an edge on both sides and 2 more pixels, but at least 21. With edges
// of 2 an image of 16 gives 16 + 4 + 2 = 22, while one of 8 would give 14 and is raised to 21.
TEST_F(BitmapButtonTest, MeasuresTheImageWithEdgesNeverBelowTwentyOne) {
  const int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
  struct Case {
    int cx, cy;  // 0: no image list
    SIZE measured;
  } cases[] = {
      {0, 0, {21, 21}},
      {16, 16, {std::max(21, 16 + 2 * edgeX + 2), std::max(21, 16 + 2 * edgeY + 2)}},
      {8, 8, {21, 21}},
      {32, 24, {32 + 2 * edgeX + 2, 24 + 2 * edgeY + 2}},
  };
  for (const Case& c : cases) {
    CVrnBitmapButton button;
    if (c.cx) {
      button.SetImageSize(c.cx, c.cy);
      ASSERT_NE(button.GetImageList(), nullptr);
    }
    button.ResetMeasure();
    SIZE size{};
    button.GetMeasuredSize(&size);
    EXPECT_EQ(size.cx, c.measured.cx) << c.cx;
    EXPECT_EQ(size.cy, c.measured.cy) << c.cy;
  }
}

TEST_F(BitmapButtonTest, SwallowsStyleChangesAndAsksForReturnOnly) {
  CVrnBitmapButton* button = Show();
  HWND h = button->GetHwnd();
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  EXPECT_EQ(style & BS_TYPEMASK, static_cast<LONG>(BS_OWNERDRAW));
  // The usual button procedure would replace the type bits here and the button would stop being
  // owner-drawn. The message must be answered without any change to the style.
  EXPECT_EQ(SendMessageW(h, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE), 0);
  EXPECT_EQ(GetWindowLongW(h, GWL_STYLE), style);
  // wParam carries the key in question. Claiming Return is what lets a focused button handle it
  // before the dialog presses OK; other keys get the ordinary button answer.
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, VK_RETURN, 0), 4);
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, VK_SPACE, 0), 0x2020);
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), 0x2020);

  std::vector<VrnPropertyEntry> list;
  button->GetPropertyList(list);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[list.size() - 2].id, 57);
  EXPECT_EQ(list.back().id, 48);
  // Property 18 is the control id and takes effect on the existing window, as GetDlgCtrlID shows.
  EXPECT_TRUE(button->SetIntProperty(18, 4711));
  EXPECT_EQ(GetDlgCtrlID(h), 4711);
  EXPECT_TRUE(button->SetIntProperty(48, 1));
  EXPECT_TRUE(button->IsFlat());
}

TEST_F(BitmapButtonTest, AClickWithTheMouseOrSpaceFiresOnceOnRelease) {
  CVrnBitmapButton* button = Show();
  CClickCounter counter;
  Subscribe(*button, counter);
  HWND h = button->GetHwnd();
  t::Click(ScreenPoint(h, POINT{12, 12}));
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(GetFocus(), h);
  t::KeyDown(VK_SPACE);
  EXPECT_EQ(counter.count, 1) << "not before key-up";
  // Read at (1, 1) because the focused button has its black frame at (0, 0).
  EXPECT_EQ(At(button, 1, 1), GetSysColor(COLOR_BTNSHADOW)) << "pressed while held";
  t::KeyUp(VK_SPACE);
  EXPECT_EQ(counter.count, 2);
  // A press dragged out and let go outside clicks nothing.
  t::Drag(ScreenPoint(h, POINT{12, 12}), ScreenPoint(h, POINT{60, 12}));
  // The drag ends at x = 60, well outside the 24 pixels of the button.
  EXPECT_EQ(counter.count, 2);
}

class BitmapButtonDialogTest : public stddialogtest::StdDialogTest {
 protected:
  static void SetUpTestSuite() {
    StdDialogTest::SetUpTestSuite();
    AddTestPictures();
  }
};

// Return is held and released on the button, then pressed again in the edit. The first must click
// the button once, on release, and leave the dialog open; the second must press OK, because the
// default went back when the focus left the button.
TEST_F(BitmapButtonDialogTest, ReturnOnAFocusedBitmapButtonClicksItOnKeyUpAndFocusAwayGivesOkBack) {
  stddialogtest::Scripted<CVrnOkCancelDialog> dialog;
  auto* button = new CVrnBitmapButton();
  // The id by which the dialog names its default button; DM_GETDEFID must return it while the
  // button has the focus.
  button->SetControlId(1234);
  button->AddBitmap(kKeyedSquare, kTransparentCyan);
  button->SetImages(0, -1, -1, -1);
  auto* edit = new CVrnEdit();
  edit->SetLayoutColumn(1);
  dialog.GetRootPanel().AddChild(button);
  dialog.GetRootPanel().AddChild(edit);
  CClickCounter counter;
  Subscribe(*button, counter);
  LRESULT defOnButton = 0, defAway = 0;
  int clicksHeld = -1, clicksAfter = -1, resultAfter = -1;
  COLORREF heldCorner = 0;
  dialog.Script({[&] {
                   SetFocus(button->GetHwnd());
                   defOnButton = SendMessageW(dialog.m_hWnd, DM_GETDEFID, 0, 0);
                   input::KeyEvent(VK_RETURN, true);
                   t::Pump();
                   input::KeyEvent(VK_RETURN, true);  // held: the key repeats
                   t::Pump();
                   clicksHeld = counter.count;
                   // Painted now, while the key is still down; after the release the pressed look
                   // is gone.
                   UpdateWindow(button->GetHwnd());
                   heldCorner = t::Pixel(button->GetHwnd(), POINT{1, 1});
                   input::KeyEvent(VK_RETURN, false);
                   t::Pump();
                   clicksAfter = counter.count;
                   resultAfter = dialog.GetResult();
                   SetFocus(edit->GetHwnd());
                   defAway = SendMessageW(dialog.m_hWnd, DM_GETDEFID, 0, 0);
                 },
                 [] { stddialogtest::Keys({VK_RETURN}); }});
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDOK) << "Return in the edit presses OK";
  // DM_GETDEFID packs two values: the id in the low word and DC_HASDEFID in the high word.
  EXPECT_EQ(defOnButton, MAKELONG(1234, DC_HASDEFID));
  EXPECT_EQ(clicksHeld, 0);
  EXPECT_EQ(heldCorner, GetSysColor(COLOR_BTNSHADOW)) << "pressed look while Return is held";
  EXPECT_EQ(clicksAfter, 1);
  EXPECT_EQ(resultAfter, 0) << "OK was not pressed";
  EXPECT_EQ(defAway, MAKELONG(IDOK, DC_HASDEFID));
  EXPECT_EQ(counter.count, 1) << "Return in the edit did not reach the bitmap button";
}

}  // namespace
