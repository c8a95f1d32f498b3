// The list view's info tip on the manual clock: asked of the parent only under LVS_EX_INFOTIP, when the
// pointer rests on a row, with the label in a buffer of INFOTIPSIZE; the parent's text is what the tip shows.
#include <gtest/gtest.h>

#include <string>

#include "platform/comctl/listview.h"
#include "platform/comctl/tests/bars_fixture.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// Shows that a list view asks its parent for an info tip only with LVS_EX_INFOTIP set, and that
// the tip then displays the text the parent wrote. List builds a two-row report list under the
// fixture's frame, and RowPoint turns a row into a screen point for the mouse. The handler in
// m_onNotify copies the request into label, cch and row, which the test compares after letting the
// clock run. The handler must be in place before the pointer moves.
class ListViewInfoTipTest : public barstest::BarsTest {
 protected:
  static void SetUpTestSuite() {
    BarsTest::SetUpTestSuite();
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
  }
  CListViewCtrl List(DWORD exStyle) {
    CListViewCtrl lv(CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200, m_frame,
                                     nullptr, nullptr, nullptr));
    lv.SetExtendedListViewStyle(exStyle);
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 200;
    lv.InsertColumn(0, &col);
    lv.InsertItem(0, L"Engine Speed");
    lv.InsertItem(1, L"Oil Pressure");
    t::Pump();
    return lv;
  }
  POINT RowPoint(const CListViewCtrl& lv, int row) {
    RECT r{};
    lv.GetItemRect(row, &r, LVIR_LABEL);
    // Ten pixels into the label and halfway down the row, so the pointer is clear of the row's
    // edges.
    return Screen(lv.m_hWnd, POINT{r.left + 10, (r.top + r.bottom) / 2});
  }
  std::wstring label;
  int cch = 0, row = -1;
};

TEST_F(ListViewInfoTipTest, AskedOnlyUnderTheStyleWhenThePointerRests) {
  m_onNotify = [this](const NMHDR* hdr) -> LRESULT {
    if (hdr->code != LVN_GETINFOTIPW) return 0;
    auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(const_cast<NMHDR*>(hdr));
    // The buffer carries the label in and the tip out, so the label is copied before wcscpy
    // overwrites it.
    label = tip->pszText;
    cch = tip->cchTextMax;
    row = tip->iItem;
    wcscpy(tip->pszText, L"Oil pressure after the filter");
    return 0;
  };
  CListViewCtrl plain = List(0);
  t::MoveMouse(RowPoint(plain, 1));
  Wait(1000);
  EXPECT_EQ(Count(LVN_GETINFOTIPW), 0u);
  DestroyWindow(plain.m_hWnd);

  CListViewCtrl lv = List(LVS_EX_INFOTIP);
  t::MoveMouse(RowPoint(lv, 0));
  // The pointer leaves row 0 before any time passes, so one request is expected, for row 1.
  t::MoveMouse(RowPoint(lv, 1));
  Wait(1000);
  ASSERT_EQ(Count(LVN_GETINFOTIPW), 1u);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(label, L"Oil Pressure");
  EXPECT_EQ(cch, INFOTIPSIZE);
  HWND shown = nullptr;
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(w, name, 32);
        // Returning TRUE keeps the enumeration going, so the last visible tooltip window found is
        // the one kept.
        if (IsWindowVisible(w) && std::wstring(name) == TOOLTIPS_CLASSW) *reinterpret_cast<HWND*>(p) = w;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  ASSERT_NE(shown, nullptr);
  wchar_t text[64] = {};
  SendMessageW(shown, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::wstring(text), L"Oil pressure after the filter");
  DestroyWindow(lv.m_hWnd);
}

}  // namespace
