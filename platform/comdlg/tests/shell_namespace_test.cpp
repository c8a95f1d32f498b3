// The shell namespace over a fixture tree in a temporary home: ids, listings, attributes, order, paths and
// the verbs, against the real file system.
#include "platform/comdlg/shell_namespace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/ui/menu.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;

namespace {

struct Released {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};

// Each test works on two trees in its temporary home: the Desktop folder, which the namespace root
// lists, and m_root, which tests reach by absolute path. The desktop folder object taken in SetUp
// is the root for the whole fixture: Bind starts from it, and TearDown releases it.
class ShellNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_desktop = m_home / "Desktop";
    fs::create_directories(m_desktop / "proj");
    // Set before the desktop folder is asked for, so the Desktop is the fixture's own folder and
    // not that of the user running the tests. It sits behind a pointer because its value is only
    // known once the path is built here.
    m_desktopEnv = std::make_unique<q7test::ScopedEnv>("XDG_DESKTOP_DIR", m_desktop.string());
    m_root = m_home / "tree";
    // The names are chosen for the tests below: a has a sub-folder, empty has none, a2 and a10
    // sort differently as text and as numbers, and .hidden is the dot name.
    for (const char* d : {"a/b/c", "a10", "a2", ".hidden/x", "empty"}) fs::create_directories(m_root / d);
    q7test::WriteFile(m_root / "a" / "file.txt", "x");
    ASSERT_EQ(S_OK, SHGetDesktopFolder(&m_desk));
  }
  void TearDown() override {
    // A failed assertion in SetUp skips the test body but still runs TearDown, so the pointer may
    // be null here.
    if (m_desk) m_desk->Release();
  }

  // The folder of an absolute path (bound from the Desktop).
  IShellFolder* Bind(const fs::path& path) {
    // The ids are absolute, counted from the Desktop, so they can only be bound from m_desk. The
    // caller releases the folder. A failed bind is reported and gives null, since ASSERT cannot be
    // used in a function that returns a value.
    LPITEMIDLIST ids = ILCreateFromPathW(path.wstring().c_str());
    EXPECT_NE(ids, nullptr);
    IShellFolder* folder = nullptr;
    EXPECT_EQ(S_OK, m_desk->BindToObject(ids, nullptr, uuidof<IShellFolder>(), reinterpret_cast<void**>(&folder)));
    ILFree(ids);
    return folder;
  }

  // The names a folder lists with the flags, in enumeration order; ids are freed.
  static std::vector<std::string> Names(IShellFolder* folder, DWORD flags, std::vector<LPITEMIDLIST>* keep = nullptr) {
    std::vector<std::string> names;
    IEnumIDList* list = nullptr;
    // Anything but S_OK is read as an empty listing, so a caller that gets no names cannot tell a
    // folder without matches from one that failed to list.
    if (folder->EnumObjects(nullptr, flags, &list) != S_OK) return names;
    LPITEMIDLIST id = nullptr;
    ULONG got = 0;
    while (list->Next(1, &id, &got) == S_OK && got == 1) {
      std::vector<plat::comdlg::ItemId> parsed;
      EXPECT_TRUE(plat::comdlg::ParseIdList(id, &parsed));
      // The Computer is an item without a name of its own, so a marker stands in for it. The at()
      // call throws on an empty parse instead of reading past the vector.
      names.push_back(parsed.at(0).kind == plat::comdlg::ItemKind::Computer ? "<Computer>" : parsed.at(0).name);
      // With keep, the ids pass to the caller, who frees each one with ILFree.
      if (keep) keep->push_back(id);
      else ILFree(id);
    }
    list->Release();
    return names;
  }

  // The buffer is read only on success; the marker lets tests compare "no path" like any other
  // result.
  static std::wstring PathOf(LPCITEMIDLIST ids) {
    wchar_t buffer[PATH_MAX];
    return SHGetPathFromIDListW(ids, buffer) ? std::wstring(buffer) : std::wstring(L"<none>");
  }

  // Members are destroyed in reverse order, so the environment override goes before the home whose
  // path it was given.
  q7test::TempHome m_home;
  fs::path m_desktop, m_root;
  std::unique_ptr<q7test::ScopedEnv> m_desktopEnv;
  IShellFolder* m_desk = nullptr;
};

