// The folder tree over a fixture tree in a temporary home (HOME and XDG_DESKTOP_DIR inside it): the path
// walk, lazy children, the context menu with its verbs and the new-folder dialog, on the real file system.
#include "common/ui/views/explorer_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/core/tests/window_classes.h"
#include "common/ui/views/new_folder_dialog.h"
#include "common/ui/views/register_controls.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/message_box.h"
#include "platform/ui/hooks.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/ui_test.h"
#include "tests/temp_home.h"
#include "tests/ui/dialog_script.h"

namespace fs = std::filesystem;
namespace t = plat::ui::test;

namespace {

// Types the name into the dialog's edit and presses its OK button.
std::function<void(HWND)> EnterName(const std::wstring& name) {
  // The name is captured by value because the step runs later, once the dialog is open, when the
  // caller's string may be gone.
  return [name](HWND dialog) {
    HWND edit = q7test::DialogScript::FindChild(dialog, 0, L"VrnEdit");
    // A failed ASSERT leaves this step only: OK is then not pressed, and the test body still goes
    // on.
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, name.c_str());
    q7test::DialogScript::Press(dialog, IDOK);
  };
}
std::function<void(HWND)> Cancel() {
  return [](HWND dialog) { q7test::DialogScript::Press(dialog, IDCANCEL); };
}

// Records the verbs the menu asks about and runs, in order, and answers as the two flags say.
struct Verbs : IVerbHandler {
  // The result of HandleVerb: true claims the verb, false leaves it to the opener.
  bool answer = false;
  // Makes HasVerb accept "explore"; other verbs are refused either way.
  bool explore = false;
  std::vector<std::string> asked, handled;
  bool HasVerb(const char* verb) override {
    asked.push_back(verb);
    return explore && std::string(verb) == "explore";
  }
  bool HandleVerb(const char* verb) override {
    // Recorded before answering, so a verb the handler declines is listed as well.
    handled.push_back(verb);
    return answer;
  }
};

// Gives each test a new home with a desktop and a folder tree, and the control in a panel on a
// top-level window. Selection events are recorded from the start. Populate is left to the tests,
// because what SetPath does before it is tested too.
class ExplorerTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uitest::RegisterTestClass(L"ExplorerTreeTop");
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&init);
    vrn::ui::core::RegisterControls(GetCtrlFactory());
    vrn::ui::controls::RegisterControls(GetCtrlFactory());
    vrn::ui::views::RegisterControls(GetCtrlFactory());
  }
  void SetUp() override {
    m_desktop = m_home / "Desktop";
    fs::create_directories(m_desktop / "proj");
    m_desktopEnv = std::make_unique<q7test::ScopedEnv>("XDG_DESKTOP_DIR", m_desktop.string());
    // canonical needs a path that exists, so it is applied to the home and "tree" is appended
    // before that folder is made. The tests compare GetPath with paths built from this one.
    m_root = fs::canonical(m_home.path()) / "tree";
    // "a2" and "a10" test the sort order, ".hidden" the filter and "empty" the missing button. The
    // parents are made too, so "a/b/c" gives three levels.
    for (const char* d : {"a/b/c", "a10", "a2", ".hidden/x", "empty"}) fs::create_directories(m_root / d);
    m_top = uitest::MakeTopWindow(L"ExplorerTreeTop");
    m_tree = new CVrnExplorerTree();
    // Added before the panel is created: nothing here creates the tree's window separately, and
    // the calls below need its handle.
    m_panel.AddChild(m_tree);
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    m_panel.SetWindowRect(RECT{0, 0, 300, 400});
    m_tree->SetWindowRect(RECT{0, 0, 300, 400});
    ::ShowWindow(m_tree->GetHwnd(), SW_SHOW);
    m_tree->SelectionChanged.Add(new vrn::CEventHandlerImplT<ExplorerTreeTest, CWin32Args>(this, &ExplorerTreeTest::OnSelection));
    t::Pump();
  }
  void TearDown() override {
    // The panel's window goes while its parent still exists. The pump then handles what is still
    // queued before the members are destroyed.
    m_panel.DestroyWindow();
    DestroyWindow(m_top);
    t::Pump();
  }
  void OnSelection(CWin32Args* a) {
    m_selections.push_back({a->wParam, a->lParam});
  }
  std::wstring Text(HTREEITEM item) {
    std::wstring text;
    m_tree->GetItemText(item, text);
    return text;
  }
  // Lists the items now in the tree and expands nothing, so a folder whose children are not loaded
  // gives an empty list.
  std::vector<std::wstring> ChildTexts(HTREEITEM item) {
    std::vector<std::wstring> names;
    for (HTREEITEM c = m_tree->GetChildItem(item); c != nullptr; c = m_tree->GetNextSiblingItem(c))
      names.push_back(Text(c));
    return names;
  }
  HTREEITEM Child(HTREEITEM parent, const std::wstring& name) {
    for (HTREEITEM c = m_tree->GetChildItem(parent); c != nullptr; c = m_tree->GetNextSiblingItem(c))
      if (Text(c) == name) return c;
    return nullptr;
  }
  // Reads the item's own children flag, not its child items, so it can be true while GetChildItem
  // returns null.
  bool HasButton(HTREEITEM item) {
    TVITEMW tv{};
    tv.mask = TVIF_CHILDREN;
    tv.hItem = item;
    m_tree->GetItem(tv);
    return tv.cChildren != 0;
  }
  // The number of levels a walk to the path selects: the Computer, "/" and each component.
  static std::size_t Levels(const fs::path& path) {
    // Starts at 1 for the Computer. "/tmp/x" splits into "/", "tmp" and "x", which gives 4; the
    // empty last part that a trailing slash yields adds nothing.
    std::size_t n = 1;
    for (const auto& part : path) n += part == "/" ? 1 : (part.empty() ? 0 : 1);
    return n;
  }
  std::wstring Selected() { return Text(m_tree->GetSelectedItem()); }

  // Declared first and so destroyed last, after the members that refer to paths inside it.
  q7test::TempHome m_home;
  fs::path m_desktop, m_root;
  std::unique_ptr<q7test::ScopedEnv> m_desktopEnv;
  HWND m_top = nullptr;
  CVrnPanel m_panel;
  CVrnExplorerTree* m_tree = nullptr;
  // One wParam and lParam pair for each event; tests clear it to count from a chosen point.
  std::vector<std::pair<WPARAM, LPARAM>> m_selections;
  q7test::DialogScript m_script;
};

