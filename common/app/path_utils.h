// The program's path library: taking paths apart and putting them together,
// canonical form, existence and kind, folder trees, listings with patterns,
// temporary names, file URLs and file-name checks.
//
// Paths are wide strings holding native POSIX paths: "/" is the separator and
// the only root. Canonical form is lexical: in an absolute path (one beginning
// with "/") repeated slashes collapse and "." and ".." components are resolved
// ("/a/./b/../c" gives "/a/c", ".." at the root stays at the root); a trailing
// "/" is kept. A relative path is never canonicalised ("../x" stays "../x").
// Nearly every operation that produces a path gives it in canonical form.
//
// Text comparisons made here are exact (case-sensitive, as the file system is)
// except where a row says otherwise: file-name patterns and reserved device
// names ignore case. Nothing here throws for a file-system failure; results
// say false, an empty path or an unchanged argument.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/fs/file_system.h"

// Longest path the operations that resolve or combine paths produce.
inline constexpr std::size_t kMaxPathChars = PATH_MAX - 1;

// ---- Path text ------------------------------------------------------------

// Absolute: resolved lexically (unchanged when longer than kMaxPathChars);
// relative: unchanged.
std::wstring& CanonicalizePath(std::wstring& path);
// Copies the source in, then CanonicalizePath. A null text gives an empty path.
std::wstring& SetCanonicalPath(std::wstring& path, const std::wstring& source);
std::wstring& SetCanonicalPath(std::wstring& path, const wchar_t* source);
// Takes the source's text over (the source is left empty), then CanonicalizePath.
std::wstring& TakeCanonicalPath(std::wstring& path, std::wstring& source);
void ClearPath(std::wstring& path);

// Joins with one "/" between folder and name; an absolute name replaces the
// folder; an empty folder gives the name. The result is canonical
// ("/a" + "../b.txt" gives "/b.txt"). When it would be longer than
// kMaxPathChars the folder stays unchanged.
std::wstring& AppendPath(std::wstring& folder, const std::wstring& name);

// The full path (resolved against the current folder) without its last
// component: "/x" gives "/", "/a/b.txt" gives "/a", "/" gives "/", and a path
// ending with "/" is its own folder ("/a/b/" gives "/a/b/"). Empty when the
// path cannot be resolved.
std::wstring GetParentDir(const std::wstring& path);
// The last component of the full path, without its extension when
// withExtension is false ("/dir/report.final.txt" gives "report.final");
// empty when the full path ends with "/" or cannot be resolved.
std::wstring GetFileName(const std::wstring& path, bool withExtension = true);
// The last component's text from its last "." on ("archive.tar.gz" gives
// ".gz", ".profile" gives ".profile"); empty without a dot.
std::wstring GetExtension(const std::wstring& path);
// Removes the last "." of the last component and what follows it (dots in
// folder names stay), then canonicalises.
std::wstring& RemoveExtension(std::wstring& path);
// Appends the extension (given with or without its leading ".") unless the
// path already ends with it, compared exactly ("a.XML" + "xml" gives
// "a.XML.xml"). An empty extension leaves the path as it is.
std::wstring& EnsureExtension(std::wstring& path, const std::wstring& extension);
// RemoveExtension, then EnsureExtension ("/x/Q7.exe" + ".dmp" gives "/x/Q7.dmp").
std::wstring& ReplaceExtension(std::wstring& path, const std::wstring& extension);

// The path from base to target: the base counts as a folder when it is an
// existing folder, else as a file (its folder is used). The result starts with
// "./" when the target lies inside the base folder ("/a" to "/a/b/c.txt" gives
// "./b/c.txt") and climbs with "../" otherwise; "." when both are the same
// folder. The target unchanged when either cannot be resolved.
std::wstring GetRelativePath(const std::wstring& base, const std::wstring& target);
// Replaces path by its relative path from baseFolder (taken as a folder
// whether or not it exists); false and unchanged when there is none.
bool MakeRelativeTo(std::wstring& path, const std::wstring& baseFolder);

