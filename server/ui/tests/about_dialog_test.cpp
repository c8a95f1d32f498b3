// The about box and its two dialogs, headless, under the dialog script: the version texts from a version
// block and preferences of the test's own, the grey-text probe, the focus on Close, the two dialogs opened
// over it, the licence agreement streamed from RTF fixtures (good, missing, unreadable, cut), the minimum
// size of both dialogs, and where their files lie.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/ui/controls/vrn_rich_edit.h"
#include "common/ui/controls/vrn_static.h"
#include "platform/base/unicode.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/rich_edit.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "server/app/main_frame.h"
#include "server/ui/about_dialog.h"
#include "server/ui/tests/about_fixture.h"
#include "tests/temp_home.h"
#include "tests/ui/dialog_script.h"

namespace {

namespace fs = std::filesystem;
using namespace abouttest;
using q7::ui::CAboutDialog;
using q7::ui::CCreditsDialog;
using q7::ui::CEULADialog;

// Each case sets the preferences, makes a new dialog and runs it modally. The script's step reads
// the controls into locals while the windows exist, and the checks follow once the dialog has
// closed.
TEST_F(AboutDialogTest, TheVersionTextsFollowTheBlockAndThePreferencesAndSpacePressesClose) {
  struct Case {
    const wchar_t* installed;
    const wchar_t* release;
    const wchar_t* version;
  };
  // Two spaces stand between the description and the version, one between version and release
  // type. An empty release type takes its space with it; an empty version leaves the two spaces at
  // the end.
  const Case cases[] = {
      {L"1.1.2", L"Beta", L"Q7 Test Build  1.1.2 Beta"},
      {L"1.1.2", L"", L"Q7 Test Build  1.1.2"},
      {L"", L"", L"Q7 Test Build  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::WideToUtf8String(c.version));
    Prefs().SetString("Voren.QM.InstallerVersion", c.installed);
    Prefs().SetString("Voren.QM.InstallerReleaseType", c.release);
    // Made after the preferences are set, so the new values are there whenever the dialog reads
    // them.
    CAboutDialog dialog(*frame, files);
    CVrnStatic *version = nullptr, *exe = nullptr, *copyright = nullptr, *label = nullptr;
    // Asserted rather than expected, because the step below uses these pointers without a check.
    ASSERT_NE(dialog.GetControl("Version", version), nullptr);
    ASSERT_NE(dialog.GetControl("VersionEXE", exe), nullptr);
    ASSERT_NE(dialog.GetControl("Copyright", copyright), nullptr);
    ASSERT_NE(dialog.GetControl("VersionLBL", label), nullptr);
    std::wstring caption, shownVersion, shownExe, shownCopyright;
    bool focusOnClose = false;
    std::vector<COLORREF> exeInk, versionInk, labelInk;
    q7test::DialogScript script;
    script.Set({[&](HWND hwnd) {
      caption = WindowText(hwnd);
      shownVersion = WindowText(version->GetHwnd());
      shownExe = WindowText(exe->GetHwnd());
      shownCopyright = WindowText(copyright->GetHwnd());
      focusOnClose = GetFocus() == dialog.GetCloseButton()->GetHwnd();
      // RDW_UPDATENOW paints the dialog and its children before the call returns, so the colours
      // read next come from a finished drawing.
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      exeInk = InkOf(exe->GetHwnd());
      versionInk = InkOf(version->GetHwnd());
      labelInk = InkOf(label->GetHwnd());
      // Space presses the button that has the focus. The focus was recorded just before, so a
      // wrong focus shows up as its own failure.
      Press(VK_SPACE);
    }});
    // IDOK tells a pressed Close from Escape, which gives IDCANCEL in the tests below.
    EXPECT_EQ(dialog.DoModalHwnd(owner), IDOK) << "Space pressed Close";
    EXPECT_EQ(script.StepsRun(), 1u);
    EXPECT_EQ(caption, L"About Q7");
    EXPECT_EQ(shownVersion, c.version);
    EXPECT_EQ(shownExe, L"9.8.7.6");
    EXPECT_EQ(shownCopyright, L"Copyright (C) Test Makers");
    EXPECT_TRUE(focusOnClose);
    // VersionEXE is drawn in the grey-text colour, the other texts in the default text colour.
    ASSERT_FALSE(exeInk.empty());
    // Smoothed glyph edges blend into the background, so on a light one the darkest pixel comes
    // closest to the text colour itself.
    EXPECT_EQ(DarkestOf(exeInk), GetSysColor(COLOR_GRAYTEXT));
    EXPECT_EQ(DarkestOf(labelInk), GetSysColor(COLOR_WINDOWTEXT));
    if (c.installed[0] != 0) {
      EXPECT_EQ(DarkestOf(versionInk), GetSysColor(COLOR_WINDOWTEXT));
    }
    EXPECT_TRUE(script.boxes.empty());
  }
}

// Each activation of a top-level other than the one activated last, handed to a function once the message
// that activated it is done (posted through the given dialog).
class ActivationSteps {
 public:
  using Step = std::function<void(HWND)>;
  // Keeps a reference to the poster, so the dialog must outlive this object; the test declares the
  // dialog first.
  ActivationSteps(CVrnLayoutDialog<CVrnCloseDialog>& poster, std::vector<Step> steps)
      : m_poster(poster), m_steps(std::move(steps)) {
    // A hook procedure gets no pointer of its own, so it finds the object through this static. One
    // object can be in use at a time.
    Current() = this;
    m_hook = SetWindowsHookExW(WH_CBT, &Cbt, nullptr, 0);
  }
  ~ActivationSteps() {
    // Unhooked before the static is cleared, so the procedure is not left installed without its
    // object.
    UnhookWindowsHookEx(m_hook);
    Current() = nullptr;
  }
  // Counts the steps handed out, which happens when they are posted, not when they finish.
  std::size_t Run() const { return m_next; }

 private:
  static ActivationSteps*& Current() {
    static ActivationSteps* current = nullptr;
    return current;
  }
  static LRESULT Cbt(int code, WPARAM wParam, LPARAM lParam) {
    ActivationSteps* s = Current();
    if (s && code == HCBT_ACTIVATE) {
      HWND hwnd = reinterpret_cast<HWND>(wParam);
      // Repeated activation of the same window uses up no step, but coming back to it does: About,
      // EULA, About takes three.
      if (hwnd != s->m_last && s->m_next < s->m_steps.size()) {
        s->m_last = hwnd;
        // Advanced before the step is posted, so the next activation gets the next step. The
        // closure holds its own copy of the step.
        Step step = s->m_steps[s->m_next++];
        // HCBT_ACTIVATE arrives before the window is active. A step run right here would press
        // keys while the previous window still had the focus.
        s->m_poster.PostAsync([step, hwnd] { step(hwnd); });
      }
    }
    // The result is passed back unchanged, because a nonzero answer to HCBT_ACTIVATE would stop
    // the activation.
    return CallNextHookEx(s ? s->m_hook : nullptr, code, wParam, lParam);
  }

  CVrnLayoutDialog<CVrnCloseDialog>& m_poster;
  std::vector<Step> m_steps;
  std::size_t m_next = 0;
  HWND m_last = nullptr;
  HHOOK m_hook = nullptr;
};

TEST_F(AboutDialogTest, EulaAndCreditsOpenOverTheAboutBoxAndClosingThemReturnsToIt) {
  q7test::WriteFile(home / "eula.rtf", "{\\rtf1 Terms}");
  // The page's title differs from the expected caption "Credits", so the test also shows that the
  // caption is not taken from the page.
  q7test::WriteFile(home / "credits.htm", "<html><head><title>Thanks</title></head><body>Libraries</body></html>");
  CAboutDialog dialog(*frame, files);
  std::vector<std::wstring> seen;  // the active dialog's caption and its owner's at each step
  auto record = [&](HWND hwnd) {
    seen.push_back(WindowText(hwnd) + L" over " + WindowText(GetWindow(hwnd, GW_OWNER)));
  };
  RECT eula{}, credits{}, close{};
  std::wstring eulaText, creditsText;
  // Five activations in order: About opens the EULA, Escape closes it, About opens the credits,
  // Escape closes them, and Escape closes About. The steps write to the locals above, which
  // therefore have to outlive this object.
  ActivationSteps steps(dialog, {[&](HWND hwnd) {
                                   record(hwnd);
                                   eula = WindowRectOf(dialog.GetEulaButton()->GetHwnd());
                                   credits = WindowRectOf(dialog.GetCreditsButton()->GetHwnd());
                                   close = WindowRectOf(dialog.GetCloseButton()->GetHwnd());
                                   eulaText = WindowText(dialog.GetEulaButton()->GetHwnd());
                                   creditsText = WindowText(dialog.GetCreditsButton()->GetHwnd());
                                   // Posted, not sent: a sent click would run the EULA's modal
                                   // loop inside this step, which could not return until that
                                   // dialog closed.
                                   PostMessageW(dialog.GetEulaButton()->GetHwnd(), BM_CLICK, 0, 0);
                                 },
                                 [&](HWND hwnd) {
                                   record(hwnd);
                                   Press(VK_ESCAPE);
                                 },
                                 [&](HWND hwnd) {
                                   record(hwnd);
                                   PostMessageW(dialog.GetCreditsButton()->GetHwnd(), BM_CLICK, 0, 0);
                                 },
                                 [&](HWND hwnd) {
                                   record(hwnd);
                                   Press(VK_ESCAPE);
                                 },
                                 [&](HWND hwnd) {
                                   record(hwnd);
                                   Press(VK_ESCAPE);
                                 }});
  EXPECT_EQ(dialog.DoModalHwnd(owner), IDCANCEL);
  EXPECT_EQ(steps.Run(), 5u);
  // The middle entries prove the ownership: each file dialog belongs to the about box, which
  // itself belongs to the test's owner window.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"About Q7 over Owner", L"End User License Agreement over About Q7",
                                             L"About Q7 over Owner", L"Credits over About Q7",
                                             L"About Q7 over Owner"}));
  // Side by side on the bar's left, "EULA..." first, across the bar from Close.
  EXPECT_EQ(eulaText, L"EULA...");
  EXPECT_EQ(creditsText, L"Credits...");
  EXPECT_EQ(eula.top, credits.top);
  EXPECT_EQ(credits.top, close.top);
  EXPECT_LE(eula.right, credits.left);
  // More than 50 pixels must lie between Credits and Close, which tells opposite ends of the bar
  // from three buttons in a row.
  EXPECT_LT(credits.right + 50, close.left);
}