TEST_F(ShellNamespaceTest, TheDesktopHoldsTheComputerAndTheDesktopFoldersFolders) {
  // The order matters here: the Computer comes before the folders of the Desktop directory.
  EXPECT_EQ(Names(m_desk, SHCONTF_FOLDERS), (std::vector<std::string>{"<Computer>", "proj"}));
  LPITEMIDLIST desktop = nullptr, computer = nullptr, dir = nullptr;
  ASSERT_EQ(S_OK, SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop));
  ASSERT_EQ(S_OK, SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer));
  ASSERT_EQ(S_OK, SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &dir));
  // The Desktop is the root of the namespace, so its list holds no item, just the two-byte zero
  // size that ends a list.
  EXPECT_EQ(ILGetSize(desktop), 2u);
  EXPECT_EQ(PathOf(desktop), m_desktop.wstring());  // the Desktop stands for its folder
  EXPECT_EQ(PathOf(computer), L"<none>");            // the Computer has no path
  EXPECT_EQ(PathOf(dir), m_desktop.wstring());
  IShellFolder* comp = nullptr;
  ASSERT_EQ(S_OK, m_desk->BindToObject(computer, nullptr, uuidof<IShellFolder>(), reinterpret_cast<void**>(&comp)));
  // The Computer has the single folder "/", so the id list of an absolute path runs Computer, "/",
  // then one item for each name.
  EXPECT_EQ(Names(comp, SHCONTF_FOLDERS), (std::vector<std::string>{"/"}));
  comp->Release();
  for (auto* p : {desktop, computer, dir}) ILFree(p);
}

TEST_F(ShellNamespaceTest, ListingsLeaveDotNamesOutAndSplitFoldersFromFiles) {
  IShellFolder* tree = Bind(m_root);
  ASSERT_NE(tree, nullptr);
  auto folders = Names(tree, SHCONTF_FOLDERS);
  // Enumeration order is not part of this check, so the names are sorted first. Plain string order
  // puts a10 before a2.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"a", "a10", "a2", "empty"}));
  auto hidden = Names(tree, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN);
  EXPECT_NE(std::find(hidden.begin(), hidden.end(), ".hidden"), hidden.end());
  IShellFolder* a = Bind(m_root / "a");
  // The folder b lies beside file.txt and must not show up when only non-folders are asked for.
  EXPECT_EQ(Names(a, SHCONTF_NONFOLDERS), (std::vector<std::string>{"file.txt"}));
  a->Release();
  tree->Release();
}

