// The custom-drawn window: measuring through its handlers, erasing without a
// painter, painting straight or through a back buffer, printing, sizing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/core/tests/window_classes.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/core/vrn_custom.h"
#include "platform/ui/ui_test.h"
#include "tests/ui/golden.h"

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A custom window its test paints: the left half red, the right half blue.
class CPainted : public CVrnCustomBaseT<CPainted> {
 public:
  DECLARE_WND_CLASS_EX(L"TestPaintedCustom", CS_HREDRAW | CS_VREDRAW, COLOR_WINDOW)
  BEGIN_MSG_MAP(CPainted)
    CHAIN_MSG_MAP(CVrnCustomBaseT<CPainted>)
  END_MSG_MAP()
  explicit CPainted(bool doubleBuffered) { m_doubleBuffered = doubleBuffered; }
  void Paint(CPaintEventArgs* a) {
    ++paints;
    painted.push_back(a->dc);
    kinds.push_back(GetObjectType(a->dc));
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    RECT left{0, 0, client.right / 2, client.bottom}, right{client.right / 2, 0, client.right, client.bottom};
    HBRUSH red = CreateSolidBrush(kRed), blue = CreateSolidBrush(kBlue);
    FillRect(a->dc, &left, red);
    FillRect(a->dc, &right, blue);
    DeleteObject(red);
    DeleteObject(blue);
  }
  void Subscribe() { OnPaint.Add(new vrn::CEventHandlerImplT<CPainted, CPaintEventArgs>(this, &CPainted::Paint)); }
  int paints = 0;
  std::vector<HDC> painted;
  std::vector<DWORD> kinds;
};

class VrnCustomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { uitest::RegisterTestClass(L"VrnCustomTop"); }
  void SetUp() override {
    m_top = uitest::MakeTopWindow(L"VrnCustomTop");
    plat::ui::test::Pump();
  }
  void TearDown() override {
    DestroyWindow(m_top);
    plat::ui::PumpMessages();
  }
  // Creates the control at 10,10 with 40 x 20 pixels and lets the paint cycle run.
  void Place(CVrnWindow& w) {
    ASSERT_NE(w.Create(m_top), nullptr);
    w.SetWindowRect(RECT{10, 10, 50, 30});
    plat::ui::test::Pump();
  }
  HWND m_top = nullptr;
};

TEST_F(VrnCustomTest, AMeasureHandlerThatSetsNothingMeasuresZero) {
  struct COwner {
    void Measure(CMeasureEventArgs*) {}
  } owner;
  CVrnCustom w;
  w.SetPreferredWidth(70);
  w.ResetMeasure();
  SIZE s{};
  w.GetMeasuredSize(&s);
  EXPECT_EQ(s.cx, 70);  // no handler: the preferred size
  w.OnMeasure.Add(new vrn::CEventHandlerImplT<COwner, CMeasureEventArgs>(&owner, &COwner::Measure));
  w.ResetMeasure();
  w.GetMeasuredSize(&s);
  EXPECT_EQ(s.cx, 0);
  EXPECT_EQ(s.cy, 0);
  EXPECT_FALSE(w.GetFlags() & CVrnWindow::kFlagMeasureStale);
}

