/*
 * Checks the path helpers mainly as text first, where dots, separators, extensions and reserved
 * names are settled, and then against real files in a temporary folder. The disk operations bring
 * a path into canonical form before they use it, so several tests pass through folders that never
 * exist. PathDisk gives each test its own folder, and Listing fills that folder with a fixed tree
 * from which the search tests derive exact results, including their order. Expected values are
 * wide strings, so native paths are converted before they are compared.
 */
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/app/helpers.h"
#include "common/app/path_utils.h"
#include "platform/base/unicode.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;
using q7test::ReadFile;
using q7test::TempDir;
using q7test::WriteFile;

namespace {

// For names known to be UTF-8; names with other bytes go through NativePathToWide instead.
std::wstring W(const fs::path& p) { return plat::Utf8ToWideString(p.string()); }

// Taking the path by value gives each helper a modifiable string of its own, so the tests can pass
// literals.
std::wstring Canon(std::wstring p) { return CanonicalizePath(p); }
std::wstring Appended(std::wstring folder, const std::wstring& name) { return AppendPath(folder, name); }
std::wstring Ensured(std::wstring p, const std::wstring& ext) { return EnsureExtension(p, ext); }
std::wstring Replaced(std::wstring p, const std::wstring& ext) { return ReplaceExtension(p, ext); }
std::wstring Removed(std::wstring p) { return RemoveExtension(p); }

// Restores the current folder after a test changes it.
struct ScopedCwd {
  // Initialised before the constructor body runs, so it holds the folder from before the change.
  fs::path old = fs::current_path();
  explicit ScopedCwd(const fs::path& p) { fs::current_path(p); }
  ~ScopedCwd() { fs::current_path(old); }
};

}  // namespace

// Absolute paths lose dots and doubled separators and cannot climb above the root, so /../.. ends
// at /. Relative paths stay as written, and a trailing separator is kept.
TEST(PathText, CanonicalFormAndCombination) {
  EXPECT_EQ(Canon(L"/a/./b/../c"), L"/a/c");
  EXPECT_EQ(Canon(L"../x"), L"../x");
  EXPECT_EQ(Canon(L"a/./b/../c"), L"a/./b/../c");
  EXPECT_EQ(Canon(L"/a/b/"), L"/a/b/");
  EXPECT_EQ(Canon(L"/a/b/.."), L"/a");
  EXPECT_EQ(Canon(L"/../.."), L"/");
  EXPECT_EQ(Canon(L"//a///b"), L"/a/b");
  EXPECT_EQ(Canon(L""), L"");

  // Joined first and resolved afterwards: /a/../b.txt becomes /b.txt.
  EXPECT_EQ(Appended(L"/a", L"../b.txt"), L"/b.txt");
  EXPECT_EQ(Appended(L"", L"x.ld"), L"x.ld");
  EXPECT_EQ(Appended(L"/a/", L"b"), L"/a/b");
  EXPECT_EQ(Appended(L"/", L"b"), L"/b");
  // An absolute name replaces the folder instead of being added to it.
  EXPECT_EQ(Appended(L"/a", L"/abs/x"), L"/abs/x");
  EXPECT_EQ(Appended(L"rel", L"x"), L"rel/x");
  // The name alone uses up the whole limit, so the joined path cannot fit and the folder is left
  // unchanged.
  std::wstring longName(kMaxPathChars, L'n');
  EXPECT_EQ(Appended(L"/a", longName), L"/a");

  std::wstring path;
  // Assignment follows the same rule: relative text is copied as it is, absolute text is resolved.
  EXPECT_EQ(AssignPath(path, L"../a/../b"), L"../a/../b");
  EXPECT_EQ(AssignPath(path, L"/x/y/../z"), L"/x/z");
  std::wstring source = L"/p/./q";
  EXPECT_EQ(TakeCanonicalPath(path, source), L"/p/q");
  // The source is emptied, as the text has been handed over.
  EXPECT_TRUE(source.empty());
}