// Names that are no UTF-8 are bytes all the same: every path the namespace gives for a listed item names
// that item on disk (with U+DC80..U+DCFF standing for the odd bytes), its display name reads as text
// (U+FFFD for them), and a path given back reaches the same bytes.
TEST_F(ShellNamespaceTest, NamesThatAreNoUtf8KeepTheirBytesAndReadAsText) {
  const fs::path odd = m_home / "odd";
  // The first two are not valid UTF-8: 0xFF and 0xFE never occur in it, and 0xE9 opens a
  // three-byte sequence that the dot breaks off. The last one holds the same letter é in proper
  // UTF-8, so the two must stay apart.
  const std::string names[] = {"\xff\xfe.q7cfg", "caf\xe9.q7cfg", "plain.q7cfg", "caf\xc3\xa9.q7cfg"};
  fs::create_directories(odd / "\xff-folder");
  fs::create_directories(odd / "ok-folder");
  for (const std::string& n : names) q7test::WriteFile(odd / n, n);
  IShellFolder* folder = Bind(odd);
  ASSERT_NE(folder, nullptr);
  std::vector<LPITEMIDLIST> ids;
  Names(folder, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &ids);
  // Four files and two folders. The assertion stops the test before the loop if an odd name was
  // dropped from the listing.
  ASSERT_EQ(ids.size(), 6u);
  std::size_t onDisk = 0;
  for (LPITEMIDLIST id : ids) {
    STRRET parsing{}, shown{};
    ASSERT_EQ(S_OK, folder->GetDisplayNameOf(id, SHGDN_FORPARSING, &parsing));
    ASSERT_EQ(S_OK, folder->GetDisplayNameOf(id, SHGDN_NORMAL, &shown));
    const std::wstring path = parsing.pOleStr, text = shown.pOleStr;
    CoTaskMemFree(parsing.pOleStr);
    CoTaskMemFree(shown.pOleStr);
    struct stat st {};
    const std::string native = plat::WideToNativePath(path);
    // Counted over all items and checked after the loop. The path is turned back into native bytes
    // first, since stat must get exactly what is on disk.
    onDisk += ::stat(native.c_str(), &st) == 0;
    // The shown name is the path's last part made readable: "caf", U+DCE9, ".q7cfg" in the path
    // reads as "caf", U+FFFD, ".q7cfg".
    EXPECT_EQ(text, plat::PathForDisplay(path.substr(path.rfind(L'/') + 1)));
    EXPECT_EQ(std::count_if(text.begin(), text.end(), [](wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }), 0)
        << "a display name holds no stand-in for a byte";
    // The absolute id of the item gives the same path, and the path the same id.
    LPITEMIDLIST folderIds = ILCreateFromPathW(odd.wstring().c_str());
    // ILCombine makes a new list and leaves both inputs with their owners, so all of them are
    // freed below.
    LPITEMIDLIST full = ILCombine(folderIds, id);
    EXPECT_EQ(PathOf(full), path);
    LPITEMIDLIST again = ILCreateFromPathW(path.c_str());
    EXPECT_EQ(PathOf(again), path);
    LPITEMIDLIST parsed = nullptr;
    const std::wstring leaf = path.substr(path.rfind(L'/') + 1);
    // A bare leaf name is parsed relative to this folder and gives a child id, which must be the
    // same item as the one enumerated, compared by identity and not by display order.
    ASSERT_EQ(S_OK, folder->ParseDisplayName(nullptr, nullptr, leaf.c_str(), nullptr, &parsed, nullptr));
    EXPECT_EQ(folder->CompareIDs(SHCIDS_CANONICALONLY, parsed, id), S_OK);
    for (LPITEMIDLIST p : {folderIds, full, again, parsed}) ILFree(p);
    ILFree(id);
  }
  EXPECT_EQ(onDisk, 6u) << "every listed path names its file";
  folder->Release();
  EXPECT_EQ(plat::PathForDisplay(plat::NativePathToWide("caf\xe9")), L"caf\uFFFD");
}

