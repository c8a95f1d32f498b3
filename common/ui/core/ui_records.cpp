#include "common/ui/core/ui_records.h"

#include <cstring>

namespace vrn::ui {

bool CUIRecordReader::ReadText(std::size_t& pos, std::string_view& text) const {
  if (pos >= m_bytes.size()) return false;
  const void* zero = std::memchr(m_bytes.data() + pos, 0, m_bytes.size() - pos);
  if (!zero) return false;
  const std::size_t end = static_cast<const unsigned char*>(zero) - m_bytes.data();
  text = std::string_view(reinterpret_cast<const char*>(m_bytes.data() + pos), end - pos);
  pos = end + 1;
  return true;
}

bool CUIRecordReader::ReadU32(std::size_t& pos, std::uint32_t& value) const {
  if (pos > m_bytes.size() || m_bytes.size() - pos < 4) return false;
  const unsigned char* p = m_bytes.data() + pos;
  value = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  pos += 4;
  return true;
}

UIReadResult CUIRecordReader::Next(UIRecord& record) {
  if (m_pos >= m_bytes.size()) return UIReadResult::kEndOfData;
  record = UIRecord{};
  record.offset = m_pos;
  record.tag = m_bytes[m_pos];
  std::size_t pos = m_pos + 1;
  bool whole = true;
  switch (record.tag) {
    case kTagCreate:
      whole = ReadText(pos, record.name) && ReadText(pos, record.className);
      break;
    case kTagInt: {
      std::uint32_t value = 0;
      whole = ReadU32(pos, record.id) && ReadU32(pos, value);
      record.value = static_cast<std::int32_t>(value);
      break;
    }
    case kTagString:
      whole = ReadU32(pos, record.id) && ReadText(pos, record.name);
      break;
    case kTagAdd:
    case kTagPush:
    case kTagPop:
    case kTagEnd:
      break;
    default:
      return UIReadResult::kUnknownTag;
  }
  if (!whole) return UIReadResult::kTruncated;
  m_pos = pos;
  return UIReadResult::kRecord;
}

}  // namespace vrn::ui
