// The open and save dialogs over a fixture folder in a temporary home: the type's matches, the default
// extension, the overwrite question, a too-small buffer, Escape, and the process's folder left alone.
#include "platform/comdlg/file_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/comctl/button.h"
#include "platform/comctl/combobox.h"
#include "platform/comctl/listbox.h"
#include "platform/comdlg/browse_folder.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "tests/temp_home.h"
#include "tests/ui/dialog_script.h"

namespace fs = std::filesystem;
using Step = q7test::DialogScript::Step;

namespace {

constexpr wchar_t kFilter[] = L"Configurations (*.q7cfg)\0*.q7cfg\0All files\0*.*\0";

Step Type(const std::wstring& text) {
  return [text](HWND dialog) { SetWindowTextW(GetDlgItem(dialog, plat::comdlg::kFileNameId), text.c_str()); };
}
Step Command(int id) {
  return [id](HWND dialog) { SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); };
}
Step All(std::vector<Step> steps) {
  return [steps](HWND dialog) {
    for (const auto& s : steps) s(dialog);
  };
}

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env = std::make_unique<q7test::ScopedEnv>("XDG_DESKTOP_DIR", (m_home / "Desktop").string());
    m_dir = fs::canonical(m_home.path()) / "setups";
    fs::create_directories(m_dir / "sub");
    for (const char* f : {"a.q7cfg", "b.Q7CFG", "a.txt", "car10.q7cfg", "car2.q7cfg"}) q7test::WriteFile(m_dir / f, "x");
    m_buffer.assign(PATH_MAX, L'\0');
    m_info = OPENFILENAMEW{};
    m_info.lStructSize = sizeof(OPENFILENAMEW);
    m_info.lpstrFilter = kFilter;
    m_info.nFilterIndex = 1;
    m_info.lpstrFile = m_buffer.data();
    m_info.nMaxFile = static_cast<DWORD>(m_buffer.size());
    m_info.lpstrInitialDir = m_folder.c_str();
    m_info.lpstrDefExt = L"q7cfg";
    m_info.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
  }
  std::vector<std::wstring> ListRows(HWND dialog) {
    HWND list = GetDlgItem(dialog, plat::comdlg::kFileListId);
    std::vector<std::wstring> rows;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t text[PATH_MAX] = {};
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      rows.push_back(text);
    }
    return rows;
  }

  q7test::TempHome m_home;
  std::unique_ptr<q7test::ScopedEnv> m_env;
  fs::path m_dir;
  std::wstring m_folder = L"";
  std::vector<wchar_t> m_buffer;
  OPENFILENAMEW m_info{};
  q7test::DialogScript m_script;
};

TEST_F(FileDialogTest, TheTypeListsItsMatchesWithoutCaseInTheLogicalOrder) {
  m_folder = m_dir.wstring();
  m_info.lpstrInitialDir = m_folder.c_str();
  std::vector<std::wstring> shown, all;
  m_script.Set({[&](HWND dialog) {
    shown = ListRows(dialog);
    HWND type = GetDlgItem(dialog, plat::comdlg::kFileTypeId);
    SendMessageW(type, CB_SETCURSEL, 1, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(plat::comdlg::kFileTypeId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(type));
    all = ListRows(dialog);
    Type(L"a.q7cfg")(dialog);
    Command(IDOK)(dialog);
  }});
  const fs::path before = fs::current_path();
  ASSERT_TRUE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"a.q7cfg", L"b.Q7CFG", L"car2.q7cfg", L"car10.q7cfg"}));
  EXPECT_EQ(all, (std::vector<std::wstring>{L"a.q7cfg", L"a.txt", L"b.Q7CFG", L"car2.q7cfg", L"car10.q7cfg"}));
  EXPECT_EQ(std::wstring(m_buffer.data()), (m_dir / "a.q7cfg").wstring());
  EXPECT_EQ(m_info.nFilterIndex, 2u);
  EXPECT_EQ(std::wstring(m_buffer.data() + m_info.nFileOffset), L"a.q7cfg");
  EXPECT_EQ(std::wstring(m_buffer.data() + m_info.nFileExtension), L"q7cfg");
  EXPECT_EQ(fs::current_path(), before);
}