TEST_F(ShellNamespaceTest, AttributesAnnounceASubFolderOnlyWhereOneIsListed) {
  IShellFolder* tree = Bind(m_root);
  fs::create_directories(m_root / "onlyhidden" / ".git");
  // Links count as what they lead to: a link to a folder is a sub-folder, a broken one is none.
  fs::create_directories(m_root / "onlylink");
  fs::create_directory_symlink(m_root / "a", m_root / "onlylink" / "l");
  fs::create_directories(m_root / "onlybroken");
  fs::create_directory_symlink(m_root / "gone", m_root / "onlybroken" / "l");
  IShellFolder* links = Bind(m_root / "onlylink");
  // The link is listed under its own name, not under that of its target.
  EXPECT_EQ(Names(links, SHCONTF_FOLDERS), (std::vector<std::string>{"l"}));
  links->Release();
  IShellFolder* broken = Bind(m_root / "onlybroken");
  EXPECT_EQ(Names(broken, SHCONTF_FOLDERS), (std::vector<std::string>{}));
  // A broken link still appears, but among the files, so it does not vanish from both listings.
  EXPECT_EQ(Names(broken, SHCONTF_NONFOLDERS), (std::vector<std::string>{"l"}));
  broken->Release();
  // The wanted bits follow what a default listing shows: onlyhidden contains a folder, but .git is
  // a dot name and is not listed, so no sub-folder is announced.
  struct Case {
    const char* name;
    ULONG want;
  } cases[] = {
      {"a", SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER},
      {"empty", SFGAO_FOLDER | SFGAO_FILESYSTEM},
      {"onlyhidden", SFGAO_FOLDER | SFGAO_FILESYSTEM},
      {"onlylink", SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER},
      {"onlybroken", SFGAO_FOLDER | SFGAO_FILESYSTEM},
  };
  for (const auto& c : cases) {
    LPITEMIDLIST id = plat::comdlg::MakeIdList({{plat::comdlg::ItemKind::Folder, c.name}});
    // An in-out value: the bits going in are the question, those coming out the answer. All three
    // are asked for, so a missing SFGAO_HASSUBFOLDER is a real "no" and not a bit nobody asked
    // about.
    ULONG attrs = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
    PCUITEMID_CHILD one[] = {id};
    EXPECT_EQ(S_OK, tree->GetAttributesOf(1, one, &attrs));
    EXPECT_EQ(attrs, c.want) << c.name;
    ILFree(id);
  }
  tree->Release();
}

TEST_F(ShellNamespaceTest, CompareIdsOrdersNamesLogicallyAndCanonicalOnlyByIdentity) {
  using plat::comdlg::ItemKind;
  auto id = [](ItemKind k, const char* n) { return plat::comdlg::MakeIdList({{k, n}}); };
  // With how 0, digits count by value, so a2 comes before a10 although '1' sorts before '2', and
  // case does not decide, so B comes after a although its code is lower. With
  // SHCIDS_CANONICALONLY, a and A are different items. The Computer sorts before a folder.
  struct Case {
    ItemKind ka;
    const char* a;
    ItemKind kb;
    const char* b;
    LPARAM how;
    int sign;
  } cases[] = {
      {ItemKind::Folder, "a2", ItemKind::Folder, "a10", 0, -1},
      {ItemKind::Folder, "B", ItemKind::Folder, "a", 0, 1},
      {ItemKind::Folder, "a", ItemKind::Folder, "A", SHCIDS_CANONICALONLY, 1},
      {ItemKind::Folder, "x", ItemKind::Folder, "x", SHCIDS_CANONICALONLY, 0},
      {ItemKind::Computer, "", ItemKind::Folder, "a", 0, -1},
  };
  for (const auto& c : cases) {
    LPITEMIDLIST a = id(c.ka, c.a), b = id(c.kb, c.b);
    HRESULT hr = m_desk->CompareIDs(c.how, a, b);
    // The order is a signed 16-bit number in the low word of the result. The cast matters: a low
    // word of 0xFFFF is -1, but read unsigned it would be 65535 and look like "after".
    EXPECT_EQ(static_cast<std::int16_t>(hr & 0xFFFF) < 0 ? -1 : ((hr & 0xFFFF) != 0 ? 1 : 0), c.sign)
        << c.a << " / " << c.b;
    ILFree(a);
    ILFree(b);
  }
}