TEST(PathText, ParentFileNameAndExtension) {
  // A path that ends in a separator already names a folder and is its own parent here. Dots are
  // resolved first, so /a/./b/../c becomes /a/c and then /a.
  struct {
    const wchar_t* path;
    const wchar_t* parent;
  } parents[] = {{L"/a", L"/"}, {L"/", L"/"}, {L"/a/b/", L"/a/b/"}, {L"/a/b.txt", L"/a"}, {L"/a/./b/../c", L"/a"}};
  for (auto& c : parents) EXPECT_EQ(GetParentDir(c.path), c.parent) << c.path;

  // Without the extension only the last one is cut, so report.final keeps its inner dot.
  EXPECT_EQ(GetFileName(L"/dir/report.final.txt", false), L"report.final");
  EXPECT_EQ(GetFileName(L"/dir/report.final.txt", true), L"report.final.txt");
  EXPECT_EQ(GetFileName(L"/dir/", true), L"");
  EXPECT_EQ(GetFileName(L"", true), L"");
  EXPECT_EQ(GetExtension(L"archive.tar.gz"), L".gz");
  EXPECT_EQ(GetExtension(L"/x/noext"), L"");
  // A leading dot starts an extension too, so the whole name is returned.
  EXPECT_EQ(GetExtension(L".profile"), L".profile");
  // Only the last component counts; the dot in the folder name is not an extension.
  EXPECT_EQ(GetExtension(L"/d.ir/file"), L"");

  // Relative paths resolve against the current folder.
  TempDir dir;
  // Declared after dir, so the old current folder is restored before the temporary one goes away.
  ScopedCwd cwd(dir.path());
  // Compared with current_path() because dir.path() may spell the same folder differently when
  // links are involved.
  EXPECT_EQ(GetParentDir(L"sub/file.txt"), W(fs::current_path() / "sub"));
  EXPECT_EQ(GetFileName(L"sub/file.txt", false), L"file");

  EXPECT_EQ(Removed(L"/a.b/c"), L"/a.b/c");
  EXPECT_EQ(Removed(L"/a.b/c.d.e"), L"/a.b/c.d");
  // Extensions are compared by case, so XML does not count as xml and the new one is appended. The
  // dot in the argument is optional.
  EXPECT_EQ(Ensured(L"a.XML", L"xml"), L"a.XML.xml");
  EXPECT_EQ(Ensured(L"a.xml", L".xml"), L"a.xml");
  EXPECT_EQ(Ensured(L"a", L""), L"a");
  EXPECT_EQ(Replaced(L"/x/Q7.exe", L".dmp"), L"/x/Q7.dmp");
  EXPECT_EQ(Replaced(L"/x/Q7", L"dmp"), L"/x/Q7.dmp");
}

TEST(PathText, RelativePathsRootsAndWalking) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  WriteFile(dir / "a/f.txt", "");
  std::wstring a = W(dir / "a");
  // The base exists as a folder, so the result starts from inside it.
  EXPECT_EQ(GetRelativePath(a, a + L"/b/c.txt"), L"./b/c.txt");
  EXPECT_EQ(GetRelativePath(a + L"/f.txt", a + L"/b/c.txt"), L"./b/c.txt");  // a file base counts by its folder
  EXPECT_EQ(GetRelativePath(a + L"/b", a + L"/f.txt"), L"../f.txt");
  EXPECT_EQ(GetRelativePath(a, a), L".");
  EXPECT_EQ(GetRelativePath(L"/x/y", L"/z/w"), L"../z/w");  // /x/y does not exist: a file in /x
  fs::create_directories(dir / "Up");
  EXPECT_EQ(GetRelativePath(W(dir / "Up"), W(dir / "up/x")), L"../up/x");  // names differing by case differ

  std::wstring p = L"/base/x/y.ld";
  // Here the base counts as a folder even if /base does not exist; by the GetRelativePath rule
  // above the result would be ./base/x/y.ld.
  EXPECT_TRUE(MakeRelativeTo(p, L"/base"));
  EXPECT_EQ(p, L"./x/y.ld");

  EXPECT_TRUE(IsRootPath(L"/"));
  EXPECT_FALSE(IsRootPath(L"/a"));
  EXPECT_FALSE(IsRootPath(L""));
  EXPECT_TRUE(IsRelativePath(L"a/b"));
  // Empty text is relative, and it is not a root either.
  EXPECT_TRUE(IsRelativePath(L""));
  EXPECT_FALSE(IsRelativePath(L"/a"));

  std::wstring blanks = L"  /a/./b  ";
  // Trims the ends and resolves the dots as well.
  EXPECT_EQ(RemoveBlanks(blanks), L"/a/b");
  // The root keeps its separator, since removing it would leave an empty path.
  std::wstring root = L"/", trailing = L"/a/b/";
  EXPECT_EQ(RemoveTrailingBackslash(root), L"/");
  EXPECT_EQ(RemoveTrailingBackslash(trailing), L"/a/b");
  EXPECT_EQ(QuotePath(L"/a b"), L"\"/a b\"");

  // Notes each callback with a letter for its kind, so one list shows both the order and the
  // method called.
  struct Recorder : IPathComponentVisitor {
    std::vector<std::wstring> calls;
    std::size_t stopAt = 100;
    bool Add(const std::wstring& s) {
      calls.push_back(s);
      // False asks the walk to stop. With stopAt at 2, the second call is still recorded and then
      // returns false, because 2 < 2 fails.
      return calls.size() < stopAt;
    }
    bool Root(const std::wstring& r) override { return Add(L"R" + r); }
    bool Folder(const std::wstring& f) override { return Add(L"D" + f); }
    bool File(const std::wstring& f) override { return Add(L"F" + f); }
  } rec;
  WalkPathComponents(L"/usr/lib/x.so", rec);
  // Folders arrive with their trailing separator and the file without one.
  EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"R/", L"Dusr/", L"Dlib/", L"Fx.so"}));
  rec.calls.clear();
  rec.stopAt = 2;
  WalkPathComponents(L"/usr/lib/", rec);
  EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"R/", L"Dusr/"}));
}

