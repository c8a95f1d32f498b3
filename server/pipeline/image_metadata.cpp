/*
 * Writes an output's metadata image as nested fields and reads such an image back into plain
 * structs. Write puts the stream-level details first and the channels container behind them, and
 * the readers rely on that order. ReadDetails and ReadChannels each start again at the beginning
 * through EnterImage, so after Read they can be called in either order. A ReadTag that succeeds
 * opens a field on the buffer they share and needs a matching LeaveTag, which also skips whatever
 * was not read.
 */
#include "server/pipeline/image_metadata.h"

#include <cstring>

#include "common/app/conversion.h"

namespace q7::mmap {

namespace {
// These numbers are stored in the image, so writer and reader must agree on them. Name and unit
// have the same tags in a detail and in a channel record.
enum : std::uint8_t {
  kTagName = 2,
  kTagValue = 3,
  kTagUnit = 4,
  kTagRate = 5,
  kTagKind = 6,
  kTagScaleMin = 7,
  kTagScaleMax = 8,
  kTagDps = 9,
  kTagMul = 10,
  kTagDiv = 11,
  kTagOffset = 12,
  kTagMasterId = 13,
  kTagEnumName = 14,
};
}  // namespace

bool CImageMetaData::Write(const std::uint8_t* streamId16, const CMetaData& metadata, std::uint8_t flags) {
  m_flags = flags;
  BeginImage(kTypeMetaDataImage, streamId16);
  WriteDetails(metadata.GetDetails());
  WriteChannels(metadata);
  return EndImage();
}

void CImageMetaData::WriteDetails(const CMetaDetails& details) {
  // An empty list leaves no field at all, so ReadDetails then meets another first field, or none,
  // and returns false.
  if (details.IsEmpty()) return;
  TagHeader h{0, kTypeDetails, 1};
  Buffer().BeginTag(h);
  details.ForEach([this](const CMetaDetail& d) { WriteDetail(d); });
  Buffer().EndTag(h);
}

void CImageMetaData::WriteDetail(const CMetaDetail& detail) {
  TagHeader h{0, detail.IsNumeric() ? kTypeNumericDetail : kTypeTextDetail, 1};
  Buffer().BeginTag(h);
  WriteString(kTagName, detail.GetName());
  WriteString(kTagValue, WideToUtf8(detail.GetValue()));
  if (detail.IsNumeric()) WriteString(kTagUnit, detail.GetUnit());
  Buffer().EndTag(h);
}

void CImageMetaData::WriteChannels(const CMetaData& metadata) {
  const auto& channels = metadata.GetDecode().GetChannels();
  if (channels.IsEmpty()) return;
  TagHeader h{0, kTypeChannels, 1};
  Buffer().BeginTag(h);
  channels.ForEach([&](const CChannelDescriptor& c) { WriteChannel(c, metadata); });
  Buffer().EndTag(h);
}

void CImageMetaData::WriteChannel(const CChannelDescriptor& channel, const CMetaData& metadata) {
  TagHeader h{0, kTypeChannel, 1};
  Buffer().BeginTag(h);
  const std::string alias = channel.GetAlias();
  WriteString(kTagName, (m_flags & kPublishAliasNames) && !alias.empty() ? alias : channel.GetName());
  WriteDouble(kTagRate, channel.GetRate());
  std::string kind;
  // A type without a name gets no kind field, and a reader then leaves kind empty.
  if (ChannelTypeToName(channel.GetType(), kind)) WriteString(kTagKind, kind);
  const CDisplay& display = (m_flags & kPublishAliasDisplays) && !channel.GetAliasDisplay().IsEmpty()
                                ? channel.GetAliasDisplay()
                                : channel.GetDisplay();
  WriteString(kTagUnit, display.GetUnit());
  WriteDouble(kTagScaleMin, display.GetScaleMin());
  WriteDouble(kTagScaleMax, display.GetScaleMax());
  WriteByte(kTagDps, display.GetDPS());
  if (channel.GetType() == ChannelType::Enum) {
    auto enumeration = metadata.GetDecode().GetEnumerations().Find(channel.GetEnumId());
    if (enumeration && !enumeration->GetName().empty()) WriteString(kTagEnumName, enumeration->GetName());
  }
  if (!channel.GetDetails().IsEmpty()) WriteDetails(channel.GetDetails());
  const CEncoding& encoding = channel.GetEncoding();
  WriteDouble(kTagMul, encoding.GetMul());
  WriteDouble(kTagDiv, encoding.GetDiv());
  WriteDouble(kTagOffset, encoding.GetOffset());
  const std::uint16_t master = channel.GetMasterId();
  WriteTag(kTypeInt16, kTagMasterId, &master, sizeof master);
  Buffer().EndTag(h);
}

// On true the image field is left open behind its 21 header bytes and the caller closes it with
// LeaveTag; on false nothing stays open. The magic is not checked here.
bool CImageMetaData::EnterImage() {
  CImageBuffer& b = Buffer();
  b.ResetForRead();
  TagHeader image;
  if (!b.ReadTag(image)) return false;
  std::uint8_t header[kImageHeaderBody];
  if (b.ReadBytes(header, sizeof header) == 0) {
    b.LeaveTag();
    return false;
  }
  return true;
}

bool CImageMetaData::ReadDetails(std::vector<DetailInfo>& details) {
  details.clear();
  if (!EnterImage()) return false;
  CImageBuffer& b = Buffer();
  bool result = false;
  TagHeader h;
  // Only the first field is looked at: in an image with channels but no stream-level details it is
  // the channels container, and the result is false.
  if (b.ReadTag(h)) {
    if (h.type == kTypeDetails && h.tag == 1) {
      result = true;
      ReadDetailList(details);
    }
    b.LeaveTag();
  }
  b.LeaveTag();
  return result;
}

// Appends without clearing, both for the stream-level details and for those inside a channel. The
// loop ends at the first field that cannot be read, which is also how the end of the container
// shows.
void CImageMetaData::ReadDetailList(std::vector<DetailInfo>& details) {
  CImageBuffer& b = Buffer();
  TagHeader h;
  while (b.ReadTag(h)) {
    if (h.type == kTypeTextDetail || h.type == kTypeNumericDetail) {
      DetailInfo d;
      d.numeric = h.type == kTypeNumericDetail;
      if (ReadDetail(d)) details.push_back(std::move(d));
    }
    b.LeaveTag();
  }
}

// True only when the last field read was a string: an empty record, or one that holds a field of
// another type, gives false and the caller drops it.
bool CImageMetaData::ReadDetail(DetailInfo& detail) {
  CImageBuffer& b = Buffer();
  bool lastWasString = false;
  TagHeader h;
  while (b.ReadTag(h)) {
    if (h.type != kTypeString) {  // the first field of another kind ends the detail
      b.LeaveTag();
      lastWasString = false;
      break;
    }
    const std::size_t body = h.length - sizeof h;
    if (body > 0) {
      std::string text;
      ReadString(text, body);
      if (h.tag == kTagName) detail.name = std::move(text);
      else if (h.tag == kTagValue) detail.value = std::move(text);
      else if (h.tag == kTagUnit) detail.unit = std::move(text);
    }
    b.LeaveTag();
    lastWasString = true;
  }
  return lastWasString;
}

bool CImageMetaData::ReadChannels(std::vector<ChannelInfo>& channels) {
  channels.clear();
  if (!EnterImage()) return false;
  CImageBuffer& b = Buffer();
  bool result = false;
  TagHeader h;
  while (b.ReadTag(h)) {
    // Each field overwrites the result, so the last one decides; channels from an earlier
    // container stay in the list even when it turns false.
    result = h.type == kTypeChannels;
    if (result) {
      TagHeader c;
      while (b.ReadTag(c)) {
        if (c.type == kTypeChannel) {
          ChannelInfo info;
          if (ReadChannel(info)) channels.push_back(std::move(info));
        }
        b.LeaveTag();
      }
    }
    b.LeaveTag();
  }
  b.LeaveTag();
  return result;
}

bool CImageMetaData::ReadChannel(ChannelInfo& channel) {
  CImageBuffer& b = Buffer();
  std::size_t fields = 0;
  // Remaining tells a record that has ended from one with a broken field, where ReadTag fails with
  // bytes still left.
  while (b.Remaining() != 0) {
    TagHeader h;
    // A field that cannot hold its header, or runs past the record, leaves the record unreadable.
    if (!b.ReadTag(h)) return false;
    ++fields;
    // ReadTag has refused lengths below 4, so this cannot wrap: a rate field of length 12 has a
    // body of 8 bytes.
    const std::size_t body = h.length - sizeof h;
    // A body of any other size is ignored and the member keeps its default, so no more bytes are
    // copied than the member holds.
    auto readFixed = [&](void* out, std::size_t size) {
      if (body == size) b.ReadBytes(out, size);
    };
    if (body != 0) {
      switch (h.tag) {
        case 1:
          if (h.type == kTypeDetails) ReadDetailList(channel.details);
          break;
        case kTagName: ReadString(channel.name, body); break;
        case kTagUnit: ReadString(channel.unit, body); break;
        case kTagKind: ReadString(channel.kind, body); break;
        case kTagEnumName: ReadString(channel.enumName, body); break;
        case kTagRate: readFixed(&channel.rate, 8); break;
        case kTagScaleMin: readFixed(&channel.scaleMin, 8); break;
        case kTagScaleMax: readFixed(&channel.scaleMax, 8); break;
        case kTagMul: readFixed(&channel.mul, 8); break;
        case kTagDiv: readFixed(&channel.div, 8); break;
        case kTagOffset: readFixed(&channel.offset, 8); break;
        case kTagDps: readFixed(&channel.dps, 1); break;
        case kTagMasterId: readFixed(&channel.masterId, 2); break;
        default: break;  // tag 3 and those above 14
      }
    }
    b.LeaveTag();
  }
  return fields != 0;
}

}  // namespace q7::mmap
