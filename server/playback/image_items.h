// The items of an image file (".q7img"): a root holding a properties item, then data segments (a
// segment time and a block of packet records) and metadata segments, in recording order. Writers
// append segments and keep the root's header current; readers set the root's hooks and receive
// packets, metadata and segment times while the tree loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/stream/src/item.h"
#include "common/stream/src/value_items.h"
#include "server/runtime/system_time.h"
#include "server/pipeline/packet.h"

namespace q7::stream {

using vrn::stream::Bytes;
using vrn::stream::IStream;

inline constexpr std::uint32_t kImageItemType = 0x03000000;
inline constexpr std::uint32_t kImageDataSegmentItemType = 0x03000001;
inline constexpr std::uint32_t kImagePacketsItemType = 0x03010002;
inline constexpr std::uint32_t kImageMetaDataSegmentItemType = 0x03010003;
inline constexpr std::uint32_t kImageSegmentTimeItemType = 0x03010004;

// Record form of the packets blocks, kept in the root's "version" property.
inline constexpr std::int32_t kImageRecordVersion = 2;
// Bytes each packets block reserves when made.
inline constexpr std::size_t kPacketsReserve = 102400;

#pragma pack(push, 1)
struct q7_stream_segment_time {
  SYSTEMTIME begin;
  SYSTEMTIME end;
};
#pragma pack(pop)
static_assert(sizeof(q7_stream_segment_time) == 32);

// A root whose header a writer rewrites in place after each append.
template <class Base>
class CUpdateHeaderItem : public Base {
 public:
  using Base::Base;
  virtual bool RewriteHeader(IStream* stream) = 0;
};

class CImageDataSegmentItem;

class CImageItem : public CUpdateHeaderItem<vrn::stream::CRootItem> {
 public:
  using PacketCallback = std::function<void(const CSystemTime& time, const std::uint8_t* bytes, std::size_t count)>;
  using BytesCallback = std::function<void(const Bytes& bytes)>;
  using SegmentCallback = std::function<void(const CSystemTime& begin, const CSystemTime& end)>;
  using TimeFilter = std::function<bool(const CSystemTime& time)>;
  using SegmentFilter = std::function<bool(const CSystemTime& begin, const CSystemTime& end)>;
  using StopPredicate = std::function<bool()>;

  CImageItem();
  bool Accept(vrn::stream::IItemVisitor* visitor) override;

  // Reads one item header at the stream's (aligned) position; an image root is loaded, children and
  // hooks and all. In every case the stream then stands at the end of the announced item.
  bool CheckHeader(IStream* stream);
  // Writes a data or metadata segment at the end and brings the root's header (and, for a data
  // segment, its times) up to date. `barrier` runs between the segment's bytes and those rewrites,
  // so that a writer can make the segment durable before the root covers it. False when any write
  // failed.
  bool AppendSegment(IStream* stream, CItem* item, const std::function<bool()>& barrier = {});
  // The header in place, its length reaching the stream's position; the stream stays where it was.
  bool RewriteHeader(IStream* stream) override;

  vrn::stream::CPropertiesItem* GetProperties() const;
  void SetSkipData(bool skip) { m_skipData = skip ? 1 : 0; }
  bool GetSkipData() const { return m_skipData != 0; }

  // Where a writer may append after CheckHeader: the end of the root as announced, or, when that
  // lies past the end of the file, the end of the last child read whole within it. 0 when no image
  // root was read.
  std::uint64_t GetAppendPosition() const { return m_appendPosition; }
  // Whether CheckHeader found an image root.
  bool WasLoaded() const { return m_loaded; }
  // Whether the root found announces more bytes than the stream holds (a recording cut short).
  bool WasCutShort() const { return m_cutShort; }

