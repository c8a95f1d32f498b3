// The folder dialog over the folder browser and a fixture tree in a temporary home: what Browse answers
// for each way the browser ends, the events, and the typed names, on the real file system.
#include "common/ui/core/folder_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ui/core/tests/window_classes.h"
#include "platform/ui/ui_test.h"
#include "tests/temp_home.h"
#include "tests/ui/dialog_script.h"

namespace fs = std::filesystem;
using Step = q7test::DialogScript::Step;

namespace {

// Replaces the text of the browser's edit box but confirms nothing; a Command(IDOK) has to follow.
// The text is captured by value because the step runs later, inside Browse.
Step Type(const std::wstring& text) {
  return [text](HWND dialog) { SetWindowTextW(GetDlgItem(dialog, plat::comdlg::kBrowseEditId), text.c_str()); };
}
// SendMessageW returns after the dialog has handled the command, so a following step in the same
// All sees its effect.
Step Command(int id) {
  return [id](HWND dialog) { SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); };
}
// Steps in one: the browser runs them together.
Step All(std::vector<Step> steps) {
  // The list is captured by value, as it must outlive this call. The script counts the whole group
  // as one step, which is why the cases with four actions still expect one step run.
  return [steps](HWND dialog) {
    for (const auto& s : steps) s(dialog);
  };
}
Step SelectComputer() {
  // With FALSE as its first parameter the message takes an item list, not a path string. The
  // Computer has no path, so it can be selected in no other way. The list is freed after the send,
  // which is synchronous.
  return [](HWND dialog) {
    LPITEMIDLIST computer = nullptr;
    SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer);
    SendMessageW(dialog, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(computer));
    ILFree(computer);
  };
}

// Builds logs/round1/laps in a temporary home and a top window to own the dialog, and collects
// what the two events report. The steps given to m_script act on the browser while Browse is
// running.
class FolderDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { uitest::RegisterTestClass(L"FolderDialogTop"); }
  void SetUp() override {
    m_desktop = m_home / "Desktop";
    fs::create_directories(m_desktop);
    m_env = std::make_unique<q7test::ScopedEnv>("XDG_DESKTOP_DIR", m_desktop.string());
    // canonical resolves symbolic links, and the home has to exist for it. The tests compare whole
    // path strings, so a linked temporary folder would otherwise make equal folders look
    // different.
    m_root = fs::canonical(m_home.path()) / "logs";
    fs::create_directories(m_root / "round1" / "laps");
    m_top = uitest::MakeTopWindow(L"FolderDialogTop");
  }
  void TearDown() override {
    DestroyWindow(m_top);
    plat::ui::test::Pump();
  }
 public:
  // The handlers are public because the tests, which are derived classes, name them as
  // &FolderDialogTest::OnSelection; C++ refuses that form for a protected member of the base.
  void OnSelection(CVrnFolderDialog::CSelectionArgs* a) { m_selected.push_back(a->path); }
  void OnFailed(CVrnFolderDialog::CValidFailArgs* a) {
    // Keeps the rejected name and sends back the answer the running case has chosen; 0 makes the
    // browser close.
    m_typed.push_back(a->typed);
    a->result = m_failAnswer;
  }

 protected:

  // Members go in reverse order of declaration, so m_env, whose value names a folder inside
  // m_home, is gone before m_home.
  q7test::TempHome m_home;
  fs::path m_desktop, m_root;
  std::unique_ptr<q7test::ScopedEnv> m_env;
  HWND m_top = nullptr;
  q7test::DialogScript m_script;
  std::vector<std::wstring> m_selected, m_typed;
  int m_failAnswer = 1;
};

