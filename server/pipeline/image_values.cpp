#include "server/pipeline/image_values.h"

namespace q7::mmap {

bool CImageValues::Write(const std::uint8_t* streamId16, std::uint32_t timeStamp, const ChannelOutputItemMap& items) {
  BeginImage(kTypeValuesImage, streamId16);
  CImageBuffer& b = Buffer();
  WriteTag(kTypeInt32, 3, &timeStamp, sizeof timeStamp);

  TagHeader numeric{0, kTypeNumericValues, 1};
  b.BeginTag(numeric);
  for (const auto& [id, item] : items) {
    const std::vector<double>& values = item->GetValues();
    TagHeader record{0, kTypeDoubleArray, 15};
    b.BeginTag(record);
    b.WriteBytes(values.data(), values.size() * sizeof(double));
    b.EndTag(record);
  }
  b.EndTag(numeric);

  TagHeader texts{0, kTypeTextValues, 1};
  b.BeginTag(texts);
  for (const auto& [id, item] : items) {
    TagHeader record{0, kTypeTextRecord, 1};
    b.BeginTag(record);
    for (double value : item->GetValues()) {
      item->FormatValueTo(value, m_text);
      WriteWideString(3, m_text);
    }
    b.EndTag(record);
  }
  b.EndTag(texts);
  return EndImage();
}

}  // namespace q7::mmap