TEST_F(ExplorerTreeTest, SetPathWalksEachLevelAndAMissingTailEndsOnTheDeepestFolder) {
  m_tree->SetPath(L"/nowhere");  // before Populate: only stored
  EXPECT_EQ(m_tree->GetRootItem(), nullptr);
  m_tree->Populate();
  HTREEITEM root = m_tree->GetRootItem();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Text(root), L"Desktop");
  EXPECT_EQ(ChildTexts(root), (std::vector<std::wstring>{L"Computer", L"proj"}));

  const fs::path target = m_root / "a" / "b";
  // Drops what Populate may have raised, so that the count covers this walk alone.
  m_selections.clear();
  m_tree->SetPath(target.wstring());
  // Each level on the way is selected in turn, not just the last one. A target "/tmp/h/tree/a/b"
  // would give 7 events: the Computer, "/" and five names.
  EXPECT_EQ(m_selections.size(), Levels(target));
  EXPECT_EQ(Selected(), L"b");
  EXPECT_EQ(m_tree->GetPath(), target.wstring());

  // Logical order, no dot-folders, a button only where a sub-folder is.
  HTREEITEM tree = m_tree->GetParentItem(m_tree->GetParentItem(m_tree->GetSelectedItem()));
  // Two parents up from "b" is "tree"; expanding it makes sure that all its sub-folders are
  // listed, not just the one on the path.
  m_tree->Expand(tree, TVE_EXPAND);
  // Plain text order would put "a10" before "a2", since '1' sorts before '2'; here the digits
  // compare as the numbers 2 and 10.
  EXPECT_EQ(ChildTexts(tree), (std::vector<std::wstring>{L"a", L"a2", L"a10", L"empty"}));
  EXPECT_TRUE(HasButton(Child(tree, L"a")));
  EXPECT_FALSE(HasButton(Child(tree, L"empty")));

  m_selections.clear();
  m_tree->SetPath((m_root / "a" / "b" / "gone" / "deeper").wstring());
  EXPECT_EQ(Selected(), L"b");
  EXPECT_EQ(m_tree->GetPath(), target.wstring());  // the deepest folder that exists
}

