/*
 * Walks a byte stream one tagged record at a time and judges the integer properties found there.
 * Next works on a local position that ReadText and ReadU32 advance, and stores it in the member
 * only once the operands have fitted. The texts it hands out are views into the caller's bytes, so
 * those must outlive the record. UIValueRefusal keeps no state, so reading and writing code can
 * both ask it.
 */
#include "common/ui/core/ui_records.h"

#include <cstring>
#include <limits>

#include "common/ui/core/layout_bounds.h"

namespace vrn::ui {

bool CUIRecordReader::ReadText(std::size_t& pos, std::string_view& text) const {
  if (pos >= m_bytes.size()) return false;
  // The search stops at the end of the span, so a text without its zero fails instead of running
  // on.
  const void* zero = std::memchr(m_bytes.data() + pos, 0, m_bytes.size() - pos);
  if (!zero) return false;
  const std::size_t end = static_cast<const unsigned char*>(zero) - m_bytes.data();
  text = std::string_view(reinterpret_cast<const char*>(m_bytes.data() + pos), end - pos);
  pos = end + 1;
  return true;
}

bool CUIRecordReader::ReadU32(std::size_t& pos, std::uint32_t& value) const {
  // The first test keeps the subtraction from wrapping below zero.
  if (pos > m_bytes.size() || m_bytes.size() - pos < 4) return false;
  const unsigned char* p = m_bytes.data() + pos;
  // Assembled byte by byte, so host byte order and alignment do not matter: 3B 00 00 00 gives 59.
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

std::string UIValueRefusal(std::uint32_t id, std::int32_t value) {
  const char* what = nullptr;
  std::int32_t low = 0, high = 0;
  switch (id) {
    case 109:
    case 110:  // cell indices: negative ones mean the first cell
      what = id == 109 ? "layout column" : "layout row";
      low = std::numeric_limits<std::int32_t>::min();
      // The highest index is one less than the cell count: 1024 is refused as above 1023.
      high = kMaxLayoutCells - 1;
      break;
    case 86:
    case 87:  // spans: below 1 they mean 1
      what = id == 86 ? "column span" : "row span";
      low = std::numeric_limits<std::int32_t>::min();
      high = kMaxLayoutCells;
      break;
    case 30:
    case 31:
      what = id == 30 ? "preferred width" : "preferred height";
      low = 0;
      high = kMaxUISize;
      break;
    default:
      return {};
  }
  if (value >= low && value <= high) return {};
  return std::string(what) + " " + std::to_string(value) +
         (value > high ? " is above " + std::to_string(high) : " is below " + std::to_string(low));
}
