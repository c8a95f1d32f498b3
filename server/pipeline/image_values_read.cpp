// The reading half of the values image, apart from the writer so that readers outside the server
// build it without the channel decoding.
#include "server/pipeline/image_values.h"

namespace q7::mmap {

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
        // A length that is no whole number of doubles is not one of ours: the element is skipped.
        if (r.type == kTypeDoubleArray && r.tag == 15 && (r.length - sizeof r) % sizeof(double) == 0) {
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
