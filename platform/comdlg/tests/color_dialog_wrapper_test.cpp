// CColorDialog over the real dialog: its hook hands WM_INITDIALOG and "commdlg_ColorOK" to the object (a veto
// keeps the dialog open), DoModal answers IDOK or IDCANCEL, and every dialog shares the process's custom
// colours, white at the start.
#include <gtest/gtest.h>

#include <vector>

#include "platform/comdlg/color_dialog_wrapper.h"
#include "platform/ui/tests/wm_fixture.h"
#include "platform/ui/ui_test.h"

namespace {

void QueueKey(UINT vk) {
  plat::ui::input::KeyEvent(vk, true);
  plat::ui::input::KeyEvent(vk, false);
}

// Presses Enter twice: the first OK it vetoes, the second it accepts; or Escape once.
class CScriptedDialog final : public CColorDialog {
 public:
  CScriptedDialog(COLORREF initial, bool cancel) : CColorDialog(initial, CC_RGBINIT | CC_FULLOPEN), m_cancel(cancel) {}
  std::vector<int> seen;  // 0 for WM_INITDIALOG, 1 for each OK asked

 protected:
  UINT_PTR OnInitDialog(HWND) override {
    seen.push_back(0);
    QueueKey(m_cancel ? VK_ESCAPE : VK_RETURN);
    return 0;
  }
  UINT_PTR OnColorOK(HWND) override {
    seen.push_back(1);
    if (seen.size() > 2) return 0;
    QueueKey(VK_RETURN);
    return 1;
  }

 private:
  bool m_cancel;
};

class ColorDialogWrapperTest : public wmtest::WmTest {};

TEST_F(ColorDialogWrapperTest, TheObjectSeesInitAndOkAndDoModalAnswers) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(CColorDialog::CustomColors()[i], RGB(255, 255, 255)) << i;
  HWND owner = Top(RECT{50, 50, 450, 350});
  CScriptedDialog accepted(RGB(12, 34, 56), false);
  EXPECT_EQ(accepted.m_cc.Flags, CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK);
  EXPECT_EQ(accepted.m_cc.lpCustColors, CColorDialog::CustomColors());
  EXPECT_EQ(accepted.DoModal(owner), IDOK);
  EXPECT_EQ(accepted.seen, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(accepted.GetColor(), RGB(12, 34, 56));

  CScriptedDialog cancelled(RGB(1, 1, 1), true);
  EXPECT_EQ(cancelled.DoModal(owner), IDCANCEL);
  EXPECT_EQ(cancelled.seen, (std::vector<int>{0}));
  EXPECT_EQ(cancelled.GetColor(), RGB(1, 1, 1));
}

}  // namespace