TEST_F(ShellNamespaceTest, BrokenIdListsAreRefusedEverywhere) {
  // A size past the block, a zero-size child id, no terminator, a pointer the allocator never gave out.
  auto* pastBlock = static_cast<unsigned char*>(CoTaskMemAlloc(6));
  // This byte alone makes the first item at least 40 bytes long, in a block of 6.
  pastBlock[0] = 40;
  pastBlock[2] = 2;
  auto* zero = static_cast<unsigned char*>(CoTaskMemAlloc(2));
  auto* unterminated = static_cast<unsigned char*>(CoTaskMemAlloc(5));
  // The item takes up the whole block of 5 bytes, which leaves no room for the zero size that must
  // follow it.
  unterminated[0] = 5;
  unterminated[2] = 2;
  unterminated[3] = 'a';
  unterminated[4] = 'b';
  // The bytes form a proper list, one item of 4 bytes and then a zero size, so only the address
  // can give it away.
  unsigned char onStack[8] = {4, 0, 2, 'a', 0, 0};
  // The zero-size list is left out of this loop: as an absolute list it is legal and means the
  // Desktop itself.
  for (const unsigned char* raw : {pastBlock, unterminated, static_cast<unsigned char*>(onStack)}) {
    auto ids = reinterpret_cast<LPCITEMIDLIST>(raw);
    wchar_t buffer[PATH_MAX];
    EXPECT_FALSE(SHGetPathFromIDListW(ids, buffer));
    EXPECT_EQ(ILGetSize(ids), 0u);
    EXPECT_EQ(ILClone(ids), nullptr);
    SHFILEINFOW info{};
    // SHGFI_PIDL makes the call read its first argument as an id list and not as a string, hence
    // the cast.
    EXPECT_EQ(SHGetFileInfoW(reinterpret_cast<const wchar_t*>(ids), 0, &info, sizeof info,
                             SHGFI_PIDL | SHGFI_DISPLAYNAME), 0u);
    EXPECT_EQ(E_INVALIDARG, m_desk->CompareIDs(0, ids, ids));
  }
  // Here the zero-size list belongs with the broken ones: a child id must name an item, and an
  // empty list names none.
  for (const unsigned char* raw : {pastBlock, zero, unterminated}) {
    auto ids = reinterpret_cast<LPCITEMIDLIST>(raw);
    IShellFolder* sub = nullptr;
    EXPECT_EQ(E_INVALIDARG, m_desk->BindToObject(ids, nullptr, uuidof<IShellFolder>(), reinterpret_cast<void**>(&sub)));
    ULONG attrs = SFGAO_FOLDER;
    PCUITEMID_CHILD one[] = {ids};
    EXPECT_EQ(E_INVALIDARG, m_desk->GetAttributesOf(1, one, &attrs));
  }
  for (auto* p : {pastBlock, zero, unterminated}) CoTaskMemFree(p);
}

TEST_F(ShellNamespaceTest, APathOfPathMaxCharactersIsRefusedWithNothingWritten) {
  // Built from ids: no such folder need exist for the path to be told.
  std::vector<plat::comdlg::ItemId> ids{{plat::comdlg::ItemKind::Computer, ""}, {plat::comdlg::ItemKind::Folder, "/"}};
  std::size_t length = 0;
  // Each round adds a slash and 100 letters. With PATH_MAX at 4096 the loop stops after 40 rounds,
  // at length 4040.
  while (length + 101 < PATH_MAX - 1) {
    ids.push_back({plat::comdlg::ItemKind::Folder, std::string(100, 'd')});
    length += 101;
  }
  // The last name gets what is left after its slash: 4096 - 1 - 4040 - 1 = 54 letters, so the path
  // has 4040 + 1 + 54 = 4095 characters and fills the buffer exactly with its terminator.
  const std::string last(PATH_MAX - 1 - length - 1, 'e');  // exactly PATH_MAX - 1 characters
  ids.push_back({plat::comdlg::ItemKind::Folder, last});
  LPITEMIDLIST fits = plat::comdlg::MakeIdList(ids);
  // The filler shows whether the call wrote: a refused path must leave the first character as '#'.
  std::vector<wchar_t> buffer(PATH_MAX, L'#');
  ASSERT_TRUE(SHGetPathFromIDListW(fits, buffer.data()));
  EXPECT_EQ(std::wcslen(buffer.data()), static_cast<std::size_t>(PATH_MAX - 1));
  // One letter more makes 4096 characters, which no longer leaves room for the terminator.
  ids.back().name += 'e';
  LPITEMIDLIST tooLong = plat::comdlg::MakeIdList(ids);
  std::fill(buffer.begin(), buffer.end(), L'#');
  EXPECT_FALSE(SHGetPathFromIDListW(tooLong, buffer.data()));
  EXPECT_EQ(buffer[0], L'#');
  ILFree(fits);
  ILFree(tooLong);
}

