#include "common/stream/src/wrapper_items.h"

namespace vrn::stream {

bool CFieldBinaryItem::ReadBody(IStream* stream) {
  // The field lies inside the body: a shorter body must not take it from what follows.
  if (stream->GetRemaining() < sizeof m_field) return false;
  if (stream->Read(m_field, sizeof m_field) != sizeof m_field) return false;
  return CBinaryItem::ReadBody(stream);
}

bool CFieldBinaryItem::WriteBody(IStream* stream) {
  return stream->Write(m_field, sizeof m_field) == sizeof m_field && CBinaryItem::WriteBody(stream);
}

}  // namespace vrn::stream