TEST_F(ExplorerTreeTest, VirtualFoldersKeepTheLastPathAndForeignPathsMoveNothing) {
  // Set before Populate, which then walks to the stored path, as the assertion below confirms.
  m_tree->SetPath(m_root.wstring());
  m_tree->Populate();
  ASSERT_EQ(m_tree->GetPath(), m_root.wstring());
  HTREEITEM computer = Child(m_tree->GetRootItem(), L"Computer");
  // The Computer has no path of its own, so GetPath goes on giving the last real folder.
  m_tree->SelectItem(computer);
  EXPECT_EQ(m_tree->GetPath(), m_root.wstring());

  struct Case {
    std::wstring path;
    const wchar_t* selected;
  } cases[] = {
      {L"//host/x", L"Computer"},          // a network name matches nothing
      {m_desktop.wstring(), L"Computer"},  // the desktop folder only shows the root
      {L"", L"Computer"},
  };
  // The cases rely on the Computer still being selected from above: an ignored path must leave
  // that selection alone and raise no event.
  for (const auto& c : cases) {
    m_selections.clear();
    m_tree->SetPath(c.path);
    EXPECT_EQ(Selected(), c.selected) << c.path;
    EXPECT_TRUE(m_selections.empty()) << c.path;
  }
  // The root is the desktop folder: selecting it gives that path.
  m_tree->SelectItem(m_tree->GetRootItem());
  // This is the path as given in XDG_DESKTOP_DIR, which SetUp does not make canonical.
  EXPECT_EQ(m_tree->GetPath(), m_desktop.wstring());
}

TEST_F(ExplorerTreeTest, CollapsingDropsTheChildrenSoTheNextExpansionShowsNewFolders) {
  m_tree->SetPath((m_root / "a").wstring());
  m_tree->Populate();
  HTREEITEM a = m_tree->GetSelectedItem();
  ASSERT_EQ(ChildTexts(a), (std::vector<std::wstring>{L"b"}));
  m_tree->Expand(a, TVE_COLLAPSE);
  // The child items are gone but the button must stay, or the folder could not be opened again.
  EXPECT_EQ(m_tree->GetChildItem(a), nullptr);
  EXPECT_TRUE(HasButton(a));
  // Made while the folder is collapsed, so it can appear only if the next expansion reads the disk
  // again.
  fs::create_directory(m_root / "a" / "made later");
  m_tree->Expand(a, TVE_EXPAND);
  EXPECT_EQ(ChildTexts(a), (std::vector<std::wstring>{L"b", L"made later"}));
}

TEST_F(ExplorerTreeTest, TheContextMenuOffersNewFolderOnlyOnFileSystemFolders) {
  m_tree->SetPath(m_root.wstring());
  m_tree->Populate();
  HTREEITEM folder = m_tree->GetSelectedItem();
  HTREEITEM computer = Child(m_tree->GetRootItem(), L"Computer");
  struct Case {
    HTREEITEM item;
    bool newFolder;
  } cases[] = {{computer, false}, {folder, true}, {m_tree->GetRootItem(), true}};
  for (const auto& c : cases) {
    // A dismissed menu runs nothing.
    auto* data = reinterpret_cast<CVrnExplorerTree::CItemData*>(m_tree->GetItemData(c.item));
    IShellFolder* parent = data->parent;
    // The root has no parent folder, so the desktop folder stands in. SHGetDesktopFolder returns a
    // reference the caller must release; the AddRef in the other branch matches it, so one Release
    // fits both.
    if (parent == nullptr) SHGetDesktopFolder(&parent);
    else parent->AddRef();
    // Command 0 stands for a menu closed without a choice.
    plat::ui::test::ChooseNextMenuCommand(0);
    PCUITEMID_CHILD one[] = {data->relative};
    EXPECT_FALSE(m_tree->ShowContextMenu(m_tree->GetHwnd(), parent, 1, one, CMF_EXPLORE, POINT{50, 50}, nullptr,
                                         c.item));
    EXPECT_EQ(plat::ui::test::LastTrackedMenu().flags, static_cast<UINT>(TPM_RETURNCMD | TPM_RIGHTBUTTON));
    EXPECT_EQ(plat::ui::test::LastTrackedMenu().owner, m_tree->GetHwnd());
    parent->Release();
    // "New Folder..." present: choosing the own command opens the dialog (cancelled here).
    m_script.Set({Cancel()});
    // The reference taken for the first menu has been released, so the second menu needs its own.
    parent = data->parent;
    if (parent == nullptr) SHGetDesktopFolder(&parent);
    else parent->AddRef();
    plat::ui::test::ChooseNextMenuCommand(CVrnExplorerTree::kOwnCommand);
    m_tree->ShowContextMenu(m_tree->GetHwnd(), parent, 1, one, CMF_EXPLORE, POINT{50, 50}, nullptr, c.item);
    // The Cancel step runs only if the dialog opened: 0 for the Computer, 1 for the folder and for
    // the root. The count is per case, so Set has to start it again.
    EXPECT_EQ(m_script.StepsRun(), c.newFolder ? 1u : 0u) << Text(c.item);
    parent->Release();
  }
}

