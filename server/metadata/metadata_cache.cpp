/*
 * Keeps metadata documents in one folder, each file named by the hex text of its identity, and
 * holds in memory the ones the folder cannot take. Store writes a document unless a matching file
 * is already there. Load looks in memory first, then in the folder, and accepts a file only if its
 * MD5 digest equals the requested identity. Both hold one lock throughout, file access included.
 */
#include "server/metadata/metadata_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/path_utils.h"
#include "common/app/log_mgr.h"
#include "common/app/prefs_mgr.h"
#include "platform/base/unicode.h"
#include "platform/fs/file_system.h"

namespace q7 {

namespace {

// The bytes are the document whose digest names them.
bool HoldsIdentity(const ByteBuffer& bytes, const GUID& identity) {
  // Empty input never matches, not even the digest of zero bytes.
  return !bytes.empty() && GuidEquals(Md5OfBuffer(bytes), identity);
}

// A regular file at the path itself: a link is never followed, a FIFO never waited on.
bool ReadCacheFile(const std::wstring& path, ByteBuffer& bytes) {
  bytes.clear();
  plat::UniqueFd fd(::open(plat::WideToNativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // The type is checked on the open descriptor, so the file tested is the file read even if the
  // path is replaced meanwhile.
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ReadHandleContents(bytes, fd.Get());
}

bool FileHoldsIdentity(const std::wstring& path, const GUID& identity) {
  ByteBuffer bytes;
  return ReadCacheFile(path, bytes) && HoldsIdentity(bytes, identity);
}

}  // namespace

CMetaDataCache::CMetaDataCache(std::wstring folder) : m_folder(std::move(folder)) {}

CMetaDataCache::~CMetaDataCache() {
  // Stays 0, which keeps the files, when there is no context or preferences manager.
  std::int32_t deleteFiles = 0;
  if (IAppContext* context = GetAppContext())
    if (IPrefsMgr* prefs = context->GetPrefsMgr()) deleteFiles = prefs->GetInt("Voren.QM.Preferences.DeleteMetaFiles", 1);
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  // Covers only files this object wrote; one that Store found already valid is not listed and
  // survives.
  if (deleteFiles != 0)
    for (const GUID& identity : m_written) DeleteFileIfExists(PathOf(identity));
  m_written.clear();
}

std::wstring CMetaDataCache::GetFileName(const GUID& identity) { return Utf8ToWide(GuidToHexText(identity)); }

std::wstring CMetaDataCache::PathOf(const GUID& identity) const {
  std::wstring path = m_folder;
  return AppendPath(path, GetFileName(identity));
}

// The caller gets no error: a failed write ends with the bytes in m_unwritten, where Load finds
// them.
void CMetaDataCache::Store(const GUID& identity, const ByteBuffer& bytes) {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  const std::wstring path = PathOf(identity);
  const std::string native = plat::WideToNativePath(path);
  struct stat st {};
  // lstat describes the entry itself, so a link does not pass as a regular file below.
  const bool exists = ::lstat(native.c_str(), &st) == 0;
  // A file that already holds its document stays as it is.
  if (exists && S_ISREG(st.st_mode) && FileHoldsIdentity(path, identity)) return;
  int error = 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = EISDIR;  // a folder of that name stays
  } else if (!CreateDirectoryTree(m_folder)) {
    // Zero in error means success further down, so a failure that left errno at 0 still needs a
    // nonzero code.
    error = errno != 0 ? errno : EACCES;
  } else {
    plat::AtomicWriteOptions options;
    options.followLinks = false;
    if (!plat::WriteFileAtomically(native, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   options))
      error = errno != 0 ? errno : EIO;
  }
  auto unwritten = std::find_if(m_unwritten.begin(), m_unwritten.end(),
                                [&](const auto& entry) { return GuidEquals(entry.first, identity); });
  if (error == 0) {
    if (unwritten != m_unwritten.end()) m_unwritten.erase(unwritten);
    // Rewriting a damaged file must not list its identity twice.
    if (std::none_of(m_written.begin(), m_written.end(), [&](const GUID& g) { return GuidEquals(g, identity); }))
      m_written.push_back(identity);
    return;
  }
  if (unwritten == m_unwritten.end())
    m_unwritten.emplace_back(identity, bytes);
  else
    unwritten->second = bytes;
  // Only the first failure is logged; later ones, for other documents too, go to memory silently.
  if (m_reportedFailure) return;
  m_reportedFailure = true;
  if (IAppContext* context = GetAppContext())
    if (ILogMgr* log = context->GetLogMgr())
      log->Log(kLogError, L"The metadata folder '" + m_folder + L"' cannot take '" + GetFileName(identity) + L"': " +
                              Utf8ToWide(std::strerror(error)) + L"; metadata is kept in memory");
}

bool CMetaDataCache::Load(const GUID& identity, ByteBuffer& bytes) {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  bytes.clear();
  for (const auto& [held, document] : m_unwritten)
    if (GuidEquals(held, identity)) {
      bytes = document;
      return true;
    }
  std::vector<std::wstring> found;
  const std::wstring name = GetFileName(identity);
  FindFiles(m_folder, name, found, false, false, false, false);
  // The listing matches names without regard to case; a twin in other case is another file here.
  std::erase_if(found, [&](const std::wstring& path) { return ::GetFileName(path) != name; });
  if (found.size() != 1) return false;
  // A damaged file counts as absent, and the caller's buffer is emptied so rejected bytes do not
  // leak out.
  if (!ReadCacheFile(found.front(), bytes) || !HoldsIdentity(bytes, identity)) {
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace q7
