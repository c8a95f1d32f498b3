/*
 * Binds a stream to its item and the item's owner interface.
 */
#include "server/core/stream.h"

namespace q7 {

void CStream::Bind(CItem* item, const std::wstring& name) {
  m_item = item;
  m_owner = StreamOwnerOf(item);
  if (!name.empty()) m_name = name;
}

}  // namespace q7
