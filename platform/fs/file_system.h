// The file layer: entries with Windows-style attribute bits, folder listing,
// copy and move, exclusive temporary files, file URLs and the process's own
// folders. Paths are native POSIX paths in UTF-8; nothing here throws for a
// file-system failure: results say false or empty and errno is left set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

// Attribute bits as the listing reports them. The mapping onto POSIX:
// DIRECTORY for folders; HIDDEN for names beginning with "."; READONLY when
// the owner may not write; REPARSE_POINT for symbolic links (with DIRECTORY
// when the link points at a folder); SYSTEM for entries that are neither files,
// folders nor links (devices, sockets, FIFOs); NORMAL when no other bit is set.
// TEMPORARY is never set by the file system here.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Windows share flags. Linux has no mandatory sharing, so callers may pass
// them for their documentation value; the file layer does not enforce them.
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

namespace plat {

// Owns a file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

// False, with errno EINVAL, for a path holding a NUL byte: the system would
// cut the name there and act on another file. Every call here that takes a
// path refuses such a path this way.
bool UsablePath(std::string_view path);

// Opens with O_CLOEXEC, retrying on EINTR.
UniqueFd OpenFile(const std::string& path, int flags, unsigned mode = 0666);

// Opens an existing regular file for reading without blocking on what is not
// one: a FIFO or device is refused (EINVAL), a folder too (EISDIR). The
// descriptor is blocking again once returned.
UniqueFd OpenRegularFile(const std::string& path);

// Opens a file for writing from its start, making it (with mode, less the
// umask) when absent, for writers of a file the user names. What is not a
// regular file is refused without blocking and left as it is: a FIFO or device
// (EINVAL), a folder (EISDIR). A link is followed, as by the other writers of a
// named file. An existing file is emptied only once it is known to be regular;
// the descriptor blocks as usual.
UniqueFd OpenRegularFileForWriting(const std::string& path, unsigned mode = 0666);

// Writes every byte, retrying on EINTR and short writes; false (errno set) when a write fails.
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads from the descriptor's position to its end, whatever size fstat claims
// (files of /proc say 0). False when a read fails; out then holds nothing.
bool ReadToEnd(int fd, std::string& out);
// OpenRegularFile, then ReadToEnd.
bool ReadRegularFile(const std::string& path, std::string& out);

struct FileInfo {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  std::uint64_t size = 0;      // bytes, 0 for folders
  FILETIME creationTime{};     // the inode's change time: POSIX keeps no creation time
  FILETIME lastAccessTime{};
  FILETIME lastWriteTime{};
};

// Information on the entry itself (a link is not followed, but a link to a
// folder carries DIRECTORY as well as REPARSE_POINT). False when it is missing.
bool QueryInfo(const std::string& path, FileInfo& info);
// The attribute bits of the entry, INVALID_FILE_ATTRIBUTES when missing.
DWORD QueryAttributes(const std::string& path);

// Seconds and nanoseconds since 1970 as a Windows file time (100 ns since 1601).
FILETIME FileTimeFromUnix(std::int64_t seconds, long nanoseconds);

struct DirEntry {
  std::string name;
  DWORD attributes = 0;
};

// The entries of a folder without "." and "..", sorted by name ignoring case
// (then by exact name), so listings come in the same order on every system.
// False when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<DirEntry>& out);

// Copies a regular file's contents (links followed) and its permission bits; with
// failIfExists false an existing target is replaced. The copy is written to a
// temporary name beside the target, flushed and renamed over it, so a failed copy
// leaves the old target as it was; then the folder is flushed (FlushFolderOf), and
// a failure there fails the copy too, the copy in place.
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists);

// Moves a file or folder to a name that must not exist yet. Across file
// systems a file is copied and then deleted; a folder tree is copied and then
// removed (links inside it are recreated, not followed), once the copy is on
// disk; a failure removes the copy and keeps the source.
bool MovePath(const std::string& source, const std::string& target);

// Flushes the folder that holds path, so that a name just made, renamed or
// removed there survives a crash. False (errno set) when the folder cannot be
// opened or flushed: what was done under the name may then be lost. A file
// system that cannot flush folders at all (EINVAL) counts as flushed.
bool FlushFolderOf(const std::string& path);

// Creates a new empty file "<folder>/<prefix><hex>.TMP" (prefix as given, hex
// in capitals, at most four digits) with O_EXCL, so a name that exists is never
// handed out; mode 0600. Returns the file's path, or empty when the folder
// cannot take one.
std::string CreateUniqueTempFile(const std::string& folder, std::string_view prefix);

// Saving a file so that readers see the old or the new bytes, never a part:
// the bytes go to a new temporary file beside the target, which is flushed to
// disk and renamed over the target, and then the folder is flushed so the rename
// survives a crash. On any failure before the rename the temporary file is
// removed, the target is as it was and errno says why. A folder that cannot be
// flushed after the rename (kFlushFolder) fails the save as well: the new bytes
// are in place then, but a crash may still bring the old file back.
enum class AtomicWriteStage { kNone, kCreate, kPermissions, kWrite, kFlush, kClose, kRename, kFlushFolder };

struct AtomicWriteOptions {
  // The temporary file is "<target><tempPrefix><8 hex digits><tempSuffix>"; a
  // target whose name already ends in a non-empty tempSuffix loses it first, so
  // temporaries of such targets do not grow longer. A target name too long to
  // take the rest within NAME_MAX is shortened (at a character boundary) in
  // the temporary's name. Temporaries of the same target older than a day
  // (left by a save that was killed) are removed before a new one is made.
  std::string tempPrefix = ".~";
  std::string tempSuffix;
  // An existing target's permission bits carry over to the new file.
  bool keepMode = true;
  // The permission bits of a new file, set exactly (the umask does not apply);
  // without it a new file gets 0666 less the umask.
  std::optional<unsigned> newFileMode;
  // A link at the target is followed and the file it names is replaced; else
  // the link itself is replaced.
  bool followLinks = false;
  // On failure: a readable reason naming the file ("cannot write \"...\": ...")
  // and the step that failed.
  std::string* error = nullptr;
  AtomicWriteStage* failedStage = nullptr;
  // Called with the temporary path once the bytes are on disk, just before the
  // rename (tests stop a process there).
  std::function<void(const std::string& tempPath)> beforeRename;
};

bool WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options);
// For writers that stream: write gets the temporary file's descriptor, open for
// writing at offset 0, and says whether all went well. It must not close it.
bool WriteFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                         const AtomicWriteOptions& options);

// As above, following a link at path and keeping an existing file's permission bits.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

// The file URL of an absolute path: "file://" followed by the path with every
// byte outside the unreserved characters and "/" percent-encoded. Empty for a
// relative path.
std::string FileUrlFromPath(const std::string& absolutePath);

// The running program's file (/proc/self/exe), empty when unknown.
std::string ExecutablePath();
// $TMPDIR when it names a folder, else /tmp.
std::string TempFolder();
// The current folder, empty when it cannot be determined.
std::string CurrentFolder();

}  // namespace plat