TEST(FileNames, CheckAndRepair) {
  // Zero means valid, and a positive code is the character that is not allowed, such as 63 for the
  // question mark. Of the negative codes, -1 stands for a bad length or an embedded NUL and the
  // others for reserved device names. Those are found in any case and with any extension, but
  // COM0, conx and .con are not reserved.
  struct {
    const wchar_t* name;
    int code;
  } cases[] = {{L"com1.txt", -7}, {L"COM0", 0},     {L"a?b", 63},     {L"...", 46},      {L"lpt9", -24},
               {L"Clock$.x", -2}, {L"aux", -3},     {L"con.", -4},    {L"NUL", -5},      {L"prn.txt", -6},
               {L".con", 0},      {L"a\tb", 9},     {L"a/b", '/'},    {L"ok name.ld", 0}, {L"", -1},
               {L"Ärger.txt", 0}, {L"conx", 0}};
  for (auto& c : cases) EXPECT_EQ(CheckFileName(c.name), c.code) << c.name;
  EXPECT_EQ(CheckFileName(static_cast<const wchar_t*>(nullptr)), -1);
  // 255 characters is the longest name accepted.
  EXPECT_EQ(CheckFileName(std::wstring(255, L'x')), 0);
  EXPECT_EQ(CheckFileName(std::wstring(256, L'x')), -1);
  EXPECT_EQ(CheckFileName(std::string_view("com3")), -9);
  // The length is passed explicitly, because a plain literal would end at the NUL and hide it from
  // the check.
  EXPECT_EQ(CheckFileName(std::wstring_view(L"a\0b", 3)), -1);
  EXPECT_EQ(CheckFileName(std::string_view("x\0", 2)), -1);
  EXPECT_TRUE(IsValidFileName(L"x.ld"));

  std::wstring name = L"a?b*c?";
  EXPECT_TRUE(MakeValidFileName(name, L'_'));
  EXPECT_EQ(name, L"a_b_c_");
  name = L"lpt1.txt";
  // A reserved name has no bad character to replace, so it cannot be repaired.
  EXPECT_FALSE(MakeValidFileName(name, L'_'));
  name = L"a?b";
  EXPECT_FALSE(MakeValidFileName(name, L'*'));  // refused replacement: ends instead of looping
  name = L"a?b";
  // NUL is refused as a replacement too.
  EXPECT_FALSE(MakeValidFileName(name, L'\0'));
  name = L"a.b";
  ReplaceCharacter(name, L'.', L'-');
  EXPECT_EQ(name, L"a-b");
}

// Empty pieces at the front and in the middle are kept, while one after a final separator is
// dropped.
TEST(PatternList, Splitting) {
  EXPECT_EQ(SplitPatternList(L"*.xml;*.q7cfg"), (std::vector<std::wstring>{L"*.xml", L"*.q7cfg"}));
  EXPECT_EQ(SplitPatternList(L"a;;b"), (std::vector<std::wstring>{L"a", L"", L"b"}));
  EXPECT_EQ(SplitPatternList(L"a;"), (std::vector<std::wstring>{L"a"}));
  EXPECT_TRUE(SplitPatternList(L"").empty());
  EXPECT_EQ(SplitPatternList(L";a"), (std::vector<std::wstring>{L"", L"a"}));
  // An empty pattern does not match the name x.
  EXPECT_FALSE(MatchesPatternList({L""}, L"x"));
}