// Each row of the list shows the file's picture before its name, the selection over the name only.
TEST_F(FileDialogTest, EachFileRowShowsTheFilesPicture) {
  m_folder = m_dir.wstring();
  m_info.lpstrInitialDir = m_folder.c_str();
  COLORREF edge = CLR_INVALID, gap = CLR_INVALID, beside = CLR_INVALID;
  m_script.Set({[&](HWND dialog) {
    HWND list = GetDlgItem(dialog, plat::comdlg::kFileListId);
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    UpdateWindow(list);
    const int h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    const int top = (h - 16) / 2;
    edge = plat::ui::test::Pixel(list, POINT{2 + 3, top + 8});   // the sheet's left edge
    gap = plat::ui::test::Pixel(list, POINT{2 + 1, top + 8});    // beside the sheet: the row's white
    beside = plat::ui::test::Pixel(list, POINT{2 + 16 + 6, 1});  // the selected name's back
    Command(IDCANCEL)(dialog);
  }});
  EXPECT_FALSE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(edge, RGB(0x40, 0x40, 0x40));
  EXPECT_EQ(gap, GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(beside, GetSysColor(COLOR_HIGHLIGHT));
}

// Names that are no UTF-8: the list shows them as text (U+FFFD for the odd bytes), and the row chosen answers
// its own bytes (the lossless path form), so that the file chosen is the file opened; so in a folder whose
// name is no UTF-8.
TEST_F(FileDialogTest, ARowWhoseNameIsNoUtf8OpensItsOwnFile) {
  for (const char* f : {"\xff\xfe.q7cfg", "caf\xe9.q7cfg", "\xfe\xff.q7cfg"}) q7test::WriteFile(m_dir / f, f);
  fs::create_directories(m_dir / "\xff-folder");
  q7test::WriteFile(m_dir / "\xff-folder" / "in\xe9.q7cfg", "inside");
  auto pick = [this](const std::wstring& shown) {
    return [this, shown](HWND dialog) {
      HWND list = GetDlgItem(dialog, plat::comdlg::kFileListId);
      const auto row = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(shown.c_str()));
      if (row < 0) {
        std::wstring rows;
        for (const std::wstring& r : ListRows(dialog)) rows += L"[" + r + L"]";
        ADD_FAILURE() << "no row shows the name; the rows: " << plat::WideToUtf8String(rows);
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(plat::comdlg::kFileListId, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    };
  };
  auto opened = [&] { return q7test::ReadFile(plat::WideToNativePath(m_buffer.data())); };
  m_folder = plat::NativePathToWide(m_dir.string());
  m_info.lpstrInitialDir = m_folder.c_str();
  m_info.Flags |= OFN_FILEMUSTEXIST;
  struct Case {
    std::wstring shown;
    std::string content;
  } cases[] = {{L"caf\uFFFD.q7cfg", "caf\xe9.q7cfg"}, {L"\uFFFD\uFFFD.q7cfg", ""}, {L"a.q7cfg", "x"}};
  std::vector<std::wstring> shown;
  for (const Case& c : cases) {
    m_script.Set({All({[&](HWND dialog) { shown = ListRows(dialog); }, pick(c.shown), Command(IDOK)})});
    ASSERT_TRUE(GetOpenFileNameW(&m_info)) << "the row shown as the name was chosen";
    const std::string content = opened();
    if (!c.content.empty()) EXPECT_EQ(content, c.content);
    else EXPECT_TRUE(content == "\xff\xfe.q7cfg" || content == "\xfe\xff.q7cfg") << content;
    EXPECT_TRUE(m_script.boxes.empty()) << "no \"File not found\"";
  }
  for (const std::wstring& row : shown)
    EXPECT_EQ(std::count_if(row.begin(), row.end(), [](wchar_t ch) { return ch >= 0xDC80 && ch <= 0xDCFF; }), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), L"\uFFFD\uFFFD.q7cfg"), 2);
  // Both rows that read alike open their own file.
  std::set<std::string> both;
  for (int row = 0; row < 2; ++row) {
    m_script.Set({[row](HWND dialog) {
                    HWND list = GetDlgItem(dialog, plat::comdlg::kFileListId);
                    const auto first = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                    reinterpret_cast<LPARAM>(L"\uFFFD\uFFFD.q7cfg"));
                    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(first + row), 0);
                    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(plat::comdlg::kFileListId, LBN_DBLCLK),
                                 reinterpret_cast<LPARAM>(list));
                  }});
    ASSERT_TRUE(GetOpenFileNameW(&m_info));
    both.insert(opened());
  }
  EXPECT_EQ(both, (std::set<std::string>{"\xff\xfe.q7cfg", "\xfe\xff.q7cfg"}));
  // In a folder whose name is no UTF-8 (no file given, so the dialog starts there).
  m_buffer[0] = L'\0';
  m_folder = plat::NativePathToWide((m_dir / "\xff-folder").string());
  m_info.lpstrInitialDir = m_folder.c_str();
  m_script.Set({All({[&](HWND dialog) { shown = ListRows(dialog); }, pick(L"in\uFFFD.q7cfg"), Command(IDOK)})});
  ASSERT_TRUE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(shown, std::vector<std::wstring>{L"in\uFFFD.q7cfg"});
  EXPECT_EQ(opened(), "inside");
  // A name typed as it is shown names no file: the box says so and nothing is chosen.
  m_buffer[0] = L'\0';
  m_script.Set({All({Type(L"in\uFFFD.q7cfg"), Command(IDOK)}), Command(IDCANCEL)});
  EXPECT_FALSE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(m_script.boxes.size(), 1u);
}

