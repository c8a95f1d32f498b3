// The window base: its defaults, properties, colour rules, styles cached and
// applied, notifications, creation and the layout item view.
#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "common/app/language.h"
#include "common/ui/core/tests/window_classes.h"
#include "common/ui/core/vrn_window.h"
#include "platform/res/resource.h"
#include "res/ResourceTestPictures.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/ui_test.h"

namespace {

// A window base with a plain native window of its own and a log of its hooks.
class CProbeWindow : public CVrnWindow {
 public:
  using CVrnWindow::CVrnWindow;
  // Destroys whatever handle the object holds, a wrapped one included. A test that wraps a window
  // it does not own must call Detach before the probe goes out of scope.
  ~CProbeWindow() override {
    if (m_hWnd) ::DestroyWindow(m_hWnd);
  }
  // Uses the cached styles and an empty rectangle, and stores the handle itself. The class is
  // registered on each call, so RegisterTestClass has to put up with a name it already knows.
  HWND CreateWindowHandle(HWND parent) override {
    uitest::RegisterTestClass(L"VrnWindowProbe");
    m_hWnd = CreateWindowExW(GetExStyle(), L"VrnWindowProbe", nullptr, GetStyle(), 0, 0, 0, 0, parent, nullptr,
                             nullptr, nullptr);
    return m_hWnd;
  }
  void OnAttach(HWND h) override { log.push_back(h ? "attach" : "attach null"); }
  void OnCreated() override { log.push_back("created"); }
  void OnTextChanged() override {
    // The base's own reaction to the text still has to run; the log only adds to it.
    CVrnWindow::OnTextChanged();
    log.push_back("text");
  }
  std::vector<std::string> log;
};

// Probes are locals of the tests, so their native windows are gone before TearDown destroys the
// parent m_top.
class VrnWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_top = uitest::MakeTopWindow(L"VrnWindowProbeTop");
  }
  void TearDown() override {
    if (m_top) DestroyWindow(m_top);
    plat::ui::PumpMessages();
  }
  static void SetUpTestSuite() {
    // The tests' own texts join the program's string table (once per process).
    static const bool added = (AddProgramResources(q7res::ResourceTestPictures()), true);
    (void)added;
    uitest::RegisterTestClass(L"VrnWindowProbeTop");
  }
  HWND m_top = nullptr;
};

TEST_F(VrnWindowTest, ANewWindowHasTheDefaults) {
  CProbeWindow w;
  EXPECT_EQ(w.GetStyle(), 0x54000000u);
  EXPECT_EQ(w.GetExStyle(), 0u);
  // The value for "no colour". RGB leaves the top byte 0, so no colour made with it can be equal
  // to this.
  EXPECT_EQ(w.GetBackColor(), 0xFF000000u);
  EXPECT_EQ(w.GetSpanX(), 1);
  EXPECT_EQ(w.GetSpanY(), 1);
  EXPECT_EQ(w.GetIndentX(), 0);
  EXPECT_EQ(w.GetIndentY(), 0);
  SIZE measured{};
  EXPECT_EQ(w.GetMeasuredSize(&measured), &measured);
  EXPECT_EQ(measured.cx, 10);
  EXPECT_EQ(measured.cy, 10);
  std::int32_t v = 0;
  ASSERT_TRUE(w.GetIntProperty(30, v));
  EXPECT_EQ(v, 10);
  ASSERT_TRUE(w.GetIntProperty(31, v));
  EXPECT_EQ(v, 10);
  // Bits 1, 2 and 3 (2 + 4 + 8). Bit 1 is the one that takes the parent's background colour.
  EXPECT_EQ(w.GetFlags(), 0xEu);
  EXPECT_TRUE(w.IsVisible());
  EXPECT_TRUE(w.IsEnabled());
  EXPECT_EQ(w.FontResource().GetStockId(), DEFAULT_GUI_FONT);
  EXPECT_EQ(w.GetHwnd(), nullptr);
  // The class has more than one interface base, and their addresses within the object can differ,
  // so each result is compared with the pointer converted to that same interface.
  EXPECT_EQ(w.GetLayoutableItem(), static_cast<IVrnLayoutableItem*>(&w));
  EXPECT_EQ(w.GetWindow(), static_cast<IVrnWindow*>(&w));
  std::string type;
  w.GetTypeName(type);
  // The name is that of the most derived class, taken at run time although the method belongs to
  // the base.
  EXPECT_EQ(type, "(anonymous namespace)::CProbeWindow");
}

