// The credits dialog headless: its page and a linked page loaded from local files in the same view (nothing
// goes to the desktop), and a missing page that leaves the view empty without a box. Written against the
// view's events, document URL and title, which both engines give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/rich/vrn_html.h"
#include "server/ui/tests/about_fixture.h"
#include "tests/temp_home.h"
#include "tests/ui/dialog_script.h"

namespace {

using namespace abouttest;
using q7::ui::CCreditsDialog;

// The tests run the credits dialog modally and drive it from its view's navigation events. The
// handlers go on before DoModalHwnd, because the test's own code waits there until the dialog
// ends. They store what they see in the test's locals and post the next click or key with
// PostAsync, so the input follows from the event that makes it possible. The checks read those
// locals once the dialog has returned its result.
class CreditsDialogTest : public AboutDialogTest {
 protected:
  // The screen point of the first link the page shows.
  static POINT LinkPoint(HWND view) {
    HWND page = GetWindow(view, GW_CHILD);
    if (!page) return POINT{-1, -1};
    // Pending painting is done first, since the search below reads the pixels on the window.
    UpdateWindow(page);
    RECT r{};
    GetClientRect(page, &r);
    for (int y = 0; y < r.bottom; ++y)
      for (int x = 0; x < r.right; ++x)
        if (t::Pixel(page, POINT{x, y}) == kLinkBlue) {
          // The scan goes row by row, so this is the leftmost link pixel of the topmost row that
          // has one. The offset moves off the glyph's edge into the text: a hit at 8,20 gives 9,23
          // before the change to screen coordinates.
          POINT p{x + 1, y + 3};
          ClientToScreen(page, &p);
          return p;
        }
    return POINT{-1, -1};
  }
};

TEST_F(CreditsDialogTest, ThePageLoadsFromItsFileAndALinkLoadsTheSecondPageInTheSameView) {
  q7test::WriteFile(home / "credits.htm",
                    "<html><head><title>Fixture Credits</title></head><body><p><a href=\"second.htm\">Second page</a>"
                    "</p></body></html>");
  q7test::WriteFile(home / "second.htm", "<html><head><title>Second Fixture</title></head><body>Here</body></html>");
  CCreditsDialog dialog(files.credits);
  ASSERT_NE(dialog.GetView(), nullptr);
  std::vector<std::wstring> documents, titles;
  bool clicked = false;
  std::vector<std::string> opened;
  // The previous opener is put back after the modal run, because this one refers to a local
  // vector.
  const CVrnHTML::DesktopOpener previous =
      CVrnHTML::SetDesktopOpener([&](const std::string& url) { opened.push_back(url); });
  dialog.GetView()->OnDocumentComplete.Add(new Call<CVrnHTML::CNavigateArgs>([&](CVrnHTML::CNavigateArgs* args) {
    documents.push_back(args->Url);
    plat::web::IEngine* engine = dialog.GetView()->GetEngine();
    titles.push_back(engine ? engine->GetTitle() : L"");
    // The flag is set before the click is posted, so the linked page's completion takes the other
    // branch and closes the dialog.
    if (!clicked) {
      clicked = true;
      dialog.PostAsync([&] {
        RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const POINT at = LinkPoint(dialog.GetView()->GetHwnd());
        if (at.x < 0) {
          ADD_FAILURE() << "no link on the page";
          // Without a link no second page would complete, and nothing else here would end the
          // modal run.
          dialog.EndModal(IDCANCEL);
          return;
        }
        t::Click(at);
      });
    } else {
      // Closed by a click on Close: the focus is in the page now.
      dialog.PostAsync([&] {
        RECT close{};
        GetWindowRect(dialog.GetCloseButton()->GetHwnd(), &close);
        t::Click(POINT{(close.left + close.right) / 2, (close.top + close.bottom) / 2});
      });
    }
  }));
  bool focusOnClose = false;
  q7test::DialogScript script;
  script.Set({[&](HWND) { focusOnClose = GetFocus() == dialog.GetCloseButton()->GetHwnd(); }});
  // IDOK tells the click on Close from the IDCANCEL of the branch without a link.
  EXPECT_EQ(dialog.DoModalHwnd(owner), IDOK);
  CVrnHTML::SetDesktopOpener(previous);
  EXPECT_EQ(documents, (std::vector<std::wstring>{Url("credits.htm"), Url("second.htm")}));
  EXPECT_EQ(titles, (std::vector<std::wstring>{L"Fixture Credits", L"Second Fixture"}));
  EXPECT_TRUE(opened.empty()) << "nothing went to the desktop";
  EXPECT_TRUE(focusOnClose);
  EXPECT_TRUE(script.boxes.empty());
}

TEST_F(CreditsDialogTest, AMissingPageLeavesTheViewEmptyWithoutABox) {
  // No credits.htm is written in this test, so the path leads to no file.
  CCreditsDialog dialog(files.credits);
  std::vector<std::wstring> errors, documents;
  // The start value is not empty, so an empty title at the end proves that the posted read ran.
  std::wstring title = L"?";
  dialog.GetView()->OnNavigateError.Add(new Call<CVrnHTML::CNavigateArgs>([&](CVrnHTML::CNavigateArgs* args) {
    errors.push_back(args->Url);
    dialog.PostAsync([&] {
      title = dialog.GetView()->GetEngine()->GetTitle();
      Press(VK_ESCAPE);
    });
  }));
  dialog.GetView()->OnDocumentComplete.Add(
      new Call<CVrnHTML::CNavigateArgs>([&](CVrnHTML::CNavigateArgs* args) { documents.push_back(args->Url); }));
  q7test::DialogScript script;
  script.Set({[&](HWND) {}});
  EXPECT_EQ(dialog.DoModalHwnd(owner), IDCANCEL);
  EXPECT_EQ(errors, std::vector<std::wstring>{Url("credits.htm")});
  EXPECT_TRUE(documents.empty());
  EXPECT_EQ(title, L"") << "no error page";
  EXPECT_TRUE(script.boxes.empty());
}

}  // namespace