// The framework builds a new fixture object for each test, so no test sees another's files.
class PathDisk : public ::testing::Test {
 protected:
  std::wstring Path(const std::string& rel) const { return W(m_dir / rel); }
  TempDir m_dir;
};

TEST_F(PathDisk, DirectoryTreesAreMadeAndRemoved) {
  EXPECT_TRUE(CreateDirectoryTree(Path("new1/new2/new3")));
  EXPECT_TRUE(fs::is_directory(m_dir / "new1/new2/new3"));
  EXPECT_TRUE(CreateDirectoryTree(Path("t1/t2/")));
  EXPECT_TRUE(fs::is_directory(m_dir / "t1/t2"));
  WriteFile(m_dir / "file", "x");
  // Anything already present counts as success, even a file; only a path below that file fails.
  EXPECT_TRUE(CreateDirectoryTree(Path("file")));
  EXPECT_FALSE(CreateDirectoryTree(Path("file/below")));
  EXPECT_FALSE(CreateDirectoryTree(L""));
  EXPECT_TRUE(CreateDirectoryTree(L"/"));
  // Creates everything except the last component, which is taken as the file name.
  EXPECT_TRUE(CreateParentDirectory(Path("p1/p2/file.txt")));
  EXPECT_TRUE(fs::is_directory(m_dir / "p1/p2"));

  WriteFile(m_dir / "new1/a.txt", "1");
  WriteFile(m_dir / "new1/new2/.hidden", "1");
  EXPECT_FALSE(DeleteFolder(Path("new1"), false));  // not empty
  // The recursive form also has to remove the hidden file and the empty folder below.
  EXPECT_TRUE(DeleteFolder(Path("new1"), true));
  EXPECT_FALSE(fs::exists(m_dir / "new1"));
  // A folder that is already gone counts as failure.
  EXPECT_FALSE(DeleteFolder(Path("new1"), true));
  // The root is refused even with recursion.
  EXPECT_FALSE(DeleteFolder(L"/", true));
  EXPECT_FALSE(DeleteFolder(Path("file"), true));
}

TEST_F(PathDisk, DotComponentsMeanWhatThePathTextSays) {
  // Each operation sees the lexical form, though "x" never exists on disk.
  EXPECT_TRUE(CreateDirectoryTree(Path("a/new/./x/../made")));
  // Given the raw text, the system would look for x on disk and fail, so success shows that the
  // dots were resolved beforehand.
  EXPECT_TRUE(fs::is_directory(m_dir / "a/new/made"));
  EXPECT_FALSE(fs::exists(m_dir / "a/new/x"));
  {
    ScopedCwd cwd(m_dir.path());
    // CanonicalizePath leaves relative text alone, so the relative case has to be checked
    // separately.
    EXPECT_TRUE(CreateDirectoryTree(L"r/new/./x/../made"));
  }
  EXPECT_TRUE(fs::is_directory(m_dir / "r/new/made"));
  EXPECT_FALSE(fs::exists(m_dir / "r/new/x"));
  EXPECT_TRUE(CreateParentDirectory(Path("b/./y/../c/file.txt")));
  EXPECT_TRUE(fs::is_directory(m_dir / "b/c"));
  WriteFile(m_dir / "a/new/made/f", "12");
  EXPECT_TRUE(PathExists(Path("a/new/x/../made/f")));
  EXPECT_TRUE(IsDirectory(Path("a/x/../new/made")));
  std::uint64_t size = 0;
  EXPECT_TRUE(QueryFileSize(Path("a/z/../new/made/./f"), size));
  EXPECT_EQ(size, 2u);
  EXPECT_TRUE(TouchPath(Path("a/z/../new/made/f")));
  std::wstring renamed = Path("a/q/../new/made/f");
  EXPECT_TRUE(RenamePath(renamed, Path("a/q/../new/g")));
  // RenamePath stores the new path in its first argument, in canonical form.
  EXPECT_EQ(renamed, Path("a/new/g"));
  EXPECT_TRUE(DeleteFileIfExists(Path("a/q/../new/g")));
  EXPECT_TRUE(DeleteFolder(Path("a/q/../new"), true));
  EXPECT_FALSE(fs::exists(m_dir / "a/new"));
}

