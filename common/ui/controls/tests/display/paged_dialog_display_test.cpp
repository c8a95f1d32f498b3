// A paged dialog under a real display (a private Xvfb, the GTK backend): xdotool's Ctrl+Tab reaches the
// dialog's modal loop and shows the next page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/app/app_context.h"
#include "common/ui/controls/paged_dialog.h"
#include "common/ui/controls/tests/display/display_host.h"
#include "platform/comctl/commctrl.h"

namespace {

class Page : public CVrnPagedDialogPage {
 public:
  explicit Page(const wchar_t* title) { SetText(title); }
};

class XdotoolPagedDialog;
XdotoolPagedDialog* g_dialog = nullptr;

class XdotoolPagedDialog : public CVrnPagedDialog {
 public:
  explicit XdotoolPagedDialog(std::string display) : m_display(std::move(display)), m_one(L"One"), m_two(L"Two") {
    SetText(L"PagedDisplayDialog");
    AddPage(&m_one);
    AddPage(&m_two);
  }
  ~XdotoolPagedDialog() override {
    if (m_keys.joinable()) m_keys.join();
    RemovePage(&m_two);
    RemovePage(&m_one);
  }
  void OnShow() override {
    if (m_keys.joinable()) return;
    // The keys come from a program of the display; the loop runs on meanwhile, so they pass its first look.
    m_keys = std::thread([this] {
      const std::string command = "DISPLAY=" + m_display +
                                  " timeout 20 xdotool search --sync --onlyvisible --name PagedDisplayDialog "
                                  "windowfocus --sync key ctrl+Tab 2>&1";
      if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) m_output += buffer;
        pclose(p);
      }
    });
    g_dialog = this;
    SetTimer(m_hWnd, 5, 20, &Tick);
  }
  static void Tick(HWND, UINT, UINT_PTR, DWORD) {
    XdotoolPagedDialog* d = g_dialog;
    if (!d) return;
    if (d->GetActivePageIndex() == 1) {
      d->secondShown = ::IsWindowVisible(d->m_two.GetHwnd()) && !::IsWindowVisible(d->m_one.GetHwnd());
      d->EndModal(IDOK);
    } else if (++d->m_ticks > 1500) {  // 30 s: the keys never came
      d->EndModal(99);
    }
  }
  bool secondShown = false;
  // What xdotool printed, once it ended.
  std::string JoinedOutput() {
    if (m_keys.joinable()) m_keys.join();
    return m_output;
  }

 private:
  std::string m_display;
  Page m_one, m_two;
  std::thread m_keys;
  std::string m_output;
  int m_ticks = 0;
};

class PagedDialogDisplayTest : public controlstest::DisplayHostTest {
 protected:
  PagedDialogDisplayTest() : DisplayHostTest(L"PagedDisplayHost", RECT{0, 0, 10, 10}) {}
};

TEST_F(PagedDialogDisplayTest, XdotoolsCtrlTabShowsTheNextPage) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
  int result = 0;
  bool secondShown = false;
  std::string output;
  {
    XdotoolPagedDialog dialog(m_xvfb.Display());
    result = dialog.DoModalHwnd(nullptr);
    secondShown = dialog.secondShown;
    output = dialog.JoinedOutput();
    g_dialog = nullptr;
  }
  EXPECT_EQ(result, IDOK) << "Ctrl+Tab never switched the page; xdotool: " << output;
  EXPECT_TRUE(secondShown);
}

}  // namespace
