/*
 * Reads and appends to image files held as a tree of stream items. CheckHeader loads a root, and
 * while its children load, each data segment opens its packets block, splits it into records and
 * offers them to the root's hooks, so packets reach the caller without staying in the tree.
 * Segment and packets items find the root through their parents, and a segment holds its root and
 * time item only while its children are read. AppendSegment goes the other way: segment bytes
 * first, then the root's times, then its length. RegisterImageFileItems supplies the factories for
 * these item types.
 */
#include "server/playback/image_items.h"

#include <algorithm>
#include <cstring>

#include "common/stream/src/byte_order.h"
#include "server/pipeline/packet.h"

namespace q7::stream {

using vrn::stream::CItem;
using vrn::stream::CItemHeader;
using vrn::stream::CPropertiesItem;
using vrn::stream::CPropertyItem;
using vrn::stream::IItemVisitor;
using vrn::stream::kItemHeaderSize;
using vrn::stream::kItemMagic;
using vrn::stream::LoadBe16;
using vrn::stream::StoreBe16;

namespace {

// These names are stored in the files, and the player looks them up by the same spelling, so
// changing one breaks both the files already written and that lookup.
constexpr const char* kVersionProperty = "version";
constexpr const char* kBeginProperty = "begin_time";
constexpr const char* kEndProperty = "end_time";

// A metadata body whose stored length runs past the file is padded with zeros up to that length,
// but never beyond this: a damaged length must not make the reader allocate gigabytes.
constexpr std::uint64_t kMaxMetaDataPadding = 16u << 20;

// Rounds up to a multiple of 4: 113 gives 116, and 116 stays 116.
std::uint64_t Align4(std::uint64_t position) { return (position + 3) & ~std::uint64_t{3}; }

// Null when the item hangs in a tree whose root is not an image, so callers test the result.
CImageItem* FindImageRoot(CItem* item) { return dynamic_cast<CImageItem*>(item->GetRoot()); }

CSystemTime ToTime(const SYSTEMTIME& st) {
  CSystemTime time;
  time.Assign(st);
  return time;
}

}  // namespace

std::uint8_t* InitImageFileHeader(std::uint8_t* header12) {
  CItemHeader header;  // magic, version 0, kind 0, the binary item's type, length 0
  std::memcpy(header12, header.bytes, kItemHeaderSize);
  return header12;
}

// ---- CImageItem ----

CImageItem::CImageItem() : CUpdateHeaderItem(kImageItemType, 0) {
  auto* properties = new CPropertiesItem(0);
  AddChild(properties);
  properties->SetValue(kVersionProperty, kImageRecordVersion);
  // Both times exist from the start as full 16-byte values, which lets RewriteTime later overwrite
  // them in place without moving the bytes after them.
  properties->SetValue(kBeginProperty, SYSTEMTIME{});
  properties->SetValue(kEndProperty, SYSTEMTIME{});
}

bool CImageItem::Accept(IItemVisitor* visitor) { return visitor->VisitImage(this) && AcceptChildren(visitor); }

CPropertiesItem* CImageItem::GetProperties() const {
  return dynamic_cast<CPropertiesItem*>(FindChild(vrn::stream::kPropertiesItemType));
}

// True means only that a header could be read; WasLoaded tells whether it was an image root. The
// results of an earlier call are cleared first, so a failed read leaves none of them behind.
bool CImageItem::CheckHeader(IStream* stream) {
  m_loaded = false;
  m_cutShort = false;
  m_appendPosition = 0;
  stream->Align();
  CItemHeader header;
  if (!stream->ReadItemHeader(header)) return false;
  const std::uint64_t body = stream->GetPosition();
  if (header.GetMagic() == kItemMagic && header.GetType() == kImageItemType && !header.HasBody()) {
    const bool whole = stream->GetAvailable() >= header.GetLength();
    m_loaded = true;
    m_cutShort = !whole;
    // With no whole child, appending starts right after the root's header.
    m_wholeChildEnd = body;
    Read(stream);
    // A body at 12 with length 101, all present, gives 113, aligned to 116. If the file is cut
    // short and its last whole child ends at 61, the result is 64, so an append overwrites the
    // torn child.
    m_appendPosition = Align4(whole ? body + header.GetLength() : m_wholeChildEnd);
  }
  stream->EndItem(header);
  return true;
}

bool CImageItem::LoadChild(IStream* stream, const CItemHeader& header) {
  const std::uint64_t start = stream->GetPosition();
  // Whether the child's announced bytes all exist, before its read moves the stream.
  const bool whole = stream->GetAvailable() >= stream->GetRemaining();
  // Taken before the load too, since afterwards the stream no longer stands at the child's start.
  const std::uint64_t end = start + stream->GetRemaining();
  const bool ok = CItem::LoadChild(stream, header);
  if (ok && whole) m_wholeChildEnd = end;
  return ok;
}

// Needs a root that already has a place in the stream, and a length that fits 32 bits; otherwise
// nothing is written. With the body at 12 and the stream at 212, the header at 0 gets length 200.
bool CImageItem::RewriteHeader(IStream* stream) {
  const std::uint64_t here = stream->GetPosition();
  const std::uint64_t body = GetPosition();
  if (body < kItemHeaderSize || here < body || here - body > UINT32_MAX) return false;
  CItemHeader header;
  InitImageFileHeader(header.bytes);
  FillHeader(header);
  header.SetLength(static_cast<std::uint32_t>(here - body));
  stream->Seek(body - kItemHeaderSize, true);
  const bool ok = stream->WriteItemHeader(header) == kItemHeaderSize;
  stream->Seek(here, true);
  return ok;
}

// Returns true when there is nothing to rewrite, and false only when the property has no place in
// the stream or the write fails. With onlyWhenUnset a time already set is kept, so the begin stays
// that of the first segment while the end follows the last.
bool CImageItem::RewriteTime(IStream* stream, const char* name, const SYSTEMTIME& time, bool onlyWhenUnset) {
  CPropertiesItem* properties = GetProperties();
  if (properties == nullptr) return true;
  plat::CriticalSectionLock lock(properties->Lock());
  CPropertyItem* property = properties->FindProperty(name);
  SYSTEMTIME current{};
  // Only a value of exactly 16 bytes is rewritten: another size would not cover its old bytes.
  if (property == nullptr || !property->GetValue(current)) return true;
  if (onlyWhenUnset && ToTime(current).IsSet()) return true;
  properties->SetValue(name, time);
  if (property->GetPosition() < kItemHeaderSize) return false;
  const std::uint64_t here = stream->GetPosition();
  // The position is that of the property's body, but Write puts out the header as well, so it
  // starts one header earlier.
  stream->Seek(property->GetPosition() - kItemHeaderSize, true);
  const bool ok = property->Write(stream);
  stream->Seek(here, true);
  return ok;
}

bool CImageItem::AppendSegment(IStream* stream, CItem* item, const std::function<bool()>& barrier) {
  if (item == nullptr) return false;
  stream->Align();
  bool ok = item->Write(stream);
  stream->Align();
  // A file ends with the item's padding written, so that it holds every byte the root will announce.
  if (auto* file = dynamic_cast<vrn::stream::CFileStream*>(stream); ok && file != nullptr) ok = file->SetEndOfFile();
  // The segment is on disk before anything points at it; a failed write leaves the root as it was.
  if (ok && barrier) ok = barrier();
  if (!ok) return false;
  if (auto* segment = dynamic_cast<CImageDataSegmentItem*>(item)) {
    if (CImageSegmentTimeItem* time = segment->GetSegmentTime()) {
      const q7_stream_segment_time& record = time->GetRecord();
      // The call stands before "&& ok" so that a failed rewrite does not skip the ones after it;
      // the root's header is likewise rewritten even if a time was not.
      ok = RewriteTime(stream, kBeginProperty, record.begin, true) && ok;
      ok = RewriteTime(stream, kEndProperty, record.end, false) && ok;
    }
  }
  // The root's length last: it never covers an item that is not whole.
  return RewriteHeader(stream) && ok;
}

// ---- CImageSegmentTimeItem ----

bool CImageSegmentTimeItem::Accept(IItemVisitor* visitor) {
  return visitor->VisitImageSegmentTime(this) && AcceptChildren(visitor);
}

void CImageSegmentTimeItem::SetBegin(const CSystemTime& time) { time.CopyTo(m_record.begin); }
CSystemTime CImageSegmentTimeItem::GetBegin() const { return ToTime(m_record.begin); }
void CImageSegmentTimeItem::SetEnd(const CSystemTime& time) { time.CopyTo(m_record.end); }
CSystemTime CImageSegmentTimeItem::GetEnd() const { return ToTime(m_record.end); }

bool CImageSegmentTimeItem::ReadBody(IStream* stream) {
  // Measured before the base read consumes the body: 20 bytes left gives a short count of 20,
  // while 32 or more gives 0. An empty body also gives 0.
  const std::uint64_t remaining = stream->GetRemaining();
  m_shortCount = remaining < sizeof m_record ? static_cast<std::size_t>(remaining) : 0;
  return CStructItem::ReadBody(stream);
}

// ---- CImagePacketsItem ----

CImagePacketsItem::CImagePacketsItem() : CItem(kImagePacketsItemType, 0) { m_records.reserve(kPacketsReserve); }

bool CImagePacketsItem::Accept(IItemVisitor* visitor) {
  return visitor->VisitImagePackets(this) && AcceptChildren(visitor);
}

// A record is a big-endian offset, a big-endian count and the bytes: offset 7 with 8 bytes is
// stored as 00 07 00 08 and the 8 bytes, 12 in all. Longer input is cut to 65535 bytes, the most
// the count can hold.
void CImagePacketsItem::AddPacket(std::uint16_t offsetMs, const std::uint8_t* bytes, std::size_t count) {
  count = std::min<std::size_t>(count, 0xFFFF);
  std::uint8_t head[4];
  StoreBe16(head, offsetMs);
  StoreBe16(head + 2, static_cast<std::uint16_t>(count));
  m_records.insert(m_records.end(), head, head + 4);
  m_records.insert(m_records.end(), bytes, bytes + count);
  m_empty = false;
}

bool CImagePacketsItem::WriteBody(IStream* stream) {
  if (m_records.empty()) return true;
  return stream->Write(m_records.data(), m_records.size()) == m_records.size();
}

bool CImagePacketsItem::ReadBody(IStream* stream) {
  auto* segment = dynamic_cast<CImageDataSegmentItem*>(GetParent());
  // Passes also stores the time item that Offer needs, so it must run before either parser.
  if (segment == nullptr || !segment->Passes()) return true;  // the caller's EndItem skips the body
  CImageItem* root = FindImageRoot(this);
  // Stays 0 when the property is missing; with any version but 1 or 2 the bytes are read but no
  // record is delivered.
  std::int32_t version = 0;
  if (CPropertiesItem* properties = root != nullptr ? root->GetProperties() : nullptr)
    if (!properties->GetValue(kVersionProperty, version)) version = 0;
  const std::uint64_t remaining = stream->GetRemaining();
  if (stream->GetAvailable() < remaining) return false;  // cut short: a torn block delivers nothing
  // The check above bounds this allocation by what the stream really holds, whatever length the
  // header announces.
  m_records.resize(static_cast<std::size_t>(remaining));
  if (remaining != 0 && stream->Read(m_records.data(), m_records.size()) != m_records.size()) {
    m_records.clear();
    return false;
  }
  // Stays false after the records are dropped below, so IsEmpty still tells that a body was read.
  m_empty = false;
  if (version == 2) ParseVersion2(segment, root);
  if (version == 1) ParseVersion1(segment, root);
  // Swapping with a temporary frees the capacity, which clear() would keep.
  Bytes().swap(m_records);  // a long file keeps no packet bytes in memory
  return true;
}

void CImagePacketsItem::ParseVersion2(CImageDataSegmentItem* segment, CImageItem*) {
  const std::uint8_t* p = m_records.data();
  std::size_t at = 0;
  const std::size_t size = m_records.size();
  // The position never passes the size, so the subtraction cannot wrap. Four or fewer bytes at the
  // end are ignored, and a record announcing more than is left ends the loop, with those before it
  // already delivered.
  while (size - at > 4) {
    const std::uint16_t offset = LoadBe16(p + at);
    const std::size_t n = LoadBe16(p + at + 2);
    if (size - at < n + 4) break;
    segment->Offer(offset, p + at + 4, n);
    at += n + 4;
  }
}

// Here a record is a 2-byte offset followed directly by a packet, whose own 7-byte header holds
// the payload length at byte 3. A payload of 4 makes an 11-byte packet and a 13-byte record. An
// invalid packet is not offered, but its length still leads to the next record.
void CImagePacketsItem::ParseVersion1(CImageDataSegmentItem* segment, CImageItem*) {
  const std::uint8_t* p = m_records.data();
  std::size_t at = 0;
  const std::size_t size = m_records.size();
  while (size - at > 9) {
    const std::uint16_t offset = LoadBe16(p + at);
    const std::size_t payload = LoadBe16(p + at + 2 + 3);
    if (size - at < payload + 9) break;
    if (CPacket::IsValid(p + at + 2)) segment->Offer(offset, p + at + 2, payload + 7);
    at += payload + 9;
  }
}

// ---- CImageDataSegmentItem ----

CImageDataSegmentItem::CImageDataSegmentItem() : CItem(kImageDataSegmentItemType, 0) {
  // A new segment has both children at once, so a writer can fill them without adding any.
  AddChild(new CImageSegmentTimeItem());
  AddChild(new CImagePacketsItem());
}

bool CImageDataSegmentItem::Accept(IItemVisitor* visitor) {
  return visitor->VisitImageDataSegment(this) && AcceptChildren(visitor);
}

CImageSegmentTimeItem* CImageDataSegmentItem::GetSegmentTime() const {
  return dynamic_cast<CImageSegmentTimeItem*>(FindChild(kImageSegmentTimeItemType, 0));
}

CImagePacketsItem* CImageDataSegmentItem::GetPackets() const {
  return dynamic_cast<CImagePacketsItem*>(FindChild(kImagePacketsItemType, 0));
}

bool CImageDataSegmentItem::Passes() {
  // Stored before the filters are asked, so it is set even for a segment they refuse; ReadChildren
  // relies on this for the segment callback.
  m_time = GetSegmentTime();
  if (m_time == nullptr || m_root == nullptr) return false;
  if (m_root->segmentFilter) return m_root->segmentFilter(m_time->GetBegin(), m_time->GetEnd());
  const CImageItem::TimeFilter& filter = m_root->timeFilter;
  return !filter || filter(m_time->GetBegin()) || filter(m_time->GetEnd());
}

// The bytes point into the packets block's buffer, which is freed after parsing, so a callback
// must copy what it wants to keep. The stop predicate is asked for each record, so a stop takes
// effect within a block.
void CImageDataSegmentItem::Offer(std::uint16_t offsetMs, const std::uint8_t* bytes, std::size_t count) {
  if (m_root == nullptr || m_time == nullptr || m_root->ShouldStop()) return;
  // Offsets count from the segment's begin: 10:00:59.900 plus 250 gives 10:01:00.150. Being 16
  // bits, they reach at most 65535 ms past it.
  CSystemTime time = m_time->GetBegin();
  time.AddMilliseconds(offsetMs);  // through the file time, so days, months and years carry
  if (m_root->timeFilter && !m_root->timeFilter(time)) return;
  if (m_root->packetCallback) m_root->packetCallback(time, bytes, count);
}

bool CImageDataSegmentItem::ReadChildren(IStream* stream) {
  CImageItem* root = FindImageRoot(this);
  if (root == nullptr || root->GetSkipData() || root->ShouldStop()) {
    // Drops the two children made by the constructor, so a skipped segment does not look like one
    // with an empty time.
    RemoveAllChildren();
    return true;  // skipped by one seek: the caller's EndItem moves to this item's end
  }
  m_root = root;
  // The reference keeps the root alive even if a callback lets go of it during the read.
  m_root->AddRef();
  m_time = nullptr;
  const bool ok = CItem::ReadChildren(stream);
  // Runs after the segment's packets, and also for a segment whose packets the filters refused.
  if (ok && m_time != nullptr && m_root->segmentCallback) m_root->segmentCallback(m_time->GetBegin(), m_time->GetEnd());
  m_time = nullptr;
  // The member is cleared before the release, and no member is touched after it, since the release
  // may destroy the root and this segment with it.
  CImageItem* held = m_root;
  m_root = nullptr;
  held->Release();
  return ok;
}

// ---- CImageMetaDataSegmentItem ----

bool CImageMetaDataSegmentItem::Accept(IItemVisitor* visitor) {
  return visitor->VisitImageMetaDataSegment(this) && AcceptChildren(visitor);
}

// Metadata is delivered even when the root skips data or has been asked to stop; the player's open
// relies on this to collect documents without reading packets.
bool CImageMetaDataSegmentItem::ReadBody(IStream* stream) {
  const std::uint64_t announced = stream->GetRemaining();
  const bool ok = CBinaryItem::ReadBody(stream);
  // If 600 of 1000 announced bytes were kept, 400 zeros are added. The result stays false, yet the
  // callback below still gets the padded body.
  if (!ok && m_data.size() < announced) m_data.resize(static_cast<std::size_t>(std::min(announced, m_data.size() + kMaxMetaDataPadding)), 0);
  // The size alone, after padding, decides which callback receives the body.
  if (CImageItem* root = FindImageRoot(this)) {
    const CImageItem::BytesCallback& callback =
        m_data.size() == q7::kStreamIdSize ? root->streamIdCallback : root->metaDataCallback;
    if (callback) callback(m_data);
  }
  return ok;
}

// ---- registration ----

void RegisterImageFileItems() {
  // Must run before a file is loaded, so that children can be made from the type codes in their
  // headers. The casts give each factory the same return type, and a failed allocation of the item
  // itself yields null instead of throwing.
  vrn::stream::RegisterItemTypes();
  auto& registry = vrn::stream::CItemRegistry::Instance();
  registry.Register(kImageItemType, [] { return static_cast<CItem*>(new (std::nothrow) CImageItem()); });
  registry.Register(kImageDataSegmentItemType,
                    [] { return static_cast<CItem*>(new (std::nothrow) CImageDataSegmentItem()); });
  registry.Register(kImageSegmentTimeItemType,
                    [] { return static_cast<CItem*>(new (std::nothrow) CImageSegmentTimeItem()); });
  registry.Register(kImagePacketsItemType, [] { return static_cast<CItem*>(new (std::nothrow) CImagePacketsItem()); });
  registry.Register(kImageMetaDataSegmentItemType,
                    [] { return static_cast<CItem*>(new (std::nothrow) CImageMetaDataSegmentItem()); });
}

}  // namespace q7::stream
