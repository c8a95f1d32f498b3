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

bool CImageValues::ReadValues(std::uint32_t& timeStamp, std::vector<std::vector<double>>& numeric,
                              std::vector<std::vector<std::wstring>>& text, unsigned flags) {
  CImageBuffer& b = Buffer();
  b.ResetForRead();
  TagHeader image;
  if (!b.ReadTag(image)) return false;
  std::uint8_t header[kImageHeaderBody];
  b.ReadBytes(header, sizeof header);
  timeStamp = 0;
  numeric.clear();
  text.clear();
  TagHeader h;
  while (b.ReadTag(h)) {
    if (h.type == kTypeNumericValues && (flags & kReadNumeric)) {
      TagHeader r;
      while (b.ReadTag(r)) {
        if (r.type == kTypeDoubleArray && r.tag == 15) {
          std::vector<double> values((r.length - sizeof r) / sizeof(double));
          b.ReadBytes(values.data(), values.size() * sizeof(double));
          numeric.push_back(std::move(values));
        }
        b.LeaveTag();
      }
    } else if (h.type == kTypeTextValues && (flags & kReadText)) {
      TagHeader r;
      while (b.ReadTag(r)) {
        if (r.type == kTypeTextRecord && r.tag == 1) {
          std::vector<std::wstring> values;
          std::wstring value;
          while (ReadWideStringField(value)) values.push_back(value);
          text.push_back(std::move(values));
        }
        b.LeaveTag();
      }
    } else if (h.type == kTypeInt32 && h.length == 8) {
      b.ReadBytes(&timeStamp, sizeof timeStamp);
    }
    b.LeaveTag();
  }
  b.LeaveTag();
  return true;
}

}  // namespace q7::mmap