TEST_F(ShellNamespaceTest, LargeLoopedAndUnreadableFoldersListWithoutHanging) {
  fs::create_directories(m_root / "big");
  for (int i = 0; i < 10000; ++i) fs::create_directory(m_root / "big" / ("d" + std::to_string(i)));
  // The link points to the folder that holds it, so a walk that followed links all the way down
  // would never end.
  fs::create_directory_symlink(m_root / "a", m_root / "a" / "self");
  fs::create_directories(m_root / "locked" / "inner");
  ASSERT_EQ(0, ::chmod((m_root / "locked").c_str(), 0));

  IShellFolder* big = Bind(m_root / "big");
  EXPECT_EQ(Names(big, SHCONTF_FOLDERS).size(), 10000u);
  big->Release();
  // The loop: a/self/self/self is a folder with sub-folders, each level listed on demand.
  IShellFolder* deep = Bind(m_root / "a" / "self" / "self" / "self");
  ASSERT_NE(deep, nullptr);
  auto names = Names(deep, SHCONTF_FOLDERS);
  // Three levels into the loop the listing still shows the link itself, since each bind goes just
  // as deep as the path says.
  EXPECT_NE(std::find(names.begin(), names.end(), "self"), names.end());
  deep->Release();
  IShellFolder* locked = Bind(m_root / "locked");
  ASSERT_NE(locked, nullptr);
  // No names are checked, because the result depends on who runs the test: root can read a folder
  // of mode 0, an ordinary user cannot.
  Names(locked, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);  // whatever it may read; it must come back
  locked->Release();
  ::chmod((m_root / "locked").c_str(), 0755);
}

TEST_F(ShellNamespaceTest, TheVerbsRunTheOpenerWithThePathAsOneArgument) {
  // A fake opener on PATH records its arguments, one a line.
  const fs::path bin = m_home / "bin", record = m_home / "args.txt";
  fs::create_directories(bin);
  // The script writes the record afresh on each run. An argument that had been split would show up
  // as more than one line.
  q7test::WriteFile(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                          record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The fake's folder comes first, so it is found before an xdg-open installed on the machine.
  q7test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  // A quote, a command substitution, a semicolon and spaces: a shell given this name unquoted
  // would split it or run part of it.
  const fs::path odd = m_root / "it's $(here); x";
  fs::create_directories(odd);

  IShellFolder* tree = Bind(m_root);
  LPITEMIDLIST id = plat::comdlg::MakeIdList({{plat::comdlg::ItemKind::Folder, odd.filename().string()}});
  PCUITEMID_CHILD one[] = {id};
  IContextMenu* menu = nullptr;
  ASSERT_EQ(S_OK, tree->GetUIObjectOf(nullptr, 1, one, uuidof<IContextMenu>(), nullptr, reinterpret_cast<void**>(&menu)));
  HMENU popup = CreatePopupMenu();
  // The low word of the result is the number of ids used. Ids start at 1, so the two entries have
  // ids 1 and 2.
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 0x7FF0, CMF_EXPLORE) & 0xFFFF, 2);
  EXPECT_EQ(GetMenuItemCount(popup), 2);
  char verb[128] = {};
  // Verbs are asked for by offset from the first id, so 1 here means the second entry.
  ASSERT_EQ(S_OK, menu->GetCommandString(1, GCS_VERBA, nullptr, verb, sizeof verb));
  EXPECT_STREQ(verb, "explore");
  // MAKEINTRESOURCEA(0) puts an offset where a verb string could stand, so this invokes the first
  // entry.
  CMINVOKECOMMANDINFO info{sizeof info, 0, nullptr, MAKEINTRESOURCEA(0), nullptr, nullptr, 1, 0, nullptr};
  EXPECT_EQ(S_OK, menu->InvokeCommand(&info));
  // Read straight after the call, so the opener must have finished by the time InvokeCommand
  // returns.
  EXPECT_EQ(q7test::ReadFile(record), odd.string() + "\n");
  // The size on a 64-bit platform: four 4-byte fields and five 8-byte ones, 16 + 40 = 56, with no
  // padding between them.
  EXPECT_EQ(static_cast<std::size_t>(56), sizeof(CMINVOKECOMMANDINFO));
  DestroyMenu(popup);
  menu->Release();
  ILFree(id);
  tree->Release();
}