TEST_F(PathDisk, NamesThatAreNotUtf8StayReachable) {
  // Bytes a listing would once have turned into U+FFFD: the paths it gave did not exist.
  const std::string names[] = {"caf\xe9.txt", "\xff\xfe", "a\xc3", "\xe2\x82x", "\xed\xa0\x80", "ok-\xef\xbf\xbd"};
  fs::create_directories(m_dir / "odd/sub");
  for (const std::string& n : names) {
    // Each file holds its own name, so its content later shows which file was really reached.
    WriteFile(m_dir / "odd" / n, n);
    WriteFile(m_dir / "odd/sub" / n, n);
  }
  std::vector<std::wstring> found;
  FindFiles(Path("odd"), L"*", found, false, false, false, true);
  // Every name exists in odd and in odd/sub, so six names give twelve paths.
  ASSERT_EQ(found.size(), 2 * std::size(names));
  for (const std::wstring& f : found) {
    EXPECT_TRUE(PathExists(f));
    // Converting to native bytes and back must give the same text, or a listed path could not be
    // opened.
    EXPECT_EQ(plat::NativePathToWide(plat::WideToNativePath(f)), f);
  }
  std::wstring one = Path("odd") + L"/" + plat::NativePathToWide("caf\xe9.txt");
  EXPECT_EQ(plat::WideToNativePath(one), (m_dir / "odd/caf\xe9.txt").string());
  EXPECT_TRUE(RenamePath(one, Path("odd/renamed")));
  EXPECT_EQ(ReadFile(m_dir / "odd/renamed"), "caf\xe9.txt");
  EXPECT_TRUE(DeleteFolder(Path("odd"), true));
  EXPECT_FALSE(fs::exists(m_dir / "odd"));
}

TEST_F(PathDisk, PathsHoldingNulTouchNothing) {
  WriteFile(m_dir / "victim", "precious");
  fs::create_directories(m_dir / "dir");
  // Built with an explicit length, so the NUL and the x behind it stay in the string. A call that
  // stopped at the NUL would act on victim itself.
  const std::wstring victim = Path("victim") + std::wstring(L"\0x", 2);
  const std::wstring dir = Path("dir") + std::wstring(L"\0x", 2);
  EXPECT_FALSE(DeleteFileIfExists(victim));
  EXPECT_FALSE(RecycleFile(victim));
  EXPECT_FALSE(TouchPath(victim));
  EXPECT_FALSE(DeleteFolder(dir, false));
  // Stopping at the NUL here would create the folder new, which is checked below.
  EXPECT_FALSE(CreateDirectoryTree(Path("new") + std::wstring(L"\0/x", 3)));
  EXPECT_EQ(ReadFile(m_dir / "victim"), "precious");
  EXPECT_TRUE(fs::is_directory(m_dir / "dir"));
  EXPECT_FALSE(fs::exists(m_dir / "new"));
}