TEST_F(ExplorerTreeTest, VerbHandlersTakeOverOrLeaveTheVerbToTheOpener) {
  const fs::path bin = m_home / "bin", record = m_home / "args.txt";
  fs::create_directories(bin);
  q7test::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  q7test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  m_tree->SetPath((m_root / "a").wstring());
  m_tree->Populate();
  HTREEITEM a = m_tree->GetSelectedItem();
  auto* data = reinterpret_cast<CVrnExplorerTree::CItemData*>(m_tree->GetItemData(a));
  PCUITEMID_CHILD one[] = {data->relative};

  Verbs takes;
  takes.answer = true;
  plat::ui::test::ChooseNextMenuCommand(1);  // "open"
  EXPECT_TRUE(m_tree->ShowContextMenu(m_tree->GetHwnd(), data->parent, 1, one, 0, POINT{5, 5}, &takes, nullptr));
  EXPECT_EQ(takes.handled, (std::vector<std::string>{"open"}));
  // The handler claimed the verb, so the script has not run and there is no record; ReadFile gives
  // an empty string for that.
  EXPECT_EQ(q7test::ReadFile(record), "");

  // With answer left false the handler is still called first, then the opener runs, and
  // ShowContextMenu still reports true.
  Verbs leaves;
  plat::ui::test::ChooseNextMenuCommand(2);  // "explore"
  EXPECT_TRUE(m_tree->ShowContextMenu(m_tree->GetHwnd(), data->parent, 1, one, 0, POINT{5, 5}, &leaves, nullptr));
  EXPECT_EQ(leaves.handled, (std::vector<std::string>{"explore"}));
  EXPECT_EQ(q7test::ReadFile(record), (m_root / "a").string() + "|");

  // Without a tree item, a handler offering "explore" gets "Open file location" as the own command.
  Verbs locates;
  // HasVerb now accepts "explore", which is what brings the own command into this menu.
  locates.explore = true;
  plat::ui::test::ChooseNextMenuCommand(CVrnExplorerTree::kOwnCommand);
  EXPECT_TRUE(m_tree->ShowContextMenu(m_tree->GetHwnd(), data->parent, 1, one, 0, POINT{5, 5}, &locates, nullptr));
  EXPECT_EQ(locates.handled, (std::vector<std::string>{"explore"}));
  // The handler's answer is false here too, yet the own command does not fall back to the opener
  // as the plain "explore" verb did above.
  EXPECT_EQ(q7test::ReadFile(record), (m_root / "a").string() + "|");  // the opener did not run again
}

TEST_F(ExplorerTreeTest, TheNewFolderDialogRefusesWhatExistsOrLeavesTheParent) {
  const std::wstring parent = (m_root / "a").wstring();
  const std::wstring exists = L"There is already a folder with the same name as the folder name you specified.\n"
                              L"Please specify a different name";
  struct Case {
    std::wstring name;
    std::wstring box;  // empty: created, the dialog answers OK
  } cases[] = {
      {L"b", exists},
      {L"", exists},  // the parent itself
      {L"/abs", L"Can't create\n /abs"},
      {L"../x", L"Can't create\n " + (m_root / "x").wstring()},
      {L"x/y", L""},
  };
  for (const auto& c : cases) {
    // The dialog is modal, so its steps are set before it opens. An accepted name closes it in one
    // step; a refused one shows a box and leaves it open, so a second step must cancel it.
    if (c.box.empty()) m_script.Set({EnterName(c.name)});
    else m_script.Set({EnterName(c.name), Cancel()});
    CMakeNewFolderDialog dialog(parent);
    const int answer = dialog.DoModalHwnd(m_top);
    EXPECT_EQ(answer, c.box.empty() ? IDOK : IDCANCEL) << c.name;
    // Exactly one box for each refusal and none for success, so the list must start empty in each
    // case.
    EXPECT_EQ(m_script.boxes, c.box.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.box}) << c.name;
  }
  // "x/y" creates both levels in one go, the missing "x" included.
  EXPECT_TRUE(fs::is_directory(m_root / "a" / "x" / "y"));
  EXPECT_FALSE(fs::exists("/abs"));
  // "../x" from "a" resolves to "x" beside it, outside the parent folder, so it must not be made.
  EXPECT_FALSE(fs::exists(m_root / "x"));
  // A plain file that holds the name gets a message of its own, different from the one for a
  // folder.
  q7test::WriteFile(m_root / "a" / "plain", "");
  m_script.Set({EnterName(L"plain"), Cancel()});
  CMakeNewFolderDialog dialog(parent);
  dialog.DoModalHwnd(m_top);
  ASSERT_EQ(m_script.boxes.size(), 1u);
  // rfind from position 0 can match only at the start, so this checks how the message begins and
  // not the rest of it.
  EXPECT_EQ(m_script.boxes[0].rfind(L"There is already a file ", 0), 0u);
}

