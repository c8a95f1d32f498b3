#include "server/pipeline/image_values.h"

#include <bit>
#include <cstring>

namespace q7::mmap {

bool CImageValues::Write(const std::uint8_t* streamId16, std::uint32_t timeStamp, const ChannelOutputItemMap& items) {
  m_order.clear();
  for (const auto& [id, item] : items) m_order.push_back(item.get());
  return Write(streamId16, timeStamp, m_order);
}

bool CImageValues::Write(const std::uint8_t* streamId16, std::uint32_t timeStamp,
                         const std::vector<const CChannelOutputItem*>& items) {
  BeginImage(kTypeValuesImage, streamId16);
  CImageBuffer& b = Buffer();
  WriteTag(kTypeInt32, 3, &timeStamp, sizeof timeStamp);

  TagHeader numeric{0, kTypeNumericValues, 1};
  b.BeginTag(numeric);
  for (const CChannelOutputItem* item : items) {
    const std::vector<double>& values = item->GetValues();
    WriteTag(kTypeDoubleArray, 15, values.data(), values.size() * sizeof(double));
  }
  b.EndTag(numeric);

  TagHeader texts{0, kTypeTextValues, 1};
  b.BeginTag(texts);
  if (m_last.size() != items.size()) m_last.resize(items.size());
  for (std::size_t position = 0; position < items.size(); ++position) {
    const CChannelOutputItem* item = items[position];
    if (item->IsEnum()) {
      TagHeader record{0, kTypeTextRecord, 1};
      b.BeginTag(record);
      for (double value : item->GetValues()) {
        item->FormatValueTo(value, m_text);
        WriteWideString(3, m_text);
      }
      b.EndTag(record);
      continue;
    }
    // Numbers are ASCII: formatted first, so that the record and its texts are written in one piece.
    m_numbers.clear();
    m_ends.clear();
    const int decimals = item->GetDisplay().GetDPS();
    LastText& last = m_last[position];
    for (double value : item->GetValues()) {
      const auto bits = std::bit_cast<std::uint64_t>(value);  // -0.0 and 0.0 read apart
      if (last.decimals != decimals || last.bits != bits) {
        char text[kMaxFixedTextLength];
        last.text.assign(text, FormatFixedAscii(value, decimals, text));
        last.bits = bits;
        last.decimals = decimals;
      }
      m_numbers.append(last.text);
      m_ends.push_back(m_numbers.size());
    }
    std::uint8_t* out =
        b.AppendField(kTypeTextRecord, 1, m_ends.size() * (sizeof(TagHeader) + 2) + 2 * m_numbers.size());
    std::size_t start = 0;
    for (std::size_t end : m_ends) {
      const std::size_t length = end - start;
      const TagHeader field{static_cast<std::uint16_t>(sizeof(TagHeader) + 2 * length + 2), kTypeWideString, 3};
      std::memcpy(out, &field, sizeof field);
      out = PutAsciiAsWide(out + sizeof field, m_numbers.data() + start, length);
      start = end;
    }
  }
  b.EndTag(texts);
  return EndImage();
}

}  // namespace q7::mmap