// The EULA dialog run once over the owner: the edit's text, line count, scroll bar and bold run.
struct EulaShown {
  std::wstring text;
  int lines = 0;
  bool vscroll = false;
  // Starts as true while the test expects false, so a step that did not run cannot pass for a
  // wrapping edit.
  bool autoHScroll = true;
  bool readOnly = false;
  bool boldAtTerms = false;
  bool focusOnClose = false;
  std::size_t boxes = 0;
};

class EulaDialogTest : public AboutDialogTest {
 protected:
  // Runs the dialog on whatever lies at the EULA's path at that moment; each test prepares the
  // file first. Escape ends the dialog, hence IDCANCEL.
  EulaShown Run() {
    EulaShown shown;
    CEULADialog dialog(files.eula);
    q7test::DialogScript script;
    script.Set({[&](HWND) {
      HWND edit = dialog.GetEdit()->GetHwnd();
      shown.text = WindowText(edit);
      shown.lines = static_cast<int>(SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
      const LONG style = GetWindowLongW(edit, GWL_STYLE);
      shown.vscroll = (style & WS_VSCROLL) != 0;
      shown.autoHScroll = (style & ES_AUTOHSCROLL) != 0;
      shown.readOnly = (style & ES_READONLY) != 0;
      const std::size_t at = shown.text.find(L"Terms");
      if (at != std::wstring::npos) {
        // The range is half open: "Terms" at 0 gives 0 to 5, its five letters. In the fixture that
        // has the word it stands at the very start, so no line break shifts the text's index
        // against the edit's position.
        CHARRANGE range{static_cast<LONG>(at), static_cast<LONG>(at + 5)};
        SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W format{};
        format.cbSize = sizeof format;
        SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        // The mask bit is set when the whole selection agrees on boldness, so both bits together
        // mean that all five letters are bold.
        shown.boldAtTerms = (format.dwMask & CFM_BOLD) && (format.dwEffects & CFE_BOLD);
      }
      shown.focusOnClose = GetFocus() == dialog.GetCloseButton()->GetHwnd();
      Press(VK_ESCAPE);
    }});
    EXPECT_EQ(dialog.DoModalHwnd(owner), IDCANCEL);
    shown.boxes = script.boxes.size();
    return shown;
  }
};

TEST_F(EulaDialogTest, TheRtfShowsBoldAccentedAndEuroTextWrappedWithTheVerticalBar) {
  std::string long_paragraph;
  // The phrase has 15 characters, and 40 of them make 600. Unwrapped, the three paragraphs and an
  // empty line after the last \par would come to four lines at most, so more than four proves the
  // wrapping.
  for (int i = 0; i < 40; ++i) long_paragraph += "wrapping words ";
  q7test::WriteFile(home / "eula.rtf", "{\\rtf1\\ansi {\\b Terms} of use\\par Caf\\'e9 costs 5 \\u8364? a cup\\par " +
                                           long_paragraph + "\\par}");
  const EulaShown shown = Run();
  EXPECT_EQ(shown.text.substr(0, 12), L"Terms of use");
  EXPECT_NE(shown.text.find(L"Caf\u00e9 costs 5 \u20ac a cup"), std::wstring::npos) << plat::WideToUtf8String(shown.text);
  EXPECT_TRUE(shown.boldAtTerms);
  EXPECT_FALSE(shown.autoHScroll);
  EXPECT_TRUE(shown.readOnly);
  EXPECT_TRUE(shown.vscroll);
  // Three paragraphs, the last one 600 characters wide: it wraps to several lines at the edit's width.
  EXPECT_GT(shown.lines, 4);
  EXPECT_TRUE(shown.focusOnClose);
  EXPECT_EQ(shown.boxes, 0u);
}

TEST_F(EulaDialogTest, AMissingOrUnreadableFileLeavesTheEditEmptyAndACutFileShowsWhatWasRead) {
  {
    SCOPED_TRACE("missing");
    const EulaShown shown = Run();
    EXPECT_EQ(shown.text, L"");
    EXPECT_EQ(shown.boxes, 0u);
  }
  {
    SCOPED_TRACE("a folder in its place");
    // On Linux a folder can be opened for reading and fails at the first read, so this takes
    // another path than the missing file.
    fs::create_directory(home / "eula.rtf");
    const EulaShown shown = Run();
    EXPECT_EQ(shown.text, L"");
    EXPECT_EQ(shown.boxes, 0u);
    // Each case clears the path, so the next one can put its own file there.
    fs::remove(home / "eula.rtf");
  }
  // Root reads files whatever their mode, so as root the text would appear and the case would
  // prove nothing.
  if (geteuid() != 0) {
    SCOPED_TRACE("no read right");
    q7test::WriteFile(home / "eula.rtf", "{\\rtf1 Secret}");
    chmod((home / "eula.rtf").c_str(), 0);
    const EulaShown shown = Run();
    EXPECT_EQ(shown.text, L"");
    EXPECT_EQ(shown.boxes, 0u);
    // Removing the file needs rights on its folder, not on the file, so mode 0 does not get in the
    // way.
    fs::remove(home / "eula.rtf");
  }
  {
    SCOPED_TRACE("cut in the middle");
    // The closing brace is missing and the second paragraph stops inside a word. Just the first
    // paragraph is required to appear, without a message box.
    q7test::WriteFile(home / "eula.rtf", "{\\rtf1\\ansi First paragraph\\par Second para");
    const EulaShown shown = Run();
    EXPECT_NE(shown.text.find(L"First paragraph"), std::wstring::npos) << plat::WideToUtf8String(shown.text);
    EXPECT_EQ(shown.boxes, 0u);
  }
}

TEST_F(AboutDialogTest, BothFileDialogsAnswerAtLeast800By600AndADragOfTheSizeBoxStopsThere) {
  // Takes either dialog through the same steps: ask for the minimum size, drag the size box far
  // inwards, then compare the resulting window with the answer.
  auto check = [&](CVrnLayoutDialog<CVrnCloseDialog>& dialog) {
    MINMAXINFO mmi{};
    RECT after{}, client{};
    q7test::DialogScript script;
    script.Set({[&](HWND hwnd) {
      SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
      const RECT window = WindowRectOf(hwnd);
      const RECT box = WindowRectOf(GetDlgItem(hwnd, kVrnDialogSizeBoxId));
      // Dragged so that the window would be 300 x 200.
      const POINT from{box.left + 4, box.top + 4};
      // A window of 900 x 700 is dragged 600 left and 500 up, which would leave 300 x 200, far
      // below the minimum in both directions.
      const POINT to{from.x - ((window.right - window.left) - 300), from.y - ((window.bottom - window.top) - 200)};
      t::Drag(from, to);
      // Measured in a later message, after the drag's own input has been handled. hwnd is captured
      // by value because the step's parameter is gone by then; the other locals live until the
      // modal call returns.
      dialog.PostAsync([&, hwnd] {
        after = WindowRectOf(hwnd);
        GetClientRect(hwnd, &client);
        Press(VK_ESCAPE);
      });
    }});
    EXPECT_EQ(dialog.DoModalHwnd(owner), IDCANCEL);
    EXPECT_GE(mmi.ptMinTrackSize.x, 800);
    EXPECT_GE(mmi.ptMinTrackSize.y, 600);
    // Equality shows that the drag did shrink the window and stopped exactly at the minimum, where
    // a drag without effect could leave it larger.
    EXPECT_EQ(after.right - after.left, mmi.ptMinTrackSize.x);
    EXPECT_EQ(after.bottom - after.top, mmi.ptMinTrackSize.y);
    // The 800 x 600 holds for the client area too, so the window's minimum has to include its
    // borders and caption.
    EXPECT_GE(client.right, 800);
    EXPECT_GE(client.bottom, 600);
  };
  {
    SCOPED_TRACE("credits");
    CCreditsDialog credits(files.credits);
    EXPECT_TRUE(credits.IsResizable());
    check(credits);
  }
  {
    SCOPED_TRACE("licence agreement");
    CEULADialog eula(files.eula);
    EXPECT_TRUE(eula.IsResizable());
    check(eula);
  }
}

TEST(AboutFiles, TheFilesLieInTheCanonicalFolderOfTheRunningProgram) {
  // Works the folder out independently from the running process: a program at /opt/q7/server gives
  // /opt/q7, and canonical resolves symbolic links on the way. The files need not exist, as just
  // the paths are compared.
  const std::wstring folder =
      plat::Utf8ToWideString(fs::canonical(fs::read_symlink("/proc/self/exe")).parent_path().string());
  EXPECT_EQ(q7::ui::GetEulaFilePath(), folder + L"/eula.rtf");
  EXPECT_EQ(q7::ui::GetCreditsFilePath(), folder + L"/credits.htm");
}

}  // namespace