TEST_F(VrnWindowTest, ThePropertyListHasTheTwentyTwoEntriesInOrder) {
  CProbeWindow w;
  std::vector<VrnPropertyEntry> list;
  w.GetPropertyList(list);
  const std::vector<VrnPropertyEntry> expected = {
      {59, 's'},  {109, 'i'}, {110, 'i'}, {2, 'e'},   {3, 'e'},   {88, 'i'},  {89, 'i'},  {86, 'i'},
      {87, 'i'},  {35, 'b'},  {36, 's'},  {37, 'i'},  {53, 'i'},  {54, 'i'},  {30, 'i'},  {31, 'i'},
      {106, 'b'}, {34, 'b'},  {104, 'b'}, {25, 'b'},  {95, 'b'},  {27, 's'}};
  // Compares order as well as content: moving an entry in the list fails here even if every id is
  // still present.
  EXPECT_EQ(list, expected);
  VrnPropertyEntry entry{};
  ASSERT_TRUE(w.GetPropertyType(104, entry));
  EXPECT_EQ(entry, (VrnPropertyEntry{104, 'b'}));
  EXPECT_FALSE(w.GetPropertyType(52, entry));  // answered, but not listed
  std::int32_t v = 0;
  EXPECT_FALSE(w.GetIntProperty(999, v));
  // Being listed as 's' is not in itself the reason for the refusal: property 59 is one too, yet
  // takes an integer as a string table id.
  EXPECT_FALSE(w.SetIntProperty(27, 1));  // a string property
  std::string s;
  EXPECT_FALSE(w.GetStringProperty(109, s));
}

TEST_F(VrnWindowTest, IntegerPropertiesReachTheirFieldsAndBooleansTheStyles) {
  struct Case {
    int id;
    std::int32_t set;
    std::int32_t read;
  } cases[] = {{109, 4, 4}, {110, 5, 5}, {2, 3, 3},   {3, 2, 2},   {88, 1, 1},  {89, 2, 2},  {86, 3, 3},
               {87, 2, 2},  {53, 3, 3},  {54, 1, 1},  {30, 70, 70}, {31, 21, 21}, {37, -16, -16},
               {35, 7, 1},  {106, 0, 0}, {34, 0, 0},  {104, 5, 1}, {25, 1, 1},  {95, 1, 1}};
  for (const Case& c : cases) {
    // A new window for each case, so one property's effect on the styles cannot change what
    // another reads. Booleans come back as 1 for any non-zero value set (35 with 7, 104 with 5),
    // while integers keep their sign (37 with -16).
    CProbeWindow w;
    ASSERT_TRUE(w.SetIntProperty(c.id, c.set)) << c.id;
    // A value no case expects, so a getter that returns true without writing is caught.
    std::int32_t v = -99;
    ASSERT_TRUE(w.GetIntProperty(c.id, v)) << c.id;
    EXPECT_EQ(v, c.read) << c.id;
  }
  CProbeWindow w;
  w.SetIntProperty(106, 0);
  w.SetIntProperty(34, 0);
  w.SetIntProperty(104, 1);
  w.SetIntProperty(25, 1);
  w.SetIntProperty(95, 1);
  // Property 34 works the other way round on the style: 0 adds WS_DISABLED. Together this gives
  // 0x44000000 + 0x08000000 + 0x00010000 = 0x4C010000.
  EXPECT_EQ(w.GetStyle(), (0x54000000u & ~WS_VISIBLE) | WS_DISABLED | WS_TABSTOP);
  EXPECT_EQ(w.GetExStyle(), WS_EX_TRANSPARENT | WS_EX_CLIENTEDGE);
  w.SetIntProperty(35, 1);
  EXPECT_EQ(w.FontResource().GetLogFont().lfWeight, 700);
  w.SetIntProperty(35, 0);
  // Turning bold off puts the normal weight back, not just any lighter one.
  EXPECT_EQ(w.FontResource().GetLogFont().lfWeight, 400);
  w.SetIndentX(3);
  EXPECT_EQ(w.GetIndentX(), 24);  // steps of the default 8 pixels
}

