// The font dialog under a real display (a private Xvfb, the GTK backend): it shows as a dialog window over
// its owner, and xdotool clicks pick a size and OK.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "common/ui/controls/font_select.h"
#include "common/ui/controls/tests/display/display_host.h"
#include "platform/comctl/listbox.h"
#include "platform/ui/dialog.h"

namespace {

// Runs the modal ChooseFontW and works it from inside through the hook Drive, as the test body is
// held in that call until the dialog ends. Drive posts itself a message when the dialog is
// initialised, and on receiving it clicks a size and OK through the X server. It reaches the
// fixture and hands back its findings through g_test and g_seen, which must be set before the call
// and are cleared after it.
class FontDialogDisplayTest : public controlstest::DisplayHostTest {
 public:
  FontDialogDisplayTest() : DisplayHostTest(L"FontDialogDisplayTop", RECT{60, 60, 700, 560}) {}
  void Click(POINT p) { Xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1"); }
};

// What Drive saw while the dialog was up; the test checks it after the dialog's window is gone.
struct Seen {
  HWND dialog = nullptr;
  HWND owner = nullptr;
  RECT rect{};
  bool visible = false;
  std::wstring size;
};
Seen* g_seen = nullptr;
FontDialogDisplayTest* g_test = nullptr;
constexpr UINT kDrive = WM_APP + 12;

POINT Centre(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

UINT_PTR Drive(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    // Posted rather than done here, since the dialog is not yet shown during WM_INITDIALOG and a
    // click would have nothing to hit.
    PostMessageW(hwnd, kDrive, 0, 0);
    return 0;
  }
  if (message != kDrive) return 0;
  Seen& seen = *g_seen;
  seen.dialog = hwnd;
  seen.owner = GetWindow(hwnd, GW_OWNER);
  // The result is not checked here: visibility is read again into seen, so a wait that fails shows
  // up in the test's expectations.
  q7test::ServeUntil([&] { return IsWindowVisible(hwnd) != FALSE; });
  seen.visible = IsWindowVisible(hwnd) != FALSE;
  GetWindowRect(hwnd, &seen.rect);
  HWND sizes = GetDlgItem(hwnd, plat::comdlg::kFontSizeList);
  RECT row{};
  SendMessageW(sizes, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row));  // "10"
  POINT p{row.left + 6, (row.top + row.bottom) / 2};
  // LB_GETITEMRECT answers in the list's client coordinates, while the pointer is moved in screen
  // coordinates.
  ClientToScreen(sizes, &p);
  g_test->Click(p);
  HWND edit = GetDlgItem(hwnd, plat::comdlg::kFontSizeEdit);
  auto text = [&] {
    wchar_t buffer[16] = {};
    GetWindowTextW(edit, buffer, 16);
    return std::wstring(buffer);
  };
  // The size edit has to follow the clicked row before OK is pressed, or the dialog could end with
  // the old size.
  q7test::ServeUntil([&] { return text() == L"10"; });
  seen.size = text();
  g_test->Click(Centre(GetDlgItem(hwnd, IDOK)));
  q7test::ServeUntil([&] { return !IsWindowVisible(hwnd) || GetActiveWindow() != hwnd; });
  return 1;
}

TEST_F(FontDialogDisplayTest, ItShowsOverItsOwnerAndClicksPickASizeAndOK) {
  CreateHost();
  WaitShown();
  // cf.hwndOwner stays null below, so the dialog can only find its owner by itself; the test
  // expects the active window.
  SetActiveWindow(m_host->GetHwnd());
  Seen seen;
  g_seen = &seen;
  g_test = this;
  LOGFONTW lf{};
  lf.lfHeight = -16;
  lf.lfWeight = FW_BOLD;
  std::wcsncpy(lf.lfFaceName, L"Liberation Serif", LF_FACESIZE - 1);
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_FORCEFONTEXIST | CF_INITTOLOGFONTSTRUCT | CF_ENABLEHOOK;
  cf.lpfnHook = &Drive;
  const BOOL ok = ChooseFontW(&cf);
  g_seen = nullptr;
  g_test = nullptr;
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen.owner, m_host->GetHwnd()) << "the active window owns it";
  EXPECT_TRUE(seen.visible);
  // Centred over the owner.
  EXPECT_NEAR((seen.rect.left + seen.rect.right) / 2, 380, 2);
  // The host spans 60 to 700 across and 60 to 560 down, so its centre is (380, 310).
  EXPECT_NEAR((seen.rect.top + seen.rect.bottom) / 2, 310, 2);
  EXPECT_EQ(seen.size, L"10");
  EXPECT_STREQ(lf.lfFaceName, L"Liberation Serif");
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  // Ten points at 96 dots per inch are 10 * 96 / 72 = 13.3, rounded to 13, and negative as a
  // character height. iPointSize counts tenths of a point, hence 100.
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(cf.iPointSize, 100);
  EXPECT_FALSE(IsWindow(seen.dialog));
}

}  // namespace