TEST_F(PathDisk, DeleteFolderLeavesSystemEntriesAndNeverFollowsLinks) {
  fs::create_directories(m_dir / "victim/sub");
  // A named pipe is neither a file nor a folder; it is left in place, and so the whole deletion
  // reports failure.
  ASSERT_EQ(::mkfifo((m_dir / "victim/sub/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(DeleteFolder(Path("victim"), true));
  EXPECT_TRUE(fs::exists(m_dir / "victim/sub/pipe"));

  fs::create_directories(m_dir / "keep");
  WriteFile(m_dir / "keep/precious", "x");
  fs::create_directories(m_dir / "tree");
  // The link leads out of the tree: the link itself must go, while the folder it points to keeps
  // its file.
  fs::create_directory_symlink(m_dir / "keep", m_dir / "tree/link");
  EXPECT_TRUE(DeleteFolder(Path("tree"), true));
  EXPECT_FALSE(fs::exists(m_dir / "tree"));
  EXPECT_EQ(ReadFile(m_dir / "keep/precious"), "x");
}

TEST_F(PathDisk, FilesAreDeletedRenamedAndQueried) {
  WriteFile(m_dir / "f.txt", "12345");
  EXPECT_TRUE(PathExists(Path("f.txt")));
  EXPECT_FALSE(IsDirectory(Path("f.txt")));
  EXPECT_TRUE(IsDirectory(Path("")));
  std::uint64_t size = 0;
  EXPECT_TRUE(QueryFileSize(Path("f.txt"), size));
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(QueryFileSize(Path("missing"), size));
  FILETIME before{}, after{};
  ASSERT_TRUE(QueryLastWriteTime(Path("f.txt"), before));
  // Access and modification times, both set to 1,000 seconds after the epoch.
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (m_dir / "f.txt").c_str(), old, 0), 0);
  // Read again, because the first query only showed that the call works and its value is now out
  // of date.
  ASSERT_TRUE(QueryLastWriteTime(Path("f.txt"), before));
  EXPECT_TRUE(TouchPath(Path("f.txt")));
  ASSERT_TRUE(QueryLastWriteTime(Path("f.txt"), after));
  // The high half grows by one about every 429 seconds, so between 1970 and now it differs clearly
  // and the low half can be ignored.
  EXPECT_GT(after.dwHighDateTime, before.dwHighDateTime);
  EXPECT_FALSE(TouchPath(Path("missing")));
  plat::FileInfo info;
  ASSERT_TRUE(QueryFileAttributes(Path("f.txt"), info));
  EXPECT_EQ(info.size, 5u);
  EXPECT_FALSE(QueryFileAttributes(Path("missing"), info));

  std::wstring p = Path("f.txt");
  WriteFile(m_dir / "taken", "t");
  // POSIX rename would silently replace the target, so the refusal has to come from RenamePath.
  EXPECT_FALSE(RenamePath(p, Path("taken")));
  EXPECT_EQ(ReadFile(m_dir / "taken"), "t");
  // The folder sub does not exist; the text is resolved to g.txt first.
  EXPECT_TRUE(RenamePath(p, Path("sub/../g.txt")));
  EXPECT_EQ(p, Path("g.txt"));
  EXPECT_EQ(ReadFile(m_dir / "g.txt"), "12345");
  std::wstring missing = Path("missing");
  EXPECT_FALSE(RenamePath(missing, Path("x")));

  EXPECT_TRUE(DeleteFileIfExists(Path("g.txt")));
  EXPECT_FALSE(DeleteFileIfExists(Path("g.txt")));
  fs::create_directory(m_dir / "d");
  // Folders are not deleted by the file helper, not even empty ones.
  EXPECT_FALSE(DeleteFileIfExists(Path("d")));
}

TEST_F(PathDisk, RecycleMovesIntoTheHomeTrash) {
  // Moves the home folder to a temporary place, so the user's real trash is not touched.
  q7test::TempHome home;
  WriteFile(m_dir / "old.ld", "data");
  EXPECT_TRUE(RecycleFile(Path("old.ld")));
  EXPECT_FALSE(fs::exists(m_dir / "old.ld"));
  fs::path trash = home / ".local/share/Trash";
  EXPECT_EQ(ReadFile(trash / "files/old.ld"), "data");
  // The info file records the original absolute path, from which the file can be restored.
  EXPECT_NE(ReadFile(trash / "info/old.ld.trashinfo").find("Path=" + (m_dir / "old.ld").string() + "\n"),
            std::string::npos);
  EXPECT_FALSE(RecycleFile(Path("old.ld")));

  WriteFile(m_dir / "x", "1");
  // One moved file is enough for success; the call fails when nothing could be moved.
  EXPECT_TRUE(RecycleFiles({Path("x"), Path("not-there")}));
  EXPECT_TRUE(fs::exists(trash / "files/x"));
  EXPECT_FALSE(RecycleFiles({Path("not-there")}));
}

TEST_F(PathDisk, TempNamesAndUrlsAndModule) {
  // Prefixes are cut to three characters, so VRNX and VRN start alike and the rest of the name has
  // to differ.
  std::wstring a = MakeTempFileName(Path(""), L"VRNX");
  std::wstring b = MakeTempFileName(Path(""), L"VRN");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(GetFileName(a).substr(0, 3), L"VRN");
  EXPECT_EQ(GetExtension(a), L".TMP");
  EXPECT_EQ(GetParentDir(a), W(m_dir.path()));
  EXPECT_TRUE(MakeTempFileName(Path("missing"), L"VRN").empty());
  std::wstring inTemp = MakeTempFileInTempFolder();
  ASSERT_FALSE(inTemp.empty());
  // GetTempFolder ends with a separator and GetParentDir does not.
  EXPECT_EQ(GetParentDir(inTemp) + L"/", GetTempFolder());
  DeleteFileIfExists(inTemp);

  std::wstring url;
  EXPECT_TRUE(GetFileUrl(L"/a b/x.ld", url));
  // Blanks are escaped, while the separators stay as they are.
  EXPECT_EQ(url, L"file:///a%20b/x.ld");
  std::string narrow;
  EXPECT_TRUE(GetFileUrl(L"/ü", narrow));
  // The letter takes two bytes in UTF-8, and each byte is escaped separately.
  EXPECT_EQ(narrow, "file:///%C3%BC");
  EXPECT_FALSE(GetFileUrl(L"", url));

  // This is the name of the test program, so renaming its build target breaks this check.
  EXPECT_EQ(GetFileName(GetModulePath()), L"q7_app_tests");
  EXPECT_EQ(GetModuleFolder() + L"/" + GetFileName(GetModulePath()), GetModulePath());
  EXPECT_EQ(GetCurrentFolder(), W(fs::current_path()));
}

// Builds a tree in which each odd entry tests one rule: .h.a is hidden, ..odd.a starts like the
// parent entry, sub.a is a folder that matches a file pattern, and pipe.a is not a regular file.
class Listing : public PathDisk {
 protected:
  void SetUp() override {
    for (const char* f : {"x.a", "y.b", "z.c", ".h.a", "sub/s.a", "sub/t.b", "sub/deep/d.a", "sub.a/in.a", "..odd.a"})
      Write(f);
    ASSERT_EQ(::mkfifo((m_dir / "pipe.a").c_str(), 0600), 0);
  }
  void Write(const std::string& rel) {
    // Parent folders are made on demand, so the list in SetUp needs to name only files.
    fs::create_directories((m_dir / rel).parent_path());
    WriteFile(m_dir / rel, "x");
  }
};

TEST_F(Listing, TwoPatternsRecursiveSubfolderContentFirst) {
  std::vector<std::wstring> out;
  // The four flags ask, in order, for bare names, folder entries, hidden entries and recursion.
  FindFiles(Path(""), L"*.a;*.b", out, true, true, false, true);
  // ".h.a" is hidden, "pipe.a" a system entry; folder entries pass only when their names match.
  // Entries in name order: "sub" (not kept, its name matches neither) is entered first.
  EXPECT_EQ(out, (std::vector<std::wstring>{L"d.a", L"s.a", L"t.b", L"in.a", L"sub.a", L"x.a", L"y.b"}));

  out.clear();
  // The opposite choice: full paths and hidden names, but no folders and no recursion. So sub.a is
  // missing, and pipe.a still does not count as a file.
  FindFiles(Path(""), L"*.a;*.b", out, false, false, true, false);
  std::wstring base = W(m_dir.path());
  EXPECT_EQ(out, (std::vector<std::wstring>{base + L"/..odd.a", base + L"/.h.a", base + L"/x.a", base + L"/y.b"}));
}

TEST_F(Listing, OnePatternEntersOnlyMatchingFolders) {
  std::vector<std::wstring> out;
  // With a single pattern, a folder is entered only if its own name matches. The folder sub fails
  // *.a, which hides s.a and d.a; sub.a is entered but not listed, because folder entries are off.
  FindFiles(Path(""), L"*.a", out, true, false, false, true);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"in.a", L"x.a"}));
  out.clear();
  // This pattern also accepts sub, although that name has no dot.
  FindFiles(Path(""), L"*.*", out, true, true, false, false);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"sub", L"sub.a", L"x.a", L"y.b", L"z.c"}));
  out.clear();
  // The directory attribute is required, so only folders are left.
  FindFilesByAttributes(Path(""), L"*", out, true, FILE_ATTRIBUTE_DIRECTORY, 0, false);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"sub", L"sub.a"}));
  out.clear();
  // A missing folder and an empty pattern both leave the list empty.
  FindFiles(Path("missing"), L"*", out, true, true, true, true);
  FindFiles(Path(""), L"", out, true, true, true, true);
  EXPECT_TRUE(out.empty());
}

