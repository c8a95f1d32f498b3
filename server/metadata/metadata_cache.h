// Metadata documents on disk, one file per metadata identity (the MD5 digest
// of the document's bytes), named by its 32 lowercase hex digits. Any thread
// may store and load; each operation holds the cache's lock throughout.
#pragma once

#include <string>
#include <vector>

#include "common/app/byte_buffer.h"
#include "platform/base/sync.h"
#include "platform/base/types.h"

namespace q7 {

class CMetaDataCache {
 public:
  explicit CMetaDataCache(std::wstring folder);
  // Deletes the files this cache wrote when "Voren.QM.Preferences.DeleteMetaFiles" is set.
  virtual ~CMetaDataCache();
  CMetaDataCache(const CMetaDataCache&) = delete;
  CMetaDataCache& operator=(const CMetaDataCache&) = delete;

  static std::wstring GetFileName(const GUID& identity);
  const std::wstring& GetFolder() const { return m_folder; }

  // Writes the bytes under the identity unless a file with the right bytes is
  // there already. A file whose digest is not its name (a write cut short, a
  // stray copy) is replaced, and so is a link of that name: the file is written
  // atomically, by a rename inside the folder, never through a link. Bytes that
  // cannot be written (a full or read-only folder) are kept in memory; the
  // first such failure is logged with the folder and the system's reason.
  void Store(const GUID& identity, const ByteBuffer& bytes);
  // True when the identity's document is held in memory, or its file (never
  // a link) was read, is not empty and its digest is the identity.
  bool Load(const GUID& identity, ByteBuffer& bytes);

 private:
  std::wstring PathOf(const GUID& identity) const;

  plat::CriticalSection m_lock;
  std::vector<GUID> m_written;  // in the order written
  std::vector<std::pair<GUID, ByteBuffer>> m_unwritten;  // documents the folder did not take
  bool m_reportedFailure = false;
  const std::wstring m_folder;
};

}  // namespace q7