// Indent times unit is taken in 64 bits and saturates at the int range (sanitizer builds stop at an overflow).
TEST_F(VrnWindowTest, IndentsAtTheIntRangeSaturate) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  struct Case {
    int indent, unit, pixels;
  };
  // The sign of the true product picks the limit: kMin x kMin is positive and gives kMax, kMax x
  // -8 gives kMin. The last case, 268435455 x 8, is the largest multiple of 8 that fits, 7 below
  // kMax, and must come out exact.
  const Case cases[] = {{kMax, 8, kMax},     {kMin, 8, kMin},  {kMax, kMax, kMax}, {kMin, kMax, kMin},
                        {kMin, kMin, kMax},  {kMax, -8, kMin}, {-3, 8, -24},       {268435455, 8, 2147483640}};
  for (const Case& c : cases) {
    CProbeWindow w;
    w.SetIndentX(c.indent);
    // Set after the indent, so the pixels have to follow a unit that changes later.
    w.SetIndentUnitX(c.unit);
    w.SetIndentY(c.indent);
    w.SetIndentUnitY(c.unit);
    EXPECT_EQ(w.GetIndentX(), c.pixels) << c.indent << " x " << c.unit;
    EXPECT_EQ(w.GetIndentY(), c.pixels) << c.indent << " x " << c.unit;
  }
}

