// The values image: the time stamp of the data packet that caused the write, then for every item,
// in ascending channel id (the order of the metadata image's records), its values as numbers and
// as display texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/pipeline/channel_output.h"
#include "server/pipeline/image_base.h"

namespace q7::mmap {

// ReadValues flags.
inline constexpr unsigned kReadNumeric = 1;
inline constexpr unsigned kReadText = 2;

class CImageValues : public CImageBase {
 public:
  // Builds the image; false when it is not valid or does not fit 16-bit lengths.
  bool Write(const std::uint8_t* streamId16, std::uint32_t timeStamp, const ChannelOutputItemMap& items);
  // The same for items already in ascending channel id: no walk of the map per packet.
  bool Write(const std::uint8_t* streamId16, std::uint32_t timeStamp,
             const std::vector<const CChannelOutputItem*>& items);
  // After Read; true when the image's outer field could be read.
  bool ReadValues(std::uint32_t& timeStamp, std::vector<std::vector<double>>& numeric,
                  std::vector<std::vector<std::wstring>>& text, unsigned flags);

  ImageHeader& GetHeader() override { return m_header; }

 private:
  ImageHeader m_header{};
  std::wstring m_text;    // room for one enum value's name, kept between writes
  std::string m_numbers;            // one record's number texts, kept between writes
  std::vector<std::size_t> m_ends;  // where each of them ends
  std::vector<const CChannelOutputItem*> m_order;
  // Per position in the item list, the last number formatted there: its text depends only on the value's
  // bits and the decimals, so a value that stays (most channels of a stream, most of the time) is not
  // formatted again. Reused across writes.
  struct LastText {
    std::uint64_t bits = 0;
    int decimals = -1;  // none yet
    std::string text;
  };
  std::vector<LastText> m_last;
};

}  // namespace q7::mmap