TEST_F(VrnCustomTest, WithoutAPainterTheWindowIsErasedWithTheWindowColour) {
  CVrnCustom w;
  Place(w);
  wchar_t name[32];
  GetClassNameW(w.GetHwnd(), name, 32);
  EXPECT_EQ(std::wstring(name), L"VrnCustom");
  EXPECT_EQ(plat::ui::test::Pixel(w.GetHwnd(), {5, 5}), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(SendMessageW(w.GetHwnd(), WM_PRINTCLIENT, 0, 0), 0);  // nothing to print with
}

TEST_F(VrnCustomTest, PaintersPaintStraightOrThroughABackBufferAndTheBackgroundIsLeftToThem) {
  for (bool buffered : {false, true}) {
    CPainted w(buffered);
    w.Subscribe();
    Place(w);
    ASSERT_GE(w.paints, 1) << buffered;
    EXPECT_EQ(plat::ui::test::Pixel(w.GetHwnd(), {2, 5}), kRed) << buffered;
    EXPECT_EQ(plat::ui::test::Pixel(w.GetHwnd(), {37, 15}), kBlue) << buffered;
    EXPECT_EQ(SendMessageW(w.GetHwnd(), WM_ERASEBKGND, 0, 0), 1);
    EXPECT_EQ(w.kinds.back() == OBJ_MEMDC, buffered);  // the buffer's memory DC, else the window's
    w.DestroyWindow();
  }
}

TEST_F(VrnCustomTest, DoubleBufferedPaintingMatchesItsGolden) {
  CPainted w(true);
  w.Subscribe();
  Place(w);
  // The control's rectangle of its top-level: red left half, blue right half, nothing else.
  EXPECT_TRUE(q7test::WindowMatchesGolden(w.GetHwnd(), Q7_TEST_SOURCE_DIR "/common/ui/core/tests/golden",
                                          "custom_double_buffered.png", {0, 0}));
}

TEST_F(VrnCustomTest, PrintingPaintsIntoTheGivenDc) {
  CPainted w(true);
  w.Subscribe();
  Place(w);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 20);
  HGDIOBJ old = SelectObject(mem, bitmap);
  w.painted.clear();
  EXPECT_EQ(SendMessageW(w.GetHwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), 0), 0);
  EXPECT_EQ(w.painted, std::vector<HDC>{mem});  // no back buffer in between
  EXPECT_EQ(GetPixel(mem, 2, 2), kRed);
  EXPECT_EQ(GetPixel(mem, 30, 2), kBlue);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

TEST_F(VrnCustomTest, TheSizeEventFollowsTheDefaultProcedure) {
  struct COwner {
    void Sized(CWin32Args* a) {
      RECT r{};
      static_cast<CVrnCustom*>(static_cast<CVrnWindow*>(a->sender))->CWindow::GetClientRect(&r);
      widths.push_back(r.right);
    }
    std::vector<int> widths;
  } owner;
  CVrnCustom w;
  w.OnSize.Add(new vrn::CEventHandlerImplT<COwner, CWin32Args>(&owner, &COwner::Sized));
  Place(w);
  w.SetWindowRect(RECT{0, 0, 33, 10});
  ASSERT_FALSE(owner.widths.empty());
  EXPECT_EQ(owner.widths.back(), 33);
}

}  // namespace

// Descriptions name the custom control "CVrnCustom": the framework's registration binds that name to the real
// class, a built one gets its native window like any other, and names the stand-ins hold are left to them.
TEST_F(VrnCustomTest, TheFrameworkRegistersTheCustomControlUnderItsDescriptionName) {
  CVrnCtrlFactoryImpl table;
  vrn::ui::core::RegisterControls(table);
  std::vector<std::string> names;
  table.GetClassNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"CVrnCustom"});

  // The factory is the process's: an earlier test of this binary may have given the name to a stand-in.
  auto creatable = [](const char* name) {
    IVrnWindow* w = GetCtrlFactory().Create(name);
    if (w) w->Delete();
    return w != nullptr;
  };
  const bool staticBefore = creatable("CVrnStatic");
  vrn::ui::core::RegisterControls(GetCtrlFactory());
  IVrnWindow* made = GetCtrlFactory().Create("CVrnCustom");
  ASSERT_NE(made, nullptr);
  auto* custom = dynamic_cast<CVrnCustom*>(made);
  ASSERT_NE(custom, nullptr);
  Place(*custom);
  EXPECT_TRUE(IsWindow(custom->GetHwnd()));
  EXPECT_EQ(creatable("CVrnStatic"), staticBefore);  // the core does not hold it
  made->Delete();
}