// Only "/" is a root.
bool IsRootPath(const std::wstring& path);
// The path does not begin with "/" (an empty path is relative).
bool IsRelativePath(const std::wstring& path);
// Removes leading and trailing spaces, then canonicalises.
std::wstring& RemoveBlanks(std::wstring& path);
// Removes one trailing "/" (never from the root), then canonicalises.
std::wstring& RemoveTrailingBackslash(std::wstring& path);
// The path between two double quotes.
std::wstring QuotePath(const std::wstring& path);

// Receives a path's parts in order; a false result stops the walk.
class IPathComponentVisitor {
 public:
  virtual ~IPathComponentVisitor() = default;
  virtual bool Root(const std::wstring& root) = 0;      // "/" of an absolute path
  virtual bool Folder(const std::wstring& folder) = 0;  // each further component with its trailing "/"
  virtual bool File(const std::wstring& file) = 0;      // the last component when no "/" follows it
};
void WalkPathComponents(const std::wstring& path, IPathComponentVisitor& visitor);

// ---- Disk queries and changes -----------------------------------------------

// A file, folder or link of that name exists.
bool PathExists(const std::wstring& path);
// An existing folder (or a link to one).
bool IsDirectory(const std::wstring& path);
// Creates the folder and every missing folder above it, outermost first. True
// when the path exists already (as a folder or a file), is the root, or was
// made (also when another process made it meanwhile). Trailing "/" are ignored;
// an empty path gives false.
bool CreateDirectoryTree(const std::wstring& path);
// CreateDirectoryTree of GetParentDir of the path.
bool CreateParentDirectory(const std::wstring& path);
// True only when the file (or link) existed and was deleted; folders are not deleted.
bool DeleteFileIfExists(const std::wstring& path);
// Moves an existing file or folder into the user's Trash; false for a missing path.
bool RecycleFile(const std::wstring& path);
// RecycleFile for each path of the list that exists; true when at least one
// existed and every existing one was moved.
bool RecycleFiles(const std::vector<std::wstring>& paths);
// Removes a folder; with recursive, its content first (listed with "*.*",
// temporary and system entries excluded, so a folder holding a device, socket
// or FIFO stays and the result is false). The root and missing paths give
// false. A link is removed itself; its target is never entered.
bool DeleteFolder(const std::wstring& path, bool recursive);

// The program's file, canonical.
std::wstring GetModulePath();
// GetParentDir of GetModulePath.
std::wstring GetModuleFolder();
// The folder for temporary files ($TMPDIR or /tmp), ending with "/".
std::wstring GetTempFolder();
// The process's current folder.
std::wstring GetCurrentFolder();
// Creates a new empty file "<folder>/<first three characters of prefix><hex>.TMP"
// that did not exist before; its canonical path, or empty on failure.
std::wstring MakeTempFileName(const std::wstring& folder, const std::wstring& prefix);
// MakeTempFileName of GetTempFolder with the prefix "VRN".
std::wstring MakeTempFileInTempFolder();

// "file:///a%20b/c" for "/a b/c" (a relative path is resolved first); false
// when the path cannot be resolved or the URL would be longer than kMaxPathChars.
bool GetFileUrl(const std::wstring& path, std::wstring& url);
bool GetFileUrl(const std::wstring& path, std::string& utf8Url);

// Attributes (FILE_ATTRIBUTE_*), size and times; false when missing.
bool QueryFileAttributes(const std::wstring& path, plat::FileInfo& info);
// Size of a file that can be opened for reading; false for folders.
bool QueryFileSize(const std::wstring& path, std::uint64_t& size);
bool QueryLastWriteTime(const std::wstring& path, FILETIME& lastWrite);
// Sets the last-access and last-write times of an existing file or folder to now.
bool TouchPath(const std::wstring& path);
// Renames or moves to a name that must not exist; on success path becomes the
// canonical new path.
bool RenamePath(std::wstring& path, const std::wstring& newPath);