// Links are listed as what they lead to: a link to a file is a file; a link to a folder and a broken link
// are not files.
TEST_F(FileDialogTest, LinksAreListedAsWhatTheyLeadTo) {
  fs::create_symlink(m_dir / "a.q7cfg", m_dir / "link.q7cfg");
  fs::create_symlink(m_dir / "gone.q7cfg", m_dir / "broken.q7cfg");
  fs::create_directory_symlink(m_dir / "sub", m_dir / "folder.q7cfg");
  m_folder = m_dir.wstring();
  m_info.lpstrInitialDir = m_folder.c_str();
  std::vector<std::wstring> shown;
  m_script.Set({[&](HWND dialog) {
    shown = ListRows(dialog);
    Command(IDCANCEL)(dialog);
  }});
  EXPECT_FALSE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"a.q7cfg", L"b.Q7CFG", L"car2.q7cfg", L"car10.q7cfg", L"link.q7cfg"}));
}

TEST_F(FileDialogTest, SaveAddsTheExtensionAndAsksBeforeReplacing) {
  m_folder = m_dir.wstring();
  m_info.lpstrInitialDir = m_folder.c_str();
  m_info.Flags |= OFN_OVERWRITEPROMPT;
  struct Case {
    const wchar_t* typed;
    int boxAnswer;
    std::size_t boxes;
    std::wstring path;  // after a second name "other" when the first was refused
  } cases[] = {
      {L"new", IDYES, 0, (m_dir / "new.q7cfg").wstring()},
      {L"a", IDYES, 1, (m_dir / "a.q7cfg").wstring()},
      {L"a", IDNO, 1, (m_dir / "other.q7cfg").wstring()},  // No: back in the dialog
      {L"sub", IDYES, 0, (m_dir / "sub" / "other.q7cfg").wstring()},  // a folder is opened, not chosen
  };
  for (const auto& c : cases) {
    m_script.Set({All({Type(c.typed), Command(IDOK), Type(L"other"), Command(IDOK)})});
    m_script.boxAnswer = c.boxAnswer;
    std::fill(m_buffer.begin(), m_buffer.end(), L'\0');
    ASSERT_TRUE(GetSaveFileNameW(&m_info)) << c.typed;
    EXPECT_EQ(std::wstring(m_buffer.data()), c.path) << c.typed;
    ASSERT_EQ(m_script.boxes.size(), c.boxes) << c.typed;
    if (c.boxes) {
      EXPECT_NE(m_script.boxes[0].find(L"already exists"), std::wstring::npos);
    }
  }
}