TEST_F(Listing, FilteredGivesRelativePathsFilesBeforeSubfolders) {
  std::vector<std::wstring> out;
  FindFilesFiltered(Path(""), L"*.a;*.b", out, true, {}, {}, L"");
  // "..odd.a" is passed over like "..", ".h.a" is listed.
  EXPECT_EQ(out, (std::vector<std::wstring>{L".h.a", L"pipe.a", L"x.a", L"y.b", L"sub/s.a", L"sub/t.b", L"sub/deep/d.a",
                                            L"sub.a/in.a"}));

  out.clear();
  // The second callback decides which folders are entered. It accepts only sub, so sub/deep and
  // sub.a are skipped; with the flag off, the paths are full ones.
  FindFilesFiltered(Path(""), L"*.a", out, false, {}, [](const std::wstring& n) { return n == L"sub"; }, L"");
  std::wstring base = W(m_dir.path());
  EXPECT_EQ(out, (std::vector<std::wstring>{base + L"/.h.a", base + L"/pipe.a", base + L"/x.a", base + L"/sub/s.a"}));

  out.clear();
  int asked = 0;
  // The first callback stops the search when it returns true, which happens at the fourth
  // question, when asked becomes 4.
  FindFilesFiltered(Path(""), L"*", out, true, [&] { return ++asked > 3; }, {}, L"");
  // Asked after "..odd.a" (passed over), ".h.a" and "pipe.a"; stopped at "sub", subfolders never entered.
  EXPECT_EQ(out, (std::vector<std::wstring>{L".h.a", L"pipe.a"}));

  Write("..dir/in.a");  // a folder named like ".." is not entered either
  out.clear();
  FindFilesFiltered(Path(""), L"in.a", out, true, {}, {}, L"");
  EXPECT_EQ(out, (std::vector<std::wstring>{L"sub.a/in.a"}));
}

