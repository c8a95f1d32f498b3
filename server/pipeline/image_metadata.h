// The metadata image: which channels an output publishes and how to present them, in the order of
// the values image's records, plus the stream-level details.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/metadata/metadata.h"
#include "server/pipeline/image_base.h"

namespace q7::mmap {

// Flags of the metadata image.
inline constexpr std::uint8_t kPublishAliasNames = 1;
inline constexpr std::uint8_t kPublishAliasDisplays = 2;

struct DetailInfo {
  bool numeric = false;
  std::string name;
  std::string value;
  std::string unit;
};

// What a reader found of one channel record; members whose field is missing keep these defaults
// (those of a channel nobody set up: identity encoding, empty display).
struct ChannelInfo {
  std::string name;
  std::string kind;
  std::string enumName;
  std::string unit;
  std::vector<DetailInfo> details;
  double rate = 0.0;
  double mul = 1.0;
  double div = 1.0;
  double offset = 0.0;
  double scaleMin = 0.0;
  double scaleMax = 0.0;
  std::uint8_t dps = 0;
  std::uint16_t masterId = 0;
};

class CImageMetaData : public CImageBase {
 public:
  // Builds the image; false when it is not valid or does not fit 16-bit lengths (then nothing of it
  // may be published).
  bool Write(const std::uint8_t* streamId16, const CMetaData& metadata, std::uint8_t flags);
  // After Read: the stream-level details; true when the image's first field holds them.
  bool ReadDetails(std::vector<DetailInfo>& details);
  // After Read: the channel records; true when the image's last field is a channels container.
  bool ReadChannels(std::vector<ChannelInfo>& channels);

  ImageHeader& GetHeader() override { return m_header; }
  std::uint8_t GetFlags() const { return m_flags; }

 private:
  void WriteDetails(const CMetaDetails& details);
  void WriteDetail(const CMetaDetail& detail);
  void WriteChannels(const CMetaData& metadata);
  void WriteChannel(const CChannelDescriptor& channel, const CMetaData& metadata);
  void ReadDetailList(std::vector<DetailInfo>& details);
  bool ReadDetail(DetailInfo& detail);
  bool ReadChannel(ChannelInfo& channel);
  bool EnterImage();

  std::uint8_t m_flags = 0;
  ImageHeader m_header{};
};

}  // namespace q7::mmap