// Browse answers 1 with a path and 2 without one. The 2 covers a cancel, a validation handler that
// answers 0, and an OK on the Computer, which has no path to give.
TEST_F(FolderDialogTest, EachWayTheBrowserEndsGivesItsAnswerAndPath) {
  const std::wstring round1 = (m_root / "round1").wstring(), laps = (m_root / "round1" / "laps").wstring();
  struct Case {
    const char* what;
    std::wstring initial;
    bool failHandler;
    int failAnswer;
    std::vector<Step> steps;
    int answer;
    std::wstring path;
    std::vector<std::wstring> selected;  // what the selection event told (the first entries)
    std::size_t stepsRun;
  } cases[] = {
      {"initial folder, OK", round1, false, 1, {Command(IDOK)}, 1, round1, {round1}, 1},
      {"no initial folder: no selection, cancel", L"", false, 1, {Command(IDCANCEL)}, 2, L"", {}, 1},
      {"a typed sub-folder", round1, false, 1, {All({Type(L"laps"), Command(IDOK)})}, 1, laps, {round1}, 1},
      {"a rejected name without handlers stays open", round1, false, 1,
       {All({Type(L"nope"), Command(IDOK), Type(L"laps"), Command(IDOK)})}, 1, laps, {round1}, 1},
      {"a handler answering 0 closes it", round1, true, 0,
       {All({Type(L"nope"), Command(IDOK), Type(L"laps"), Command(IDOK)})}, 2, L"", {round1}, 1},
      {"the Computer has no path", round1, false, 1, {All({SelectComputer(), Command(IDOK)})}, 2, L"", {round1, L""}, 1},
  };
  for (auto& c : cases) {
    // Each case has a new dialog, so no path or handler carries over. The vectors belong to the
    // fixture and have to be cleared by hand.
    CVrnFolderDialog dialog(BIF_STATUSTEXT | BIF_VALIDATE);
    dialog.SetTitle(L"Choose the logs' folder");
    dialog.SetInitialFolder(c.initial);
    dialog.SelectionChanged.Add(
        new vrn::CEventHandlerImplT<FolderDialogTest, CVrnFolderDialog::CSelectionArgs>(this, &FolderDialogTest::OnSelection));
    if (c.failHandler)
      dialog.ValidationFailed.Add(
          new vrn::CEventHandlerImplT<FolderDialogTest, CVrnFolderDialog::CValidFailArgs>(this, &FolderDialogTest::OnFailed));
    // Must be set before Browse, since OnFailed reads it while the browser is open.
    m_failAnswer = c.failAnswer;
    m_selected.clear();
    m_typed.clear();
    // The script has to be in place before Browse, which does not return until the browser has
    // ended.
    m_script.Set(c.steps);
    EXPECT_EQ(dialog.Browse(m_top), c.answer) << c.what;
    EXPECT_EQ(std::wstring(dialog.GetPath()), c.path) << c.what;
    EXPECT_EQ(m_script.StepsRun(), c.stepsRun) << c.what;
    EXPECT_EQ(m_selected, c.selected) << c.what;
    // With the handler, "nope" is reported and the 0 closes the browser. The steps go on to type
    // "laps" and press OK, but the answer stays 2 and no second name is heard.
    EXPECT_EQ(m_typed, c.failHandler ? std::vector<std::wstring>{L"nope"} : std::vector<std::wstring>{}) << c.what;
    // The dialog adds the bits 0x51 to the flags it was constructed with.
    EXPECT_EQ(dialog.GetBrowseInfo().ulFlags, BIF_STATUSTEXT | BIF_VALIDATE | 0x51u) << c.what;
    EXPECT_EQ(dialog.GetBrowserWindow(), nullptr);
  }
}

// The same dialog object is used twice, so the second Browse has to clear the path and display
// name left by the first. The display name is the last part of the path, "round1", and not the
// whole of it.
TEST_F(FolderDialogTest, ACancelAfterASuccessEmptiesThePath) {
  CVrnFolderDialog dialog;
  dialog.SetInitialFolder((m_root / "round1").wstring());
  m_script.Set({Command(IDOK)});
  ASSERT_EQ(dialog.Browse(m_top), 1);
  EXPECT_EQ(std::wstring(dialog.GetPath()), (m_root / "round1").wstring());
  EXPECT_EQ(std::wstring(dialog.GetDisplayName()), L"round1");
  m_script.Set({Command(IDCANCEL)});
  EXPECT_EQ(dialog.Browse(m_top), 2);
  EXPECT_EQ(std::wstring(dialog.GetPath()), L"");
  EXPECT_EQ(std::wstring(dialog.GetDisplayName()), L"");
}

TEST_F(FolderDialogTest, MakeNewFolderCreatesAndSelectsAFolderUnderTheSelection) {
  CVrnFolderDialog dialog;
  dialog.SetInitialFolder((m_root / "round1").wstring());
  fs::create_directory(m_root / "round1" / "New Folder");  // taken: the next free name is used
  // Both commands share one step, so OK is pressed with the new folder selected and the path names
  // that folder instead of round1.
  m_script.Set({All({Command(plat::comdlg::kBrowseNewFolderId), Command(IDOK)})});
  ASSERT_EQ(dialog.Browse(m_top), 1);
  EXPECT_EQ(std::wstring(dialog.GetPath()), (m_root / "round1" / "New Folder (2)").wstring());
}

}  // namespace