TEST_F(ExplorerTreeTest, ANewFolderFromTheMenuShowsAfterTheRebuildWithOneNullSelection) {
  m_tree->SetPath((m_root / "a").wstring());
  m_tree->Populate();
  HTREEITEM a = m_tree->GetSelectedItem();
  auto* data = reinterpret_cast<CVrnExplorerTree::CItemData*>(m_tree->GetItemData(a));
  PCUITEMID_CHILD one[] = {data->relative};
  m_script.Set({EnterName(L"fresh")});
  plat::ui::test::ChooseNextMenuCommand(CVrnExplorerTree::kOwnCommand);
  ASSERT_TRUE(m_tree->ShowContextMenu(m_tree->GetHwnd(), data->parent, 1, one, CMF_EXPLORE, POINT{5, 5}, nullptr, a));
  // Cleared after the menu has finished, so only the events of Refresh are counted.
  m_selections.clear();
  m_tree->Refresh();
  ASSERT_EQ(m_selections.size(), 1u);
  // The rebuild reports the lost selection once, with both values zero. Selecting the folder again
  // raises no second event, though the path and the selected item are back.
  EXPECT_EQ(m_selections[0], (std::pair<WPARAM, LPARAM>{0, 0}));
  EXPECT_EQ(m_tree->GetPath(), (m_root / "a").wstring());
  EXPECT_EQ(ChildTexts(m_tree->GetSelectedItem()), (std::vector<std::wstring>{L"b", L"fresh"}));
}

TEST_F(ExplorerTreeTest, TheBrowserFacesAnswerAsABrowserWithoutAView) {
  IShellBrowser* browser = nullptr;
  // Each successful QueryInterface adds a reference, which the two Release calls at the end give
  // back.
  ASSERT_EQ(S_OK, m_tree->QueryInterface(uuidof<IShellBrowser>(), reinterpret_cast<void**>(&browser)));
  ICommDlgBrowser* dlg = nullptr;
  ASSERT_EQ(S_OK, browser->QueryInterface(uuidof<ICommDlgBrowser>(), reinterpret_cast<void**>(&dlg)));
  EXPECT_EQ(E_POINTER, m_tree->QueryInterface(uuidof<IShellBrowser>(), nullptr));
  void* other = nullptr;
  // The tree uses shell folders but is not one itself, so this interface is refused.
  EXPECT_EQ(E_NOINTERFACE, m_tree->QueryInterface(uuidof<IShellFolder>(), &other));
  HWND window = nullptr;
  EXPECT_EQ(S_OK, browser->GetWindow(&window));
  EXPECT_EQ(window, m_tree->GetHwnd());
  // Starts as a non-null value, so the null below proves that the call wrote its result.
  IShellView* view = reinterpret_cast<IShellView*>(1);
  EXPECT_EQ(S_OK, browser->QueryActiveShellView(&view));
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(E_NOTIMPL, browser->BrowseObject(nullptr, 0));
  EXPECT_EQ(S_OK, dlg->IncludeObject(nullptr, nullptr));
  // The tree starts with one reference and the two interfaces make it 3, so the releases return 2
  // and then 1. The last one is not released here.
  EXPECT_EQ(dlg->Release(), 2u);
  EXPECT_EQ(browser->Release(), 1u);
  EXPECT_GE(com::OleInitCount(), 1);
}

}  // namespace