TEST_F(FileDialogTest, FailuresAnswerFalseWithTheirReason) {
  m_folder = m_dir.wstring();
  m_info.lpstrInitialDir = m_folder.c_str();
  // Escape cancels: FALSE and no error.
  m_script.Set({[](HWND) {
    plat::ui::input::KeyEvent(VK_ESCAPE, true);
    plat::ui::input::KeyEvent(VK_ESCAPE, false);
  }});
  EXPECT_FALSE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // A buffer too small for the path.
  m_info.nMaxFile = 8;
  m_script.Set({All({Type(L"a.q7cfg"), Command(IDOK)})});
  EXPECT_FALSE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  m_info.nMaxFile = static_cast<DWORD>(m_buffer.size());
  // A missing file with OFN_FILEMUSTEXIST: a box, and the dialog stays.
  m_info.Flags |= OFN_FILEMUSTEXIST;
  m_script.Set({All({Type(L"missing.q7cfg"), Command(IDOK), Type(L"car2.q7cfg"), Command(IDOK)})});
  EXPECT_TRUE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(m_script.boxes.size(), 1u);
  EXPECT_EQ(std::wstring(m_buffer.data()), (m_dir / "car2.q7cfg").wstring());
  // A structure of the wrong size.
  OPENFILENAMEW small = m_info;
  small.lStructSize = 8;
  EXPECT_FALSE(GetOpenFileNameW(&small));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

// A provider answers in place of the dialogs: no dialog shows, and its answer is the call's.
struct CAnswering final : plat::comdlg::IDialogProvider {
  bool ChooseColor(CHOOSECOLORW&, BOOL&) override { return false; }
  bool GetOpenFileName(OPENFILENAMEW&, BOOL& result) override {
    asked.push_back("open");
    result = FALSE;
    return true;
  }
  bool GetSaveFileName(OPENFILENAMEW& info, BOOL& result) override {
    asked.push_back("save");
    std::wcsncpy(info.lpstrFile, L"/data/run.q7cfg", info.nMaxFile - 1);
    result = TRUE;
    return true;
  }
  bool BrowseForFolder(BROWSEINFOW&, ITEMIDLIST*& chosen) override {
    asked.push_back("folder");
    chosen = nullptr;
    return true;
  }
  std::vector<std::string> asked;
};

TEST_F(FileDialogTest, AProviderAnswersInPlaceOfTheDialogs) {
  CAnswering provider;
  plat::comdlg::IDialogProvider* previous = plat::comdlg::SetDialogProvider(&provider);
  m_script.Set({[](HWND dialog) { SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }});
  const BOOL saved = GetSaveFileNameW(&m_info);
  const BOOL opened = GetOpenFileNameW(&m_info);
  BROWSEINFOW browse{};
  LPITEMIDLIST folder = SHBrowseForFolderW(&browse);
  plat::comdlg::SetDialogProvider(previous);
  EXPECT_TRUE(saved);
  EXPECT_EQ(std::wstring(m_buffer.data()), L"/data/run.q7cfg");
  EXPECT_FALSE(opened);
  EXPECT_EQ(folder, nullptr);
  EXPECT_EQ(provider.asked, (std::vector<std::string>{"save", "open", "folder"}));
  EXPECT_EQ(m_script.StepsRun(), 0u) << "a dialog showed";
}

// The read-only box: shown in the open dialog unless OFN_HIDEREADONLY, checked from OFN_READONLY, and its
// state given back in Flags; the save dialog has none.
TEST_F(FileDialogTest, TheReadOnlyBoxShowsUnlessHiddenAndCarriesItsState) {
  m_folder = m_dir.wstring();
  m_info.lpstrInitialDir = m_folder.c_str();
  struct Case {
    bool save;
    DWORD flags;  // besides OFN_EXPLORER
    bool click;
    bool shown, checkedAtStart, readOnlyAfter;
  } cases[] = {
      {false, OFN_HIDEREADONLY, false, false, false, false},
      {false, OFN_HIDEREADONLY | OFN_READONLY, false, false, false, true},  // hidden: Flags left alone
      {false, 0, false, true, false, false},
      {false, 0, true, true, false, true},
      {false, OFN_READONLY, false, true, true, true},
      {false, OFN_READONLY, true, true, true, false},
      {true, 0, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "save " << c.save << " flags " << c.flags << " click " << c.click);
    m_info.Flags = OFN_EXPLORER | c.flags;
    bool shown = false, checked = false;
    m_script.Set({[&](HWND dialog) {
      HWND box = GetDlgItem(dialog, plat::comdlg::kFileReadOnlyId);
      shown = box != nullptr && IsWindowVisible(box);
      checked = box != nullptr && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
      if (box != nullptr && c.click) SendMessageW(box, BM_CLICK, 0, 0);
      Type(c.save ? L"kept" : L"a.q7cfg")(dialog);
      Command(IDOK)(dialog);
    }});
    ASSERT_TRUE(c.save ? GetSaveFileNameW(&m_info) : GetOpenFileNameW(&m_info));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(checked, c.checkedAtStart);
    EXPECT_EQ((m_info.Flags & OFN_READONLY) != 0, c.readOnlyAfter);
  }
}

// The hook sees WM_INITDIALOG with the structure once the dialog is filled, then the messages before the
// dialog does: one it takes (non-zero) never reaches the dialog.
struct CHookSeen {
  std::vector<LRESULT> oks;  // the name's length at each OK
  const OPENFILENAMEW* init = nullptr;
  bool listFilled = false;
};
CHookSeen* g_hookSeen = nullptr;
UINT_PTR RecordingHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    g_hookSeen->init = reinterpret_cast<const OPENFILENAMEW*>(lParam);
    g_hookSeen->listFilled = SendMessageW(GetDlgItem(dialog, plat::comdlg::kFileListId), LB_GETCOUNT, 0, 0) > 0;
  }
  if (message != WM_COMMAND || LOWORD(wParam) != IDOK) return 0;
  g_hookSeen->oks.push_back(SendMessageW(GetDlgItem(dialog, plat::comdlg::kFileNameId), WM_GETTEXTLENGTH, 0, 0));
  return g_hookSeen->oks.size() == 1 ? 1 : 0;
}