TEST_F(Listing, CopyFolderTreeCopiesWhatTheFilterAccepts) {
  TempDir target;
  // The pipe is neither a file nor a folder, so it is taken out to leave a tree that can be copied
  // whole.
  fs::remove(m_dir / "pipe.a");
  bool ok = CopyFolderTree(W(target.path()), Path(""),
                           [](const std::wstring&, const std::wstring& name) { return name != L"z.c"; });
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadFile(target / "sub/deep/d.a"), "x");
  EXPECT_TRUE(fs::exists(target / "..odd.a"));
  EXPECT_FALSE(fs::exists(target / "z.c"));
  // Shows that a second copy overwrites files that already exist.
  WriteFile(target / "x.a", "changed");
  EXPECT_TRUE(CopyFolderTree(W(target.path()), Path("")));
  EXPECT_EQ(ReadFile(target / "x.a"), "x");
  EXPECT_FALSE(CopyFolderTree(W(target.path()), Path("missing")));
}

namespace {

// Removes a tree that may lie deeper than a path can name, working from descriptors.
void RemoveTreeAt(int parentFd, const char* name) {
  // Opens only real folders: a file or a link fails here and is unlinked by name instead, so a
  // link is never followed.
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    ::unlinkat(parentFd, name, 0);
    return;
  }
  // Names are collected before anything is deleted, so the folder does not change while it is
  // being read.
  std::vector<std::string> names;
  // The stream takes over the descriptor it is given and closedir closes it, so it gets a
  // duplicate and fd stays usable below.
  if (DIR* dir = ::fdopendir(::dup(fd))) {
    while (dirent* e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(dir);
  }
  // Each name is relative to its parent's descriptor, so the total depth never matters to the
  // system calls; one descriptor per level stays open.
  for (const auto& n : names) RemoveTreeAt(fd, n.c_str());
  ::close(fd);
  ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

}  // namespace

// Twenty-five levels of 201 characters, separators included, make 5,025, which is more than the
// 4,096 that Linux allows in a path.
TEST_F(PathDisk, TreesDeeperThanAPathCanNameEndInsteadOfRecursingForever) {
  // Folders of 200 characters, 25 deep: the deepest ones lie beyond the longest path.
  const std::string level(200, 'd');
  fs::create_directory(m_dir / "deep");
  int fd = ::open((m_dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    // Goes down by descriptor, since a full path would soon be too long to open.
    int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    ::close(::openat(fd, "f.a", O_WRONLY | O_CREAT, 0644));
  }
  ::close(fd);
  // Works from a destructor, so the tree is also removed when an assertion leaves the test early.
  struct Cleanup {
    fs::path top;
    ~Cleanup() {
      int parent = ::open(top.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
      RemoveTreeAt(parent, top.filename().c_str());
      ::close(parent);
    }
  } cleanup{m_dir / "deep"};

  std::vector<std::wstring> out;
  FindFiles(Path("deep"), L"*.a;*.b", out, false, true, false, true);
  ASSERT_FALSE(out.empty());
  for (const auto& p : out) EXPECT_EQ(GetFileName(p), L"f.a");  // never the folder itself under a file's name
  std::size_t reachable = out.size();
  // Fewer than all 25 files proves that the tree really goes beyond the limit and that the search
  // ended there.
  EXPECT_LT(reachable, 25u);

  out.clear();
  FindFilesFiltered(Path("deep"), L"*.a", out, true, {}, {}, L"");
  // Both searches have to give up at the same depth.
  EXPECT_EQ(out.size(), reachable);

  TempDir target;
  // Part of the tree cannot be reached, so copying and deleting must report failure rather than a
  // partial success.
  EXPECT_FALSE(CopyFolderTree(W(target.path()), Path("deep")));
  EXPECT_FALSE(DeleteFolder(Path("deep"), true));
}
