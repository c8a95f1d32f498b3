// The framework's list box over the common controls' one: its defaults, the operations, the events that
// the panel's reflected notifications fire, the Enter key, and its own background colour on screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/list_box.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/ctrl_factory.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// Keeps the events in the order they fired, so a test can compare the whole sequence; sender holds
// only the last one.
struct Recorder {
  std::vector<std::string> fired;
  IVrnWindow* sender = nullptr;
  void Sel(CWin32Args* a) {
    fired.push_back("sel");
    sender = a->sender;
  }
  void Dbl(CWin32Args* a) {
    fired.push_back("dbl");
    sender = a->sender;
  }
};

class ListBoxTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    m_list = new CVrnListBox();
    m_panel.AddChild(m_list);
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    m_panel.SetWindowRect(RECT{0, 0, 200, 150});
    t::Pump();
    m_list->SelChangeEvent.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&m_seen, &Recorder::Sel));
    m_list->DblClickEvent.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&m_seen, &Recorder::Dbl));
  }
  void TearDown() override {
    // The panel is a member of the fixture, not a heap object, so its window is taken down here
    // while the recorder its handlers point to still exists.
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  // A screen point in the middle of a row.
  POINT Row(int row, int x = 40) {
    // The height comes from the control, so the points hold for any font: with rows 16 px high,
    // row 2 gives y = 16 * 2 + 8 = 40. This assumes rows of equal height and a list that is not
    // scrolled.
    const int h = static_cast<int>(SendMessageW(m_list->m_hWnd, LB_GETITEMHEIGHT, 0, 0));
    POINT p{x, h * row + h / 2};
    ClientToScreen(m_list->m_hWnd, &p);
    return p;
  }
  CVrnPanel m_panel;
  CVrnListBox* m_list = nullptr;  // the panel's
  Recorder m_seen;
};

TEST_F(ListBoxTest, DefaultsAndClass) {
  HWND h = m_list->m_hWnd;
  ASSERT_NE(h, nullptr);
  wchar_t cls[32] = {};
  GetClassNameW(h, cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnListBox");
  EXPECT_EQ(m_list->GetStyle() & 0x200101u, 0x200101u);  // WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY
  // A snapshot taken while the list is empty. The window's own style loses WS_VSCROLL while there
  // is nothing to scroll, whereas GetStyle keeps reporting the bit that was asked for, so the two
  // are checked separately.
  const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  EXPECT_EQ(style & 0x101u, 0x101u);
  EXPECT_EQ(style & WS_VSCROLL, 0u);  // an empty list needs no bar
  // The panel is 150 px high, so 50 rows overflow it unless a row is 3 px or less.
  for (int i = 0; i < 50; ++i) m_list->AddString(L"row");
  EXPECT_NE(GetWindowLongW(h, GWL_STYLE) & WS_VSCROLL, 0);
  EXPECT_EQ(m_list->GetStyle() & WS_VSCROLL, static_cast<DWORD>(WS_VSCROLL));
  EXPECT_NE(style & WS_TABSTOP, 0u);
  EXPECT_NE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  std::int32_t w = 0, hgt = 0;
  EXPECT_TRUE(m_list->GetIntProperty(30, w));
  EXPECT_TRUE(m_list->GetIntProperty(31, hgt));
  EXPECT_EQ(w, 150);
  EXPECT_EQ(hgt, 100);
  // wParam names the key being asked about. Return is claimed only after SetWantReturn(true), and
  // Tab is not claimed even then, so it can still move the focus.
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, VK_RETURN, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
  m_list->SetWantReturn(true);
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, VK_RETURN, 0), DLGC_WANTALLKEYS);
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, VK_TAB, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);

  CVrnCtrlFactoryImpl table;
  vrn::ui::controls::RegisterControls(table);
  IVrnWindow* made = table.Create("CVrnListBox");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CVrnListBox*>(made), nullptr);
  made->Delete();
}

TEST_F(ListBoxTest, RemoveStringTakesTheWholeTextWithoutCase) {
  // Both orders matter: a search by prefix would hit "alphabet" first in the second one. In the
  // first, "Alpha" was row 0, so the 1 returned is the number of rows left, not an index.
  const std::vector<std::vector<std::wstring>> orders{{L"Alpha", L"alphabet"}, {L"alphabet", L"Alpha"}};
  for (const auto& order : orders) {
    m_list->ResetContent();
    for (const auto& s : order) m_list->AddString(s);
    EXPECT_EQ(m_list->RemoveString(L"ALPHA"), 1);
    ASSERT_EQ(m_list->GetCount(), 1);
    EXPECT_EQ(m_list->GetText(0), L"alphabet");
    EXPECT_EQ(m_list->RemoveString(L"alpha"), LB_ERR);
    EXPECT_EQ(m_list->GetCount(), 1);
  }
  m_list->AddString(L"");
  // An index out of range reads the same as an empty row, so only GetCount can tell them apart.
  for (int bad : {-1, 1, 2, 1 << 30}) EXPECT_EQ(m_list->GetText(bad), L"") << bad;  // 1 is the empty row
  EXPECT_EQ(m_list->DeleteString(7), LB_ERR);
}

TEST_F(ListBoxTest, EventsComeFromTheUserOnly) {
  for (const wchar_t* s : {L"one", L"two", L"three"}) m_list->AddString(s);
  EXPECT_EQ(m_list->SetCurSel(1), 1);
  EXPECT_EQ(m_list->GetCurSel(), 1);
  EXPECT_TRUE(m_seen.fired.empty());
  t::Click(Row(2));
  EXPECT_EQ(m_list->GetCurSel(), 2);
  EXPECT_EQ(m_seen.fired, std::vector<std::string>{"sel"});
  EXPECT_EQ(m_seen.sender, static_cast<IVrnWindow*>(m_list));
  m_seen.fired.clear();
  // The selection moves from row 2 to row 0, so the first press fires "sel" before the second
  // fires "dbl".
  t::DoubleClick(Row(0, 20));
  EXPECT_EQ(m_seen.fired, (std::vector<std::string>{"sel", "dbl"}));
}

TEST_F(ListBoxTest, AnOwnColourIsTheRowsBackground) {
  m_list->AddString(L"row");
  m_list->SetBackColor(RGB(200, 40, 160));
  // RDW_UPDATENOW paints before the call returns, so the pixels read below show the new colour.
  RedrawWindow(m_list->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RECT c{};
  ::GetClientRect(m_list->m_hWnd, &c);
  EXPECT_EQ(t::Pixel(m_list->m_hWnd, POINT{c.right - 3, 2}), RGB(200, 40, 160));  // right of the text
  EXPECT_EQ(t::Pixel(m_list->m_hWnd, POINT{c.right / 2, c.bottom - 2}), RGB(200, 40, 160));  // below the rows
}

}  // namespace