TEST_F(FileDialogTest, TheHookSeesTheStartAndMayTakeAMessage) {
  m_folder = m_dir.wstring();
  m_info.lpstrInitialDir = m_folder.c_str();
  CHookSeen seen;
  g_hookSeen = &seen;
  m_info.Flags |= OFN_ENABLEHOOK;
  m_info.lpfnHook = &RecordingHook;
  // The first OK is taken by the hook: the dialog stays, and the second one chooses.
  m_script.Set({All({Type(L"a.q7cfg"), Command(IDOK), Type(L"b.Q7CFG"), Command(IDOK)})});
  EXPECT_TRUE(GetOpenFileNameW(&m_info));
  g_hookSeen = nullptr;
  EXPECT_EQ(seen.init, &m_info);
  EXPECT_TRUE(seen.listFilled);
  EXPECT_EQ(seen.oks, (std::vector<LRESULT>{7, 7}));
  EXPECT_EQ(std::wstring(m_buffer.data()), (m_dir / "b.Q7CFG").wstring());
  // The flag without a hook is refused.
  m_info.lpfnHook = nullptr;
  EXPECT_FALSE(GetOpenFileNameW(&m_info));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_NOHOOK);
}

// The wrapper: its own buffers, the explorer style, sizing and hook added to the caller's flags, the handle
// known in OnInitDialog, the chosen path and its name in the object.
class CRecordingFileDialog final : public CFileDialog {
 public:
  using CFileDialog::CFileDialog;
  HWND initHandle = nullptr;
  DWORD initFlags = 0;

 protected:
  void OnInitDialog() override {
    initHandle = m_hWnd;
    initFlags = m_ofn.Flags;
  }
};

TEST_F(FileDialogTest, TheWrapperKeepsThePathAndKnowsItsDialog) {
  const std::wstring start = (m_dir / "Monza").wstring();
  CRecordingFileDialog save(FALSE, L"q7cfg", start.c_str(), OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR,
                            kFilter);
  save.m_ofn.lpstrTitle = L"Rename Log File";
  std::wstring caption;
  m_script.Set({[&](HWND dialog) {
    wchar_t text[64] = {};
    GetWindowTextW(dialog, text, 64);
    caption = text;
    std::vector<wchar_t> name(PATH_MAX);
    GetWindowTextW(GetDlgItem(dialog, plat::comdlg::kFileNameId), name.data(), PATH_MAX);
    EXPECT_EQ(std::wstring(name.data()), L"Monza");
    Command(IDOK)(dialog);
  }});
  ASSERT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(caption, L"Rename Log File");
  EXPECT_NE(save.initHandle, nullptr);
  EXPECT_EQ(save.m_hWnd, nullptr) << "the dialog is gone";
  constexpr DWORD kAdded = OFN_EXPLORER | OFN_ENABLESIZING | OFN_ENABLEHOOK;
  EXPECT_EQ(save.initFlags & kAdded, kAdded);
  EXPECT_EQ(std::wstring(save.m_szFileName), (m_dir / "Monza.q7cfg").wstring());
  EXPECT_EQ(std::wstring(save.m_szFileTitle), L"Monza.q7cfg");

  CRecordingFileDialog open(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, kFilter);
  m_folder = m_dir.wstring();
  open.m_ofn.lpstrInitialDir = m_folder.c_str();
  m_script.Set({[](HWND) {
    plat::ui::input::KeyEvent(VK_ESCAPE, true);
    plat::ui::input::KeyEvent(VK_ESCAPE, false);
  }});
  EXPECT_EQ(open.DoModal(), IDCANCEL);
  EXPECT_NE(open.initHandle, nullptr);
}

}  // namespace