  PacketCallback packetCallback;
  BytesCallback metaDataCallback;
  BytesCallback streamIdCallback;
  SegmentCallback segmentCallback;
  TimeFilter timeFilter;
  // When set, decides in place of the time filter which data segments are opened (their records still
  // pass the time filter): a reader of a time range inside one segment needs it, since neither of
  // that segment's two times lies in the range.
  SegmentFilter segmentFilter;
  StopPredicate stopPredicate;

  bool ShouldStop() const { return stopPredicate && stopPredicate(); }

 protected:
  bool LoadChild(IStream* stream, const vrn::stream::CItemHeader& header) override;

 private:
  // Rewrites one time property in place when its value is a readable time.
  bool RewriteTime(IStream* stream, const char* name, const SYSTEMTIME& time, bool onlyWhenUnset);

  std::uint8_t m_skipData = 0;
  bool m_loaded = false;
  bool m_cutShort = false;
  std::uint64_t m_appendPosition = 0;
  std::uint64_t m_wholeChildEnd = 0;
};

class CImageSegmentTimeItem : public vrn::stream::CStructItem<q7_stream_segment_time> {
 public:
  CImageSegmentTimeItem() : CStructItem(kImageSegmentTimeItemType, 0) {}
  bool Accept(vrn::stream::IItemVisitor* visitor) override;

  void SetBegin(const CSystemTime& time);
  CSystemTime GetBegin() const;
  void SetEnd(const CSystemTime& time);
  CSystemTime GetEnd() const;
  // Bytes of a body shorter than 32 (0 when whole).
  std::size_t GetShortCount() const { return m_shortCount; }

 protected:
  bool ReadBody(IStream* stream) override;

 private:
  std::size_t m_shortCount = 0;
};

class CImagePacketsItem : public vrn::stream::CItem {
 public:
  CImagePacketsItem();
  bool Accept(vrn::stream::IItemVisitor* visitor) override;

  // One record of the written form; count is at most 65535.
  void AddPacket(std::uint16_t offsetMs, const std::uint8_t* bytes, std::size_t count);
  bool IsEmpty() const { return m_empty; }
  const Bytes& Records() const { return m_records; }

 protected:
  bool ReadBody(IStream* stream) override;
  bool WriteBody(IStream* stream) override;

 private:
  void ParseVersion2(CImageDataSegmentItem* segment, CImageItem* root);
  void ParseVersion1(CImageDataSegmentItem* segment, CImageItem* root);

  Bytes m_records;
  bool m_empty = true;
};

class CImageDataSegmentItem : public vrn::stream::CItem {
 public:
  CImageDataSegmentItem();
  bool Accept(vrn::stream::IItemVisitor* visitor) override;

  CImageSegmentTimeItem* GetSegmentTime() const;
  CImagePacketsItem* GetPackets() const;

  // While reading: whether the records of this segment are to be read (its time item and root are
  // known and the time filter takes its begin or its end), and each record's delivery.
  bool Passes();
  void Offer(std::uint16_t offsetMs, const std::uint8_t* bytes, std::size_t count);

 protected:
  bool ReadChildren(IStream* stream) override;

 private:
  CImageItem* m_root = nullptr;  // counted, while reading
  CImageSegmentTimeItem* m_time = nullptr;
};

class CImageMetaDataSegmentItem : public vrn::stream::CBinaryItem {
 public:
  CImageMetaDataSegmentItem() : CBinaryItem(kImageMetaDataSegmentItemType, 0) {}
  bool Accept(vrn::stream::IItemVisitor* visitor) override;

  void SetMetaData(const Bytes& document) { m_data = document; }
  void SetStreamId(const std::uint8_t* streamId16) { m_data.assign(streamId16, streamId16 + q7::kStreamIdSize); }

 protected:
  bool ReadBody(IStream* stream) override;
};

// Fills a 12-byte item header: magic, version 0, kind 0, the binary item's type code, length 0.
std::uint8_t* InitImageFileHeader(std::uint8_t* header12);

// The standard item types, then the five image items.
void RegisterImageFileItems();

}  // namespace q7::stream
