#include "server/metadata/metadata_cache.h"

#include <algorithm>
#include <mutex>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"

namespace q7 {

namespace {

// The bytes are the document whose digest names them.
bool HoldsIdentity(const ByteBuffer& bytes, const GUID& identity) {
  return !bytes.empty() && GuidEquals(Md5OfBuffer(bytes), identity);
}

bool FileHoldsIdentity(const std::wstring& path, const GUID& identity) {
  ByteBuffer bytes;
  return ReadFileContents(bytes, path) && HoldsIdentity(bytes, identity);
}

}  // namespace

CMetaDataCache::CMetaDataCache(std::wstring folder) : m_folder(std::move(folder)) {}

CMetaDataCache::~CMetaDataCache() {
  std::int32_t deleteFiles = 0;
  if (IAppContext* context = GetAppContext())
    if (IPrefsMgr* prefs = context->GetPrefsMgr()) deleteFiles = prefs->GetInt("Voren.QM.Preferences.DeleteMetaFiles", 1);
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  if (deleteFiles != 0)
    for (const GUID& identity : m_written) DeleteFileIfExists(PathOf(identity));
  m_written.clear();
}

std::wstring CMetaDataCache::GetFileName(const GUID& identity) { return Utf8ToWide(GuidToHexText(identity)); }

std::wstring CMetaDataCache::PathOf(const GUID& identity) const {
  std::wstring path = m_folder;
  return AppendPath(path, GetFileName(identity));
}

void CMetaDataCache::Store(const GUID& identity, const ByteBuffer& bytes) {
  if (!CreateDirectoryTree(m_folder)) return;
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  std::wstring path = PathOf(identity);
  if (PathExists(path)) {
    // A folder of that name, or a file that already holds its document, stays as it is.
    if (IsDirectory(path) || FileHoldsIdentity(path, identity)) return;
  }
  if (!WriteBufferToFile(bytes, path)) return;
  if (std::none_of(m_written.begin(), m_written.end(), [&](const GUID& g) { return GuidEquals(g, identity); }))
    m_written.push_back(identity);
}

bool CMetaDataCache::Load(const GUID& identity, ByteBuffer& bytes) {
  std::lock_guard<plat::CriticalSection> hold(m_lock);
  bytes.clear();
  std::vector<std::wstring> found;
  const std::wstring name = GetFileName(identity);
  FindFiles(m_folder, name, found, false, false, false, false);
  // The listing matches names without regard to case; a twin in other case is another file here.
  std::erase_if(found, [&](const std::wstring& path) { return ::GetFileName(path) != name; });
  if (found.size() != 1) return false;
  if (!ReadFileContents(bytes, found.front()) || !HoldsIdentity(bytes, identity)) {
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace q7
