#include "common/stream/src/wrapper_items.h"

namespace vrn::stream {

bool CFieldBinaryItem::ReadBody(IStream* stream) {
  if (stream->Read(m_field, sizeof m_field) != sizeof m_field) return false;
  return CBinaryItem::ReadBody(stream);
}

bool CFieldBinaryItem::WriteBody(IStream* stream) {
  return stream->Write(m_field, sizeof m_field) == sizeof m_field && CBinaryItem::WriteBody(stream);
}

}  // namespace vrn::stream