// Decides whether CopyFolderTree copies an entry (source folder, entry name).
using CopyTreeFilter = std::function<bool(const std::wstring& sourceFolder, const std::wstring& name)>;
// Copies the source folder's accepted entries into the existing target folder,
// replacing files there and creating subfolders; a failed entry makes the
// result false without stopping. Links to folders are skipped (never
// entered); devices, sockets and FIFOs are not copied and make the result false.
bool CopyFolderTree(const std::wstring& target, const std::wstring& source, const CopyTreeFilter& filter = {});

// ---- Listing -----------------------------------------------------------------
//
// Pattern lists are ";"-separated file-name patterns ("*.xml;*.q7cfg") matched
// with plat::WildcardMatch ("*", "?", case-insensitive, "*.*" matches every
// name). Entries come in name order, ignoring case. Links to folders are
// listed but never entered, and entries deeper than the longest path
// (kMaxPathChars) are left out.

// Splits at ";": an empty piece between two separators stays (it matches
// nothing), a trailing separator adds none, an empty list has no pattern.
std::vector<std::wstring> SplitPatternList(const std::wstring& patterns);
// The name matches one of the patterns.
bool MatchesPatternList(const std::vector<std::wstring>& patterns, const std::wstring& name);

// FindFilesByAttributes with no required attributes, excluding temporary and
// system entries always, folders unless includeFolders, hidden ones unless
// includeHidden.
void FindFiles(const std::wstring& folder, const std::wstring& patterns, std::vector<std::wstring>& out,
               bool namesOnly, bool includeFolders, bool includeHidden, bool recurse);
// Appends the folder's matching entries (names alone, or canonical full
// paths). An entry passes when it has one of the required bits (or required is
// 0) and none of the excluded ones. With one pattern only entries whose names
// match it are considered, so only matching subfolders are entered; with two
// or more every subfolder is entered and passing entries are kept when their
// names match one pattern. With recurse, a subfolder's content is appended
// before the subfolder's own entry.
void FindFilesByAttributes(const std::wstring& folder, const std::wstring& patterns, std::vector<std::wstring>& out,
                           bool namesOnly, DWORD required, DWORD excluded, bool recurse);
// Appends the files (never folders) matching one of the patterns, a folder's
// files before its subfolders' (entered only when folderTest accepts their
// name, or always without a test). namesOnly appends relativeBase joined with
// the name (an empty base gives paths relative to the starting folder:
// "sub/x.ld"), otherwise the full path. Names beginning with ".." are passed
// over ("..x" as well as ".."); ".x" is listed. cancel, when given, is asked
// before starting and after each entry, and stops the whole listing.
void FindFilesFiltered(const std::wstring& folder, const std::wstring& patterns, std::vector<std::wstring>& out,
                       bool namesOnly, const std::function<bool()>& cancel,
                       const std::function<bool(const std::wstring& folderName)>& folderTest,
                       const std::wstring& relativeBase);

// ---- File-name validity ------------------------------------------------------
//
// Names portable to every file system the files may travel to: 0 when valid;
// -1 for a null, empty or 256-character-or-longer name or one holding a zero
// character; the code of the first other character below 32 or of
// " * / : < > ? \ |; 46 for a name of dots only; and
// for a base name (before the first ".") equal, ignoring ASCII case, to a
// reserved device name: CLOCK$ -2, AUX -3, CON -4, NUL -5, PRN -6,
// COM1..COM9 -7..-15, LPT1..LPT9 -16..-24. A name beginning with "." is valid.
int CheckFileName(const wchar_t* name);
int CheckFileName(std::wstring_view name);
int CheckFileName(std::string_view name);
bool IsValidFileName(std::wstring_view name);
// Replaces each invalid character by the replacement until the name is valid;
// false for a reserved name, or when the replacement is itself refused.
bool MakeValidFileName(std::wstring& name, wchar_t replacement);
void ReplaceCharacter(std::wstring& text, wchar_t character, wchar_t replacement);