TEST_F(VrnWindowTest, TextPropertiesAndTheStringTableId) {
  CProbeWindow w;
  // UTF-8 bytes. The literal is split before the last letter because e is a hex digit, and the
  // escape \x9F would otherwise swallow it.
  ASSERT_TRUE(w.SetStringProperty(59, "Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_EQ(w.GetText(), L"Gr\u00FC\u00DFe");
  std::int32_t id = 0;
  ASSERT_TRUE(w.GetIntProperty(59, id));
  EXPECT_EQ(id, -1);  // literal text
  // An integer selects the text by its string table id. The entry comes from the resources added
  // in SetUpTestSuite, without which the lookup below would not find it.
  ASSERT_TRUE(w.SetIntProperty(59, 64101));
  ASSERT_TRUE(w.GetIntProperty(59, id));
  EXPECT_EQ(id, 64101);
  EXPECT_EQ(w.GetText(), L"Stopped");
  w.SetText(L"Literal");
  ASSERT_TRUE(w.GetIntProperty(59, id));
  // Setting a text directly drops the id, even though the previous text came from the table.
  EXPECT_EQ(id, -1);
  std::string s;
  ASSERT_TRUE(w.GetStringProperty(59, s));
  EXPECT_EQ(s, "Literal");
  ASSERT_TRUE(w.SetStringProperty(27, "ButtonOk"));
  ASSERT_TRUE(w.GetStringProperty(27, s));
  EXPECT_EQ(s, "ButtonOk");
  ASSERT_TRUE(w.SetStringProperty(36, "Arial"));
  ASSERT_TRUE(w.GetStringProperty(36, s));
  EXPECT_EQ(s, "Arial");
}

TEST_F(VrnWindowTest, SettingTheSameTextTwiceNotifiesOnce) {
  CProbeWindow w;
  w.SetText(L"Speed");
  w.SetText(L"Speed");
  EXPECT_EQ(w.log, std::vector<std::string>{"text"});
  EXPECT_TRUE(w.GetFlags() & CVrnWindow::kFlagMeasureStale);
  // Measures and so clears the flag. Without this step the last check would pass on the flag left
  // by the first text.
  w.ResetMeasure();
  EXPECT_FALSE(w.GetFlags() & CVrnWindow::kFlagMeasureStale);
  w.SetText(L"Rpm");
  EXPECT_TRUE(w.GetFlags() & CVrnWindow::kFlagMeasureStale);  // a change makes the next layout measure again
}

TEST_F(VrnWindowTest, BackgroundColourRules) {
  // The child is declared last and so destroyed first; its pointer to the parent never outlives
  // the parent.
  CProbeWindow parent, child;
  child.SetParent(&parent);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(parent.GetEffectiveBackColor(), face);  // no colour, no parent
  parent.SetBackColor(RGB(1, 2, 3));
  // Setting a colour of its own switches off both the parent's colour and the themed background,
  // with no further call.
  EXPECT_FALSE(parent.IsUseParentBackColor());
  EXPECT_FALSE(parent.IsThemedBackground());
  EXPECT_EQ(child.GetEffectiveBackColor(), RGB(1, 2, 3));  // takes the parent's
  child.SetUseParentBackColor(false);
  EXPECT_EQ(child.GetEffectiveBackColor(), face);  // bit 1 cleared: the button face, the parent's colour aside
  child.SetBackColor(RGB(9, 9, 9));
  EXPECT_EQ(child.GetEffectiveBackColor(), RGB(9, 9, 9));
  // Back to "none": the parent's colour and the themed background are used again; transparency stays off.
  parent.SetTransparent(true);
  parent.SetBackColor(0xFF000000);
  EXPECT_TRUE(parent.IsUseParentBackColor());
  EXPECT_TRUE(parent.IsThemedBackground());
  // Transparency was switched on just before, so it is SetBackColor that turned it off. Going back
  // to "none" restores the other two settings but not this one.
  EXPECT_FALSE(parent.IsTransparent());
  EXPECT_EQ(parent.GetEffectiveBackColor(), face);
}

TEST_F(VrnWindowTest, TheBackgroundBrushIsTheOwnColourAsTheDcBrush) {
  CProbeWindow w;
  HDC dc = CreateCompatibleDC(nullptr);
  // A made-up non-null handle, never used as a brush. It shows that the call sets the result to
  // null even when it returns false.
  HBRUSH brush = reinterpret_cast<HBRUSH>(1);
  EXPECT_FALSE(w.GetBackgroundBrush(dc, brush));  // no colour of its own (and no theme here)
  EXPECT_EQ(brush, nullptr);
  w.SetBackColor(RGB(20, 40, 60));
  ASSERT_TRUE(w.GetBackgroundBrush(dc, brush));
  // A shared stock object whose colour lives in the DC, so there is no brush to delete and the
  // colour holds only for this DC.
  EXPECT_EQ(brush, GetStockObject(DC_BRUSH));
  EXPECT_EQ(GetDCBrushColor(dc), RGB(20, 40, 60));
  EXPECT_EQ(GetBkColor(dc), RGB(20, 40, 60));
  w.SetUseParentBackColor(true);
  // The colour set above no longer yields a brush once the parent's is asked for.
  EXPECT_FALSE(w.GetBackgroundBrush(dc, brush));
  DeleteDC(dc);
}

TEST_F(VrnWindowTest, CreationAppliesTheCachedStateAndCreateOnAnExistingWindowOnlyAttaches) {
  CProbeWindow w;
  w.SetText(L"Hello");
  w.log.clear();
  // Must exist before Create, because WM_SETFONT is sent during the creation.
  plat::ui::test::MessageSpy spy;
  ASSERT_NE(w.Create(m_top), nullptr);
  EXPECT_EQ(w.log, (std::vector<std::string>{"attach", "created"}));
  EXPECT_EQ(w.CWindow::GetWindowText(), L"Hello");
  auto fonts = spy.Of(w, {WM_SETFONT});
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].wParam, reinterpret_cast<WPARAM>(w.FontResource().GetFont()));
  EXPECT_EQ(fonts[0].lParam, FALSE);
  // Visibility is masked out on both sides, so this compares the other style bits only.
  EXPECT_EQ(w.CWindow::GetStyle() & ~WS_VISIBLE, 0x54000000u & ~WS_VISIBLE);
  EXPECT_FALSE(w.GetFlags() & CVrnWindow::kFlagCreating);

  HWND native = w.GetHwnd();
  w.log.clear();
  EXPECT_EQ(w.Create(m_top), native);  // no second window
  // No "created" this time: that hook belongs to making a native window, while "attach" runs on
  // each Create.
  EXPECT_EQ(w.log, std::vector<std::string>{"attach"});

  // Wrapping an existing window: attach, never created.
  HWND other = CreateWindowExW(0, L"VrnWindowProbeTop", nullptr, WS_CHILD, 0, 0, 5, 5, m_top, nullptr, nullptr, nullptr);
  // The probe now holds this handle, and its destructor destroys the window.
  CProbeWindow wrapper(other);
  EXPECT_EQ(wrapper.Create(m_top), other);
  EXPECT_EQ(wrapper.log, std::vector<std::string>{"attach"});

  // Destroyed: the object can create again.
  EXPECT_TRUE(w.Destroy());
  EXPECT_EQ(w.GetHwnd(), nullptr);
  EXPECT_FALSE(IsWindow(native));
  // With no native window left there is nothing to destroy, which is reported as false, not
  // treated as an error.
  EXPECT_FALSE(w.Destroy());
}