TEST_F(ShellNamespaceTest, TheDesktopsIconsAndNamesComeFromTheSystemList) {
  LPITEMIDLIST desktop = nullptr;
  SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop);
  SHFILEINFOW info{};
  DWORD_PTR list = SHGetFileInfoW(reinterpret_cast<const wchar_t*>(desktop), 0, &info, sizeof info,
                                  SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  // With SHGFI_SYSICONINDEX the return value is the image list itself, and iIcon is an index into
  // it.
  EXPECT_EQ(list, reinterpret_cast<DWORD_PTR>(plat::comdlg::SystemImageList()));
  EXPECT_STREQ(info.szDisplayName, L"Desktop");
  EXPECT_EQ(info.iIcon, plat::comdlg::kIconDesktop);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(plat::comdlg::SystemImageList(), &cx, &cy));
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(ImageList_GetImageCount(plat::comdlg::SystemImageList()), plat::comdlg::kIconCount);
  ILFree(desktop);
}

}  // namespace

// The system pictures are drawn over what is there: their empty corners leave a window's white white (a
// device bitmap would have dropped their alpha and shown black squares), their shapes in their colours.
TEST(SystemPictures, EmptyPartsShowWhatIsBehindThem) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen and not from dc: a new memory DC holds a one-pixel monochrome bitmap, and
  // a bitmap compatible with that would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16 * plat::comdlg::kIconCount, 16);
  ReleaseDC(nullptr, screen);
  // The old bitmap is kept so that it can be selected back before the delete; GDI does not delete
  // a bitmap that is still selected into a DC.
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 16 * plat::comdlg::kIconCount, 16};
  // The background goes in before the pictures, so a pixel that still has this colour was left
  // alone by the drawing.
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  for (int i = 0; i < plat::comdlg::kIconCount; ++i)
    ASSERT_TRUE(ImageList_Draw(plat::comdlg::SystemImageList(), i, dc, 16 * i, 0, ILD_NORMAL));
  const COLORREF white = GetSysColor(COLOR_WINDOW);
  // Each picture has a cell 16 pixels wide, so picture i covers x from 16 * i to 16 * i + 15; the
  // two pixels tested are the cell's opposite corners.
  for (int i : {plat::comdlg::kIconFolder, plat::comdlg::kIconFolderOpen, plat::comdlg::kIconFile}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetPixel(dc, 16 * i + 0, 0), white);
    EXPECT_EQ(GetPixel(dc, 16 * i + 15, 15), white);
  }
  // Pixels inside the shapes must differ from the background; otherwise a picture that drew
  // nothing would pass the corner checks.
  EXPECT_NE(GetPixel(dc, 16 * plat::comdlg::kIconFolder + 8, 9), white);  // the folder itself
  EXPECT_EQ(GetPixel(dc, 16 * plat::comdlg::kIconFile + 3, 8), RGB(0x40, 0x40, 0x40));  // the sheet's edge
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}
