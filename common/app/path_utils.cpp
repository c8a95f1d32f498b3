/*
 * Handles slash-separated wide paths, both as text and on the disk. Most text functions finish in
 * CanonicalizePath, which normalises absolute paths and leaves relative ones as they are. Disk
 * functions mostly pass their argument through Disk, which resolves it against the current folder
 * and gives the native form for the platform or POSIX call. The folder walks list one level at a
 * time, ask JoinFits before they build a child's path with Joined, and then call themselves for
 * subfolders. The last part checks single file names and replaces characters that are refused.
 */
#include "common/app/path_utils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/app/conversion.h"
#include "common/app/helpers.h"
#include "platform/base/unicode.h"
#include "platform/fs/trash.h"
#include "platform/fs/wildcard.h"

namespace {

std::string Native(const std::wstring& path) { return plat::WideToNativePath(path); }
std::wstring Wide(const std::string& path) { return plat::NativePathToWide(path); }

// Lexical normal form of an absolute path.
std::wstring Canonical(const std::wstring& path) {
  // The parts are views into path, so path must stay unchanged until out has been built.
  std::vector<std::wstring_view> parts;
  std::wstring_view rest = path;
  while (!rest.empty()) {
    auto slash = rest.find(L'/');
    std::wstring_view part = rest.substr(0, slash);
    rest = slash == std::wstring_view::npos ? std::wstring_view() : rest.substr(slash + 1);
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      // At the root there is nothing to remove, so ".." is dropped there: "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::wstring out;
  out.reserve(path.size());
  for (auto part : parts) {
    out += L'/';
    out += part;
  }
  // A trailing slash is kept because other functions here read it as the mark of a folder:
  // "/a//b/./" becomes "/a/b/". When no part is left, as with "/a/..", the result is "/"; testing
  // out first also keeps back() from being called on an empty path.
  if (out.empty() || path.back() == L'/') out += L'/';
  return out;
}

// The path resolved against the current folder, canonical; empty on failure.
std::wstring FullPath(const std::wstring& path) {
  if (path.empty() || path.size() > kMaxPathChars) return {};
  std::wstring full = path;
  if (path[0] != L'/') {
    std::wstring cwd = Wide(plat::CurrentFolder());
    if (cwd.empty()) return {};
    full = cwd + L"/" + path;
  }
  full = Canonical(full);
  // The length is checked a second time because the current folder in front can push a short
  // relative path over the limit.
  return full.size() > kMaxPathChars ? std::wstring() : full;
}

// What a disk operation acts on: the path resolved lexically first, so "." and
// ".." mean what the path text says, whether or not the folders they pass
// through exist ("a/new/x/../made" is "a/new/made" even before "a/new/x" is).
std::string Disk(const std::wstring& path) {
  // When the path cannot be resolved, the text goes on as it was given. The failure does not show
  // here, so the caller's own test or the platform call has to deal with it.
  std::wstring full = FullPath(path);
  return Native(full.empty() ? path : full);
}

std::vector<std::wstring> Components(const std::wstring& canonical) {
  std::vector<std::wstring> parts;
  // Starts behind the leading slash, so the path must be absolute. Empty pieces are skipped, which
  // makes "/a/b/" and "/a/b" give the same two parts, while "/" gives none.
  std::size_t start = 1;
  while (start < canonical.size()) {
    auto slash = canonical.find(L'/', start);
    if (slash == std::wstring::npos) slash = canonical.size();
    if (slash > start) parts.push_back(canonical.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Relative path from a full folder path to a full target path.
std::wstring RelativeBetween(const std::wstring& fromFolder, const std::wstring& to) {
  auto from = Components(fromFolder);
  auto target = Components(to);
  std::size_t common = 0;
  while (common < from.size() && common < target.size() && from[common] == target[common]) ++common;
  std::wstring out;
  // From "/a/b/c" to "/a/d/e" one part is shared, so two steps up and the rest of the target give
  // "../../d/e". A target inside the folder starts with a dot instead: "/a" to "/a/b" gives "./b",
  // and a folder to itself gives ".".
  if (common == from.size()) {
    out = L".";
  } else {
    for (std::size_t i = common; i < from.size(); ++i) out += i == common ? L".." : L"/..";
  }
  for (std::size_t i = common; i < target.size(); ++i) out += L"/" + target[i];
  return out;
}

std::wstring FolderOfFile(const std::wstring& full) {
  auto slash = full.rfind(L'/');
  // The root must keep its slash: "/x" gives "/", where cutting at the slash would leave an empty
  // text. "/a/x" gives "/a".
  return slash == 0 ? std::wstring(L"/") : full.substr(0, slash);
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  return AppendPath(path, name);
}

// Whether Joined of a folder and an entry's name fits in a path. When it does
// not, AppendPath hands back the folder itself, and a walk that went on with
// that would visit the same folder forever.
bool JoinFits(const std::wstring& folder, const std::wstring& name) {
  // Counts the slash under the same condition as AppendPath adds it. The two have to change
  // together, or a join that is approved here could still be refused there.
  bool slash = !folder.empty() && folder.back() != L'/';
  return folder.size() + (slash ? 1 : 0) + name.size() <= kMaxPathChars;
}

}  // namespace

// ---- Path text ------------------------------------------------------------

std::wstring& CanonicalizePath(std::wstring& path) {
  // A relative path is left alone, since a leading ".." in it can only be resolved once the folder
  // it starts from is known.
  if (!path.empty() && path[0] == L'/' && path.size() <= kMaxPathChars) path = Canonical(path);
  return path;
}

std::wstring& SetCanonicalPath(std::wstring& path, const std::wstring& source) {
  path = source;
  return CanonicalizePath(path);
}

std::wstring& SetCanonicalPath(std::wstring& path, const wchar_t* source) {
  if (source)
    path = source;
  else
    path.clear();
  return CanonicalizePath(path);
}

std::wstring& TakeCanonicalPath(std::wstring& path, std::wstring& source) {
  path = std::move(source);
  // A moved-from string holds an unspecified value, so it is cleared to give the caller a definite
  // empty one.
  source.clear();
  return CanonicalizePath(path);
}

void ClearPath(std::wstring& path) { path.clear(); }

// An absolute name replaces the folder: "/a" with "/b" gives "/b". A relative one is added and
// then normalised, so "/a" with "../b" gives "/b" too. The result is built in a separate string,
// which leaves folder unchanged when it would be too long.
std::wstring& AppendPath(std::wstring& folder, const std::wstring& name) {
  std::wstring joined;
  if (name.empty()) {
    joined = folder;
  } else if (folder.empty() || name[0] == L'/') {
    joined = name;
  } else {
    joined = folder;
    if (joined.back() != L'/') joined += L'/';
    joined += name;
  }
  if (joined.size() > kMaxPathChars) return folder;
  folder = std::move(joined);
  return CanonicalizePath(folder);
}

std::wstring GetParentDir(const std::wstring& path) {
  std::wstring full = FullPath(path);
  // A path that ends in a slash counts as a folder and is returned as its own parent: "/a/b/"
  // stays "/a/b/", while "/a/b" gives "/a". Code that wants to climb must cut the slash first, as
  // CreateDirectoryTree does.
  if (full.empty() || full.back() == L'/') return full;
  return FolderOfFile(full);
}

std::wstring GetFileName(const std::wstring& path, bool withExtension) {
  std::wstring full = FullPath(path);
  if (full.empty() || full.back() == L'/') return {};
  std::wstring name = full.substr(full.rfind(L'/') + 1);
  if (!withExtension) {
    // The last dot decides, so "a.tar.gz" becomes "a.tar", and a name whose one dot comes first,
    // such as ".profile", becomes empty.
    auto dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
  }
  return name;
}

std::wstring GetExtension(const std::wstring& path) {
  std::wstring name = GetFileName(path, true);
  auto dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

std::wstring& RemoveExtension(std::wstring& path) {
  auto start = path.rfind(L'/');
  start = start == std::wstring::npos ? 0 : start + 1;
  // Looks at the last component alone, so that "/a.b/c" is not cut at the folder's dot. The names
  // "." and ".." are excluded because their dots do not start an extension.
  std::wstring_view last = std::wstring_view(path).substr(start);
  auto dot = last.rfind(L'.');
  if (dot != std::wstring_view::npos && last != L"." && last != L"..") path.erase(start + dot);
  return CanonicalizePath(path);
}

std::wstring& EnsureExtension(std::wstring& path, const std::wstring& extension) {
  if (extension.empty()) return path;
  std::wstring ext = extension[0] == L'.' ? extension : L"." + extension;
  // The comparison is exact, including case: "a.txt" stays as it is for "txt" or ".txt", but
  // "a.TXT" becomes "a.TXT.txt".
  if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) return path;
  path += ext;
  return CanonicalizePath(path);
}

std::wstring& ReplaceExtension(std::wstring& path, const std::wstring& extension) {
  RemoveExtension(path);
  // With an empty extension EnsureExtension returns at once, so the old extension is removed and
  // nothing takes its place.
  return EnsureExtension(path, extension);
}

std::wstring GetRelativePath(const std::wstring& base, const std::wstring& target) {
  std::wstring fullBase = FullPath(base), fullTarget = FullPath(target);
  std::wstring result = target;
  if (!fullBase.empty() && !fullTarget.empty()) {
    // The base may be a folder or a file. It counts as a folder if the disk says so or if its text
    // ends in a slash; otherwise its parent is the starting point. The result for a base without a
    // slash thus depends on what exists at the time of the call.
    std::wstring folder = IsDirectory(base) || fullBase.back() == L'/' ? fullBase : FolderOfFile(fullBase);
    result = RelativeBetween(folder, fullTarget);
  }
  return CanonicalizePath(result);
}

bool MakeRelativeTo(std::wstring& path, const std::wstring& baseFolder) {
  std::wstring fullBase = FullPath(baseFolder), fullPath = FullPath(path);
  if (fullBase.empty() || fullPath.empty()) return false;
  // The base is taken as a folder without asking the disk, unlike in GetRelativePath. When either
  // path cannot be resolved, the function has already returned and path is unchanged.
  std::wstring relative = RelativeBetween(fullBase, fullPath);
  AssignPath(path, relative.c_str());
  return true;
}

bool IsRootPath(const std::wstring& path) { return path == L"/"; }

bool IsRelativePath(const std::wstring& path) { return path.empty() || path[0] != L'/'; }

std::wstring& RemoveBlanks(std::wstring& path) {
  TrimChar(path, L' ');
  return CanonicalizePath(path);
}

std::wstring& RemoveTrailingBackslash(std::wstring& path) {
  // The size test protects the root, which would otherwise turn into an empty path and then count
  // as relative.
  if (path.size() > 1 && path.back() == L'/') path.pop_back();
  return CanonicalizePath(path);
}

std::wstring QuotePath(const std::wstring& path) { return L"\"" + path + L"\""; }

// Reports the text piece by piece without normalising it: "/a/b" gives Root("/"), Folder("a/") and
// File("b"). Folder pieces keep their slash, and a path that ends in one finishes without a File
// call. The visitor stops the walk by returning false from Root or Folder.
void WalkPathComponents(const std::wstring& path, IPathComponentVisitor& visitor) {
  std::size_t start = 0;
  if (!path.empty() && path[0] == L'/') {
    if (!visitor.Root(L"/")) return;
    start = 1;
  }
  while (start < path.size()) {
    auto slash = path.find(L'/', start);
    if (slash == std::wstring::npos) {
      visitor.File(path.substr(start));
      return;
    }
    if (!visitor.Folder(path.substr(start, slash + 1 - start))) return;
    start = slash + 1;
  }
}

// ---- Disk queries and changes -----------------------------------------------

bool PathExists(const std::wstring& path) {
  return !path.empty() && plat::QueryAttributes(Disk(path)) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD attrs = plat::QueryAttributes(Disk(path));
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDirectoryTree(const std::wstring& path) {
  std::wstring p = FullPath(path);
  // Trailing slashes are cut next because GetParentDir returns a path ending in one unchanged, and
  // the climb below would then stop at parent == p.
  if (p.empty()) p = path;
  while (p.size() > 1 && p.back() == L'/') p.pop_back();
  if (p.empty() || !plat::UsablePath(Native(p))) return false;
  if (IsRootPath(p) || PathExists(p)) return true;
  std::wstring parent = GetParentDir(p);
  // Parents are made first, from the top down: with just "/a" present, "/a/b/c" recurses up to
  // "/a", then makes "/a/b" and last "/a/b/c". The test parent == p keeps the recursion from going
  // on without end.
  if (parent.empty() || parent == p || !CreateDirectoryTree(parent)) return false;
  std::string native = Native(p);
  if (::mkdir(native.c_str(), 0777) == 0) return true;
  // Made by someone else meanwhile: the folder is there, which is what was asked.
  return errno == EEXIST && IsDirectory(p);
}

bool CreateParentDirectory(const std::wstring& path) {
  std::wstring parent = GetParentDir(path);
  return !parent.empty() && CreateDirectoryTree(parent);
}

bool DeleteFileIfExists(const std::wstring& path) {
  if (path.empty()) return false;
  const std::string disk = Disk(path);
  // unlink removes a link itself and not its target; DeleteFolder relies on this for linked
  // folders. A missing file gives false.
  return plat::UsablePath(disk) && ::unlink(disk.c_str()) == 0;
}

bool RecycleFile(const std::wstring& path) { return PathExists(path) && plat::MoveToTrash(Disk(path)); }

bool RecycleFiles(const std::vector<std::wstring>& paths) {
  bool any = false, ok = true;
  for (const auto& path : paths) {
    // Missing paths are passed over and do not count as failures, but if none of the paths exists
    // the result is false. A failed move does not stop the ones after it.
    if (!PathExists(path)) continue;
    any = true;
    if (!plat::MoveToTrash(Disk(path))) ok = false;
  }
  return any && ok;
}

bool DeleteFolder(const std::wstring& path, bool recursive) {
  std::wstring folder = FullPath(path);
  while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
  // The test comes after resolving, so a text such as "/a/..", which resolves to the root, is
  // refused as well.
  if (folder.empty() || IsRootPath(folder)) return false;
  DWORD attrs = plat::QueryAttributes(Native(folder));
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A link to a folder goes by itself; what it points at is not ours to empty.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return DeleteFileIfExists(folder);
  if (recursive) {
    // The listing's attributes decide; entries it leaves out keep the folder, and rmdir says so.
    std::vector<plat::DirEntry> entries;
    plat::ListFolder(Native(folder), entries);
    for (const auto& entry : entries) {
      const DWORD entryAttrs = entry.attributes;
      if (entryAttrs & (FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_SYSTEM)) continue;
      std::wstring name = Wide(entry.name);
      if (!JoinFits(folder, name)) continue;
      std::wstring path = Joined(folder, name);
      bool isFolder = (entryAttrs & FILE_ATTRIBUTE_DIRECTORY) && !(entryAttrs & FILE_ATTRIBUTE_REPARSE_POINT);
      // Stops at the first entry that cannot be deleted. What was removed before that is gone, so
      // a false result can leave the folder partly emptied.
      if (!(isFolder ? DeleteFolder(path, true) : DeleteFileIfExists(path))) return false;
    }
  }
  const std::string native = Native(folder);
  return plat::UsablePath(native) && ::rmdir(native.c_str()) == 0;
}

std::wstring GetModulePath() {
  std::wstring path = Wide(plat::ExecutablePath());
  return CanonicalizePath(path);
}

std::wstring GetModuleFolder() {
  std::wstring module = GetModulePath();
  return module.empty() ? module : GetParentDir(module);
}

std::wstring GetTempFolder() {
  // The added slash marks the result as a folder for the functions that look for one; if the text
  // already ends in a slash, normalising folds the two together.
  std::wstring folder = Wide(plat::TempFolder()) + L"/";
  return CanonicalizePath(folder);
}

std::wstring GetCurrentFolder() {
  std::wstring folder = Wide(plat::CurrentFolder());
  return CanonicalizePath(folder);
}

std::wstring MakeTempFileName(const std::wstring& folder, const std::wstring& prefix) {
  std::wstring canonical = folder;
  CanonicalizePath(canonical);
  std::string made = plat::CreateUniqueTempFile(Native(canonical), Native(prefix.substr(0, 3)));
  std::wstring path = Wide(made);
  return CanonicalizePath(path);
}

std::wstring MakeTempFileInTempFolder() { return MakeTempFileName(GetTempFolder(), TempFilePrefix()); }

bool GetFileUrl(const std::wstring& path, std::string& utf8Url) {
  std::wstring full = FullPath(path);
  if (full.empty()) return false;
  std::string url = plat::FileUrlFromPath(Native(full));
  // The limit is applied to the finished URL in bytes, so a path within the limit can still be
  // refused if its URL is longer. utf8Url is written on success alone.
  if (url.empty() || url.size() > kMaxPathChars) return false;
  utf8Url = std::move(url);
  return true;
}

bool GetFileUrl(const std::wstring& path, std::wstring& url) {
  std::string narrow;
  if (!GetFileUrl(path, narrow)) return false;
  url = Wide(narrow);
  return true;
}

bool QueryFileAttributes(const std::wstring& path, plat::FileInfo& info) {
  return !path.empty() && plat::QueryInfo(Disk(path), info);
}

bool QueryFileSize(const std::wstring& path, std::uint64_t& size) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait until some process opens it for
  // writing. As the file is really opened, one that the process may not read has no size here.
  plat::UniqueFd fd = plat::OpenFile(Disk(path), O_RDONLY | O_NONBLOCK);
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  size = std::uint64_t(st.st_size);
  return true;
}

bool QueryLastWriteTime(const std::wstring& path, FILETIME& lastWrite) {
  plat::UniqueFd fd = plat::OpenFile(Disk(path), O_RDONLY | O_NONBLOCK);
  struct stat st;
  // Folders are accepted here, while QueryFileSize turns them down.
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return false;
  lastWrite = plat::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

bool TouchPath(const std::wstring& path) {
  const std::string disk = Disk(path);
  // A null time pointer sets both the access and the modification time to now. The call does not
  // create a missing file, and the flag 0 makes it follow a link to its target.
  return !path.empty() && plat::UsablePath(disk) && ::utimensat(AT_FDCWD, disk.c_str(), nullptr, 0) == 0;
}

bool RenamePath(std::wstring& path, const std::wstring& newPath) {
  if (!PathExists(path) || newPath.empty()) return false;
  std::wstring target = newPath;
  CanonicalizePath(target);
  // path is changed after the move has succeeded, so on failure it still names the old place. A
  // relative newPath is resolved for the move but stays relative in path.
  if (!plat::MovePath(Disk(path), Disk(target))) return false;
  path = std::move(target);
  return true;
}

bool CopyFolderTree(const std::wstring& target, const std::wstring& source, const CopyTreeFilter& filter) {
  std::vector<plat::DirEntry> entries;
  if (!plat::ListFolder(Disk(source), entries)) return false;
  bool ok = true;
  for (const auto& entry : entries) {
    std::wstring name = Wide(entry.name);
    // An entry the filter refuses is left out with all that lies below it and does not count as a
    // failure. Other entries that cannot be copied set ok to false, and the loop goes on, so a
    // false result can come with a partly filled target.
    if (filter && !filter(source, name)) continue;
    if (!JoinFits(source, name) || !JoinFits(target, name)) {
      ok = false;
      continue;
    }
    std::wstring from = Joined(source, name), to = Joined(target, name);
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // never follow a link into a loop
      if (!CreateDirectoryTree(to) || !CopyFolderTree(to, from, filter)) ok = false;
    } else if (entry.attributes & FILE_ATTRIBUTE_SYSTEM) {
      ok = false;  // reading a FIFO or device would block or never end
    } else if (!plat::CopyFile(Disk(from), Disk(to), false)) {
      ok = false;
    }
  }
  return ok;
}

// ---- Listing -----------------------------------------------------------------

std::vector<std::wstring> SplitPatternList(const std::wstring& patterns) {
  std::vector<std::wstring> out;
  SplitText(patterns, L";", out);
  return out;
}

bool MatchesPatternList(const std::vector<std::wstring>& patterns, const std::wstring& name) {
  for (const auto& pattern : patterns)
    if (plat::WildcardMatch(pattern, name)) return true;
  return false;
}

void FindFiles(const std::wstring& folder, const std::wstring& patterns, std::vector<std::wstring>& out,
               bool namesOnly, bool includeFolders, bool includeHidden, bool recurse) {
  DWORD excluded = FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_SYSTEM;
  if (!includeFolders) excluded |= FILE_ATTRIBUTE_DIRECTORY;
  if (!includeHidden) excluded |= FILE_ATTRIBUTE_HIDDEN;
  FindFilesByAttributes(folder, patterns, out, namesOnly, 0, excluded, recurse);
}

void FindFilesByAttributes(const std::wstring& folder, const std::wstring& patterns, std::vector<std::wstring>& out,
                           bool namesOnly, DWORD required, DWORD excluded, bool recurse) {
  std::wstring canonical = folder;
  CanonicalizePath(canonical);
  std::vector<std::wstring> pieces = SplitPatternList(patterns);
  if (pieces.empty()) return;
  std::vector<plat::DirEntry> entries;
  if (!plat::ListFolder(Disk(canonical), entries)) return;
  const bool single = pieces.size() < 2;
  for (const auto& entry : entries) {
    std::wstring name = Wide(entry.name);
    if (single && !plat::WildcardMatch(pieces[0], name)) continue;
    const DWORD attrs = entry.attributes;
    // One matching bit of required is enough, and one bit of excluded is enough to reject. A mask
    // of 0 turns its test off.
    bool passes = (required == 0 || (attrs & required)) && (excluded == 0 || !(attrs & excluded));
    const bool reachable = JoinFits(canonical, name);
    // The descent does not depend on passes, so files can be reported from a folder that is itself
    // excluded from the result. Links to folders are not entered, which keeps a link to a parent
    // from causing endless recursion.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && recurse && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT) && reachable)
      FindFilesByAttributes(Joined(canonical, name), patterns, out, namesOnly, required, excluded, recurse);
    if (passes && !single) passes = MatchesPatternList(pieces, name);
    // A bare name needs no joined path, so namesOnly reports it even where the full path would be
    // too long.
    if (passes && (namesOnly || reachable)) out.push_back(namesOnly ? name : Joined(canonical, name));
  }
}

void FindFilesFiltered(const std::wstring& folder, const std::wstring& patterns, std::vector<std::wstring>& out,
                       bool namesOnly, const std::function<bool()>& cancel,
                       const std::function<bool(const std::wstring& folderName)>& folderTest,
                       const std::wstring& relativeBase) {
  // Cancelling is asked for on entry and after each listed entry. What was found up to then stays
  // in out.
  if (cancel && cancel()) return;
  std::wstring canonical = folder;
  CanonicalizePath(canonical);
  std::vector<std::wstring> pieces = SplitPatternList(patterns);
  std::vector<plat::DirEntry> entries;
  if (!plat::ListFolder(Disk(canonical), entries)) return;
  // Subfolders are collected here and entered after the loop, so the files of a folder come before
  // those of its subfolders.
  std::vector<std::wstring> subfolders;
  for (const auto& entry : entries) {
    std::wstring name = Wide(entry.name);
    // Names such as "..x" are passed over like "." and ".."; ".x" is listed.
    const bool skipped = name.size() >= 2 && name[0] == L'.' && name[1] == L'.';
    // So are entries beyond the longest path.
    if (!skipped && JoinFits(canonical, name) && JoinFits(relativeBase, name)) {
      if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        bool enter = !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (!folderTest || folderTest(name));
        if (enter) subfolders.push_back(name);
      } else if (MatchesPatternList(pieces, name)) {
        // relativeBase grows with each level. If it starts empty, a search in "/r" that finds
        // "/r/a/x.txt" reports "a/x.txt" with namesOnly, and the full path without it.
        out.push_back(namesOnly ? Joined(relativeBase, name) : Joined(canonical, name));
      }
    }
    if (cancel && cancel()) return;
  }
  for (const auto& name : subfolders)
    FindFilesFiltered(Joined(canonical, name), patterns, out, namesOnly, cancel, folderTest,
                      Joined(relativeBase, name));
}

// ---- File-name validity ------------------------------------------------------

namespace {

// Returns 0 for a valid name, a positive character code for the first character that is refused,
// and a negative code for faults that no single character explains: -1 for an empty or overlong
// name or an embedded zero, and -2 and below for reserved device names. The length is counted in
// units of Char, so in bytes for narrow text and in wide characters otherwise.
template <typename Char>
int CheckName(std::basic_string_view<Char> name) {
  if (name.empty() || name.size() >= 256) return -1;
  std::size_t firstDot = name.size();
  bool other = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned code = std::make_unsigned_t<Char>(name[i]);
    // An embedded zero would cut the name short once it reaches the system; its
    // own code, 0, would read as "valid".
    if (code == 0) return -1;
    if (code < 32) return int(code);
    switch (code) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return int(code);
      case '.':
        if (firstDot == name.size()) firstDot = i;
        break;
      default:
        other = true;
    }
  }
  // Reached without any other character, the name consists of dots alone, like "." or "..", and
  // the dot itself is reported.
  if (!other) return '.';
  // With a leading dot the part before the first dot is empty and cannot equal a reserved name.
  if (name[0] == '.') return 0;
  std::string base;
  // Just the part before the first dot is compared, in capitals, so "con.tar.gz" is refused as
  // "CON" with -4.
  for (std::size_t i = 0; i < firstDot; ++i) {
    unsigned code = std::make_unsigned_t<Char>(name[i]);
    if (code >= 128) return 0;  // no reserved name holds other characters
    base += char(code >= 'a' && code <= 'z' ? code - 32 : code);
  }
  static const struct {
    const char* name;
    int code;
  } kReserved[] = {{"CLOCK$", -2}, {"AUX", -3}, {"CON", -4}, {"NUL", -5}, {"PRN", -6}};
  for (const auto& r : kReserved)
    if (base == r.name) return r.code;
  // The digit is folded into the code: COM1 to COM9 give -7 to -15, and LPT1 to LPT9 give -16 to
  // -24, so the ranges do not overlap.
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    int digit = base[3] - '0';
    if (base.compare(0, 3, "COM") == 0) return -6 - digit;
    if (base.compare(0, 3, "LPT") == 0) return -15 - digit;
  }
  return 0;
}

}  // namespace

int CheckFileName(const wchar_t* name) { return name ? CheckName(std::wstring_view(name)) : -1; }
int CheckFileName(std::wstring_view name) { return CheckName(name); }
int CheckFileName(std::string_view name) { return CheckName(name); }

bool IsValidFileName(std::wstring_view name) { return CheckName(name) == 0; }

bool MakeValidFileName(std::wstring& name, wchar_t replacement) {
  // Each round replaces every occurrence of one refused character: "x?y*z" with '_' becomes
  // "x_y*z", then "x_y_z". A refused character that equals the replacement ends the loop, so it
  // cannot run forever. Negative codes end it too, since they name no character to replace;
  // earlier replacements then remain in name.
  for (;;) {
    int code = CheckName(std::wstring_view(name));
    if (code == 0) return true;
    // A replacement that is itself refused would be found again at once.
    if (code < 0 || wchar_t(code) == replacement) return false;
    ReplaceCharacter(name, wchar_t(code), replacement);
  }
}

void ReplaceCharacter(std::wstring& text, wchar_t character, wchar_t replacement) {
  for (auto& ch : text)
    if (ch == character) ch = replacement;
}