TEST_F(VrnWindowTest, SettersReachAnExistingNativeWindow) {
  CProbeWindow w;
  ASSERT_NE(w.Create(m_top), nullptr);
  w.SetTabStop(true);
  w.SetClientEdge(true);
  // The qualified call reads the native window; the unqualified GetStyle would give the cached
  // value and prove nothing about it.
  EXPECT_TRUE(w.CWindow::GetStyle() & WS_TABSTOP);
  EXPECT_TRUE(w.CWindow::GetExStyle() & WS_EX_CLIENTEDGE);
  w.SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_EQ(w.SetFocus(), nullptr);  // disabled
  w.SetEnabled(true);
  EXPECT_EQ(w.SetFocus(), w.GetHwnd());
  EXPECT_TRUE(w.HasFocus());
  w.SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(w));
  w.SetText(L"Now");
  EXPECT_EQ(w.CWindow::GetWindowText(), L"Now");
  w.SetStyle(WS_CHILD | WS_BORDER);
  // SetStyle replaces the whole style: the WS_TABSTOP set earlier is gone, as the exact comparison
  // shows.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)), static_cast<DWORD>(WS_CHILD | WS_BORDER));
}

TEST_F(VrnWindowTest, SetItemRectWithFlagBitZeroLeavesTheNativeWindowWhereItIs) {
  CProbeWindow w;
  ASSERT_NE(w.Create(m_top), nullptr);
  // 45 - 5 = 40 wide and 26 - 6 = 20 high. The window has no border, so its client area is just as
  // large.
  w.SetItemRect(RECT{5, 6, 45, 26}, 0);
  RECT r{};
  ASSERT_TRUE(w.GetClientRect(&r));
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 20);
  w.SetItemRect(RECT{0, 0, 90, 90}, kItemRectNoMove);
  ASSERT_TRUE(w.GetClientRect(&r));
  // Still 40, not 90: with this flag the new rectangle does not reach the native window.
  EXPECT_EQ(r.right, 40);
  CProbeWindow unmade;
  EXPECT_FALSE(unmade.GetClientRect(&r));
}

TEST_F(VrnWindowTest, ReparentingTurnsPopupsIntoChildrenAndBack) {
  CProbeWindow frame(m_top);
  CProbeWindow w;
  w.SetStyle(WS_POPUP);
  // Created without a parent, as a popup, so both style bits have to change when it is given one.
  ASSERT_NE(w.Create(nullptr), nullptr);
  // Windows' own SetParent leaves WS_CHILD and WS_POPUP as they are, so the swap checked below has
  // to come from the window base.
  w.SetParent(&frame);
  EXPECT_EQ(GetAncestor(w, GA_PARENT), m_top);
  EXPECT_TRUE(w.CWindow::GetStyle() & WS_CHILD);
  EXPECT_FALSE(w.CWindow::GetStyle() & WS_POPUP);
  w.SetParent(nullptr);
  EXPECT_EQ(GetAncestor(w, GA_PARENT), nullptr);
  EXPECT_TRUE(w.CWindow::GetStyle() & WS_POPUP);
  EXPECT_FALSE(w.CWindow::GetStyle() & WS_CHILD);
  // The frame only wraps the fixture's window. Letting go of the handle keeps the probe's
  // destructor from destroying m_top, which TearDown still has to do.
  frame.Detach();
}

}  // namespace
