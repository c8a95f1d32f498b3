/*
 * Plays a logged-data file as packets. The constructor does the parsing: it copies and checks the
 * blocks and channel records, sorts the records so that an index is a channel id, chooses the slot
 * rate and packet layout, and saves the metadata document whose MD5 is the stream id. GetPackets
 * then turns a time into a slot and has each channel of that slot's packets write its samples. The
 * layout, the channel list and the descriptors all share the same ids, so none can be reordered
 * alone. A file that shrinks during playback sets a flag in the shared byte reader, which
 * GetPackets checks before and after building packets.
 */
#include "server/playback/log_file.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/log_mgr.h"
#include "common/ld/src/details_reader.h"
#include "common/ld/src/device_codes.h"
#include "common/ld/src/ld_format.h"
#include "common/units/units.h"
#include "platform/base/unicode.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/packet.h"
#include "server/playback/channel_data.h"
#include "server/playback/playback_log.h"
#include "server/playback/log_file_blocks.h"
#include "server/playback/packet_layout.h"

namespace q7 {

namespace {

using vrn::LD::ReadField;

// A header clock other than this only makes ReadChannels log a warning; playback goes on.
constexpr std::int32_t kNominalClock = 1000000;
constexpr std::uint16_t kBeaconCode = 110;
constexpr std::size_t kStreamInfoPayload = 26;
constexpr std::size_t kDataFixedBytes = 16;  // bytes 7-22 of a data packet

// The channel code wins over the record's type code: code 950 with type code 7 is Int16u, not
// Real32. An unknown type code falls back to Int16. ReadChannels sizes the layout with this and
// AddDescriptor announces it, so both must keep calling the same function.
DataType RawType(std::uint16_t code, std::int16_t typeCode) {
  if (code == kBeaconCode) return DataType::Beacon;
  if ((code >= 900 && code <= 1099) || (code >= 7347 && code <= 7351)) return DataType::Int16u;
  switch (typeCode) {
    case 1: return DataType::Int8;
    case 2: return DataType::Int8u;
    case 3: return DataType::Int16;
    case 4: return DataType::Int16u;
    case 5: return DataType::Int32;
    case 6: return DataType::Int32u;
    case 7: return DataType::Real32;
    case 8: return DataType::Real64;
    default: return DataType::Int16;
  }
}

// A text field of the record up to its first NUL, copied out before anything reads it.
std::string FieldText(const std::uint8_t* record, std::size_t offset, std::size_t width) {
  // The zero fill and the limit of 63 bytes leave a terminator even when a field fills its whole
  // width without a NUL.
  char buffer[64] = {};
  std::memcpy(buffer, record + offset, std::min(width, sizeof buffer - 1));
  return std::string(buffer);
}

// The unit text by layout version, from code page 437, as the unit table names it (empty when unknown).
std::string UnitOf(const std::uint8_t* record, std::int16_t version) {
  // The two fields overlap, as offset 72 lies inside the 20 bytes from 64, so the wrong version
  // would read the middle of a longer unit text.
  const std::string raw = version >= 2 ? FieldText(record, 64, 20) : FieldText(record, 72, 8);
  std::wstring text;
  plat::AppendCodePageAsWide(raw.data(), raw.size(), plat::CP_437, text);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.pop_back();
  if (text.empty()) return {};
  // Looked up without the manager's FindUnit, which makes placeholders for symbols it does not know.
  const std::string symbol = WideToUtf8(text);
  // Each miss on this path ends in an empty string. AddDescriptor relies on that: a unit that is
  // not empty makes the channel real-valued.
  IQuantityMgr* units = GetAppContext()->GetUnits();
  IQuantity* quantity = units != nullptr ? units->FindQuantity(symbol) : nullptr;
  IUnit* unit = quantity != nullptr ? quantity->FindUnit(symbol) : nullptr;
  return unit != nullptr && !unit->IsPlaceholder() ? unit->GetSymbol() : std::string();
}

const char* TagsOf(std::uint16_t code) {
  switch (code) {
    case 110: return "Beacon";
    case 125: return "Distance";
    case 8112: return "GPS.Lat";
    case 8113: return "GPS.Long";
    default: return "";
  }
}

}  // namespace

// The reader's whole state, and also the client that the details reader calls back with each
// detail it finds. The indices of records, channels and sampleCounts are channel ids.
struct CLogFile::impl : vrn::LD::IDetailsClient {
  std::wstring path;
  std::shared_ptr<CGuardedLogFileBytes> file = std::make_shared<CGuardedLogFileBytes>();
  // A copy of its own, because ReadChannels may change the clock in it. The details reader works
  // from blocks.header, which keeps the clock as stored.
  std::uint8_t header[vrn::LD::kMainHeaderSize] = {};
  bool headerRead = false;
  LogFileBlocks blocks;
  vrn::LD::CDetailsReader reader{this};
  // Must not grow or shrink once records points into it. Channels are handed pointers to these
  // records and to header, and being declared later they are destroyed first.
  std::vector<ChannelRecord> recordStore;
  std::vector<const std::uint8_t*> records;  // into recordStore, in channel-id order
  std::vector<std::unique_ptr<IChanData>> channels;
  std::vector<std::uint64_t> sampleCounts;  // samples of each channel inside the file
  // Stays at 10 when the file gives no channels.
  std::uint16_t slots = 10;
  PacketLayout layout;
  unsigned largestCount = 0;
  CMetaData metadata;
  ByteBuffer document;
  std::array<std::uint8_t, 16> streamId{};
  // One sequence shared by stream-information and data packets; it wraps from 65535 to 0.
  std::uint16_t counter = 0;

  void Open();
  // Why the file cannot be played whole; empty when every block, record and run of samples lies inside it.
  std::string Damage();
  void ReadChannels();
  void AddDescriptor(std::uint16_t id);
  void BuildLayout();
  void FinishMetaData();
  CPacket* StreamInfoPacket();
  CPacket* DataPacket(std::uint16_t packetId, std::uint64_t time, std::uint64_t position);

  // Without a header block these three read the zeroed array, so version, clock and rate are 0.
  std::int16_t Version() const { return ReadField<std::int16_t>(header, 0); }
  std::int32_t Clock() const { return ReadField<std::int32_t>(header, 2); }
  std::uint16_t HeaderRate() const { return ReadField<std::uint16_t>(header, 26); }

  void AddDetail(const char* key, const std::wstring& value, const char* unit, bool numeric) {
    auto detail = std::make_shared<CMetaDetail>();
    detail->SetName(key);
    detail->SetValue(value);
    if (unit != nullptr && *unit != '\0') detail->SetUnit(unit);
    detail->SetNumeric(numeric);
    metadata.GetDetails().Add(detail);
  }
  void AddDateTime(const char* key, const SYSTEMTIME& value) override {
    AddDetail(key, FormatDetailDateTime(value), nullptr, false);
  }
  void AddNumeric(const char* key, double value, const char* unit, int decimals) override {
    AddDetail(key, FormatDetailNumber(value, decimals), unit, true);
  }
  void AddText(const char* key, const std::wstring& value) override { AddDetail(key, value, nullptr, false); }
};

// Runs once, from the constructor, and the order of steps matters. ReadChannels fixes the clock
// and fills records and layout, which the later steps read. Descriptors are added in id order, and
// FinishMetaData comes last because it digests the finished document. Each early return leaves the
// document empty, so GetPackets has nothing to send.
void CLogFile::impl::Open() {
  const std::string name = WideToUtf8(path);
  if (!file->Open(path)) {
    LogPlayback(kLogError, fmt::format("File '{}' cannot be played: {}", name, UnplayableFileReason(path)));
    return;
  }
  if (const std::string why = Damage(); !why.empty()) {
    // Played in part it would pass for the whole file, under the whole file's stream identity.
    LogPlayback(kLogError, fmt::format("File '{}' cannot be played: {}", name, why));
    // headerRead is still false here, so the header rate and clock are reported as 0 too.
    blocks = LogFileBlocks{};
    recordStore.clear();
    return;
  }
  // The header block is optional. Without it the channels are still read, as layout version 0.
  if (!blocks.header.empty()) {
    std::memcpy(header, blocks.header.data(), sizeof header);
    headerRead = true;
  }
  // With a header but no channel record, the header's rate and clock can still be asked for, but
  // there is no metadata and the stream id stays zero.
  if (blocks.firstChannel == 0) return;
  metadata.GetDecode().SetTimeScale(0.001);  // packet times count milliseconds
  ReadChannels();
  for (std::uint16_t id = 0; id < records.size(); ++id) AddDescriptor(id);
  ReadBlockDetails(reader, blocks);
  BuildLayout();
  FinishMetaData();
}

// This also does the loading: blocks and recordStore are filled here and used by Open afterwards.
// The checks go from blocks to record chain to sample runs and stop at the first reason found.
std::string CLogFile::impl::Damage() {
  blocks = LocateBlocks(*file);
  if (!blocks.damage.empty()) return blocks.damage;
  std::string damage;
  recordStore = ChannelRecords(*file, blocks.firstChannel, &damage);
  if (!damage.empty()) return damage;
  for (const ChannelRecord& record : recordStore)
    if (std::string why = SampleDamage(file->Size(), record.data()); !why.empty()) return why;
  // Read once more at the end: a file cut while it was looked at shows here.
  return file->Failed() ? "it could not be read whole (it shrank while it was opened)" : std::string();
}

// Sorts the records into id order, lays out the packets and makes one channel object for each
// record. Channels left out of the layout get one too, since otherwise the ids after them would
// shift.
void CLogFile::impl::ReadChannels() {
  const std::int16_t firmware = ReadField<std::int16_t>(header, 18);
  // Files that meet all these conditions get a fixed clock in place of the stored one. It has to
  // be in place before the channel objects are made, as they are handed the header. The value
  // differs from kNominalClock, so such a file also gets the warning at the end.
  if (Version() == 0 && firmware >= 101 && firmware <= 129 && ReadField<std::int32_t>(header, 6) != 1 &&
      vrn::LD::IsFamilyDevice(reinterpret_cast<const char*>(header + 10), 8)) {
    const std::int32_t fixed = 1024000;
    std::memcpy(header + 2, &fixed, sizeof fixed);
  }
  const std::uint64_t size = file->Size();
  records.clear();
  for (const ChannelRecord& record : recordStore) records.push_back(record.data());
  // From here on, a record's index is its channel id.
  SortChannelRecords(records);

  std::vector<LayoutChannel> laid;
  for (const std::uint8_t* r : records) {
    const std::uint16_t code = ReadField<std::uint16_t>(r, 16);
    const DataType type = RawType(code, ReadField<std::int16_t>(r, 18));
    // The last value is 0 for codes up to 125, such as the beacon's 110, and 1 for a code like
    // 8112.
    laid.push_back({ReadField<std::uint16_t>(r, 22), std::uint16_t(DataTypeSize(type)),
                    std::int16_t(ReadField<std::int16_t>(r, 16) > 125 ? 1 : 0)});
  }
  // A channel whose stored samples are not the size of its type would write other sizes than the layout
  // counts: it is left out (and logged with the others below).
  std::vector<bool> wrongSize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint16_t code = ReadField<std::uint16_t>(records[i], 16);
    // The beacon is exempt because its stored samples are taken as 16-bit words whatever size its
    // record states. Elsewhere, type code 3 with 4-byte samples is a mismatch, as Int16 takes 2.
    wrongSize[i] = code != kBeaconCode && ReadField<std::uint16_t>(records[i], 20) != laid[i].size;
    if (wrongSize[i]) laid[i].rate = 0;
  }
  // Comes after the rates were set to 0, so that a channel of the wrong size is not offered to the
  // choice with its real rate.
  slots = ChooseSlotsPerSecond(laid);
  layout = BuildPacketLayout(laid, slots, true, kMaxSampleBytes);
  const std::string name = WideToUtf8(path);
  for (std::uint16_t id : layout.leftOut) {
    const std::uint8_t* r = records[id];
    const std::string channel = FieldText(r, 32, 32);
    // Tested before the rate, because only the rate in laid was set to 0; the record still holds
    // its own.
    if (wrongSize[id])
      LogPlayback(kLogWarning, fmt::format("File '{}': channel '{}' stores {}-byte samples for a {}-byte type; it is not played",
                                   name, channel, ReadField<std::uint16_t>(r, 20), laid[id].size));
    else if (ReadField<std::uint16_t>(r, 22) == 0)
      LogPlayback(kLogWarning, fmt::format("File '{}': channel '{}' has a sample rate of 0; it is not played", name, channel));
    else
      LogPlayback(kLogWarning, fmt::format("File '{}': channel '{}' does not fit the data packets at {} slots a second; "
                                   "it is not played", name, channel, slots));
  }

  for (std::uint16_t id = 0; id < records.size(); ++id) {
    const std::uint8_t* r = records[id];
    const SampleData data = ChannelSamples(size, r);
    std::unique_ptr<CChanData> plain;
    if (ReadField<std::uint16_t>(r, 16) == kBeaconCode)
      plain = std::make_unique<CBeaconChanData>(id, header, r, file, data.at, data.available);
    else
      plain = std::make_unique<CChanData>(id, header, r, file, data.at, data.available);
    // Counted before the channel is wrapped or moved away, so this is the number of stored samples
    // and not of slots.
    sampleCounts.push_back(plain->SampleCount());
    std::unique_ptr<IChanData> channel = std::move(plain);
    // A channel faster than the slot rate has several samples to a slot and gets the iterator
    // around it. At 10 slots a second a 100 Hz channel is wrapped, while 10 Hz and 5 Hz channels
    // are used as they are.
    if (slots < channel->GetRate()) channel = std::make_unique<CChanDataIterator>(std::move(channel), slots);
    channels.push_back(std::move(channel));
  }
  const std::uint64_t largest =
      sampleCounts.empty() ? 0 : *std::max_element(sampleCounts.begin(), sampleCounts.end());
  largestCount = unsigned(std::min<std::uint64_t>(largest, UINT32_MAX));
  if (HeaderRate() > 0) {
    // The longest channel sets one duration for all of them: 6000 samples at a header rate of 100
    // give 60 seconds. With a header rate of 0 no duration is set.
    const double seconds = double(largestCount) / HeaderRate();
    for (auto& channel : channels) channel->SetDuration(seconds);
  }
  if (Clock() != kNominalClock)
    LogPlayback(kLogWarning, fmt::format("File '{}' requires a rate correction that may result in lossy playback.", name));
}

// Describes how a raw sample becomes a shown value: raw * multiplier / divisor + offset. Open
// calls this in id order, so that the place in the channel list matches the id.
void CLogFile::impl::AddDescriptor(std::uint16_t id) {
  const std::uint8_t* r = records[id];
  const std::uint16_t code = ReadField<std::uint16_t>(r, 16);
  const std::int16_t exponent = ReadField<std::int16_t>(r, 30);
  auto channel = std::make_shared<CChannelDescriptor>();
  CEncoding& encoding = channel->GetEncoding();
  // The exponent counts decimal places: multiplier 1 with exponent 2 gives 0.01, so with divisor 1
  // and offset 0 a raw 1234 stands for 12.34. A negative exponent scales up.
  const double multiplier = ReadField<std::int16_t>(r, 26) * std::pow(10.0, -exponent);
  const double divisor = ReadField<std::int16_t>(r, 28);
  const double offset = ReadField<std::int16_t>(r, 24);
  encoding.SetMul(multiplier);
  encoding.SetDiv(divisor);
  encoding.SetOffset(offset);
  encoding.SetType(RawType(code, ReadField<std::int16_t>(r, 18)));
  encoding.SetUnit(UnitOf(r, Version()));

  CDisplay& display = channel->GetDisplay();
  display.SetUnit(encoding.GetUnit());
  // A negative exponent shows no decimals, and the cap keeps a large one from wrapping in the
  // byte.
  display.SetDPS(std::uint8_t(exponent > 0 ? std::min<std::int16_t>(exponent, 255) : 0));
  // The limits are stored raw and need the same scaling as samples: 5000 with multiplier 0.5,
  // divisor 2 and offset 3 becomes 1253. The maximum lies before the minimum in the record.
  display.SetScaleMin(ReadField<std::int32_t>(r, 88) * multiplier / divisor + offset);
  display.SetScaleMax(ReadField<std::int32_t>(r, 84) * multiplier / divisor + offset);

  channel->SetName(code == kBeaconCode ? std::string("Beacon") : FieldText(r, 32, 32));
  channel->SetId(id);
  channel->SetMasterId(code);
  channel->SetRate(ReadField<std::uint16_t>(r, 22));
  // Needs the type, unit and decimals set above. An Int16 channel with no unit and exponent 0 is
  // Int; with exponent 1 it is Real.
  const bool real = encoding.GetType() == DataType::Real32 || encoding.GetType() == DataType::Real64 ||
                    !encoding.GetUnit().empty() || display.GetDPS() > 0;
  channel->SetType(real ? ChannelType::Real : ChannelType::Int);
  // Version 0 and below do not use byte 101, so there the real-valued channels are the
  // interpolated ones.
  channel->SetInterpolate(Version() < 1 ? real : ReadField<std::int8_t>(r, 101) == 3);
  channel->SetTags(TagsOf(code));
  if (code == kBeaconCode) {
    // An id of 0, which a missing header block also gives, adds no detail.
    if (const std::int16_t beaconId = ReadField<std::int16_t>(header, 1580); beaconId != 0) {
      auto detail = std::make_shared<CMetaDetail>();
      detail->SetName("BeaconId");
      detail->SetValue(fmt::format(L"{}", beaconId));
      detail->SetNumeric(true);
      channel->GetDetails().Add(detail);
    }
  }
  metadata.GetDecode().GetChannels().Add(channel);
}

// Copies the layout into the metadata, so that a receiver can take the data packets apart. The
// channels of a packet must stay in the layout's order, because DataPacket writes its values in
// that order without any marks between them.
void CLogFile::impl::BuildLayout() {
  CMetaDecode& decode = metadata.GetDecode();
  decode.GetPackets().Clear();
  decode.GetPacketGroups().Clear();
  for (const auto& [g, ids] : layout.groups) {
    auto group = std::make_shared<CDAQPacketGroup>();
    group->SetId(g);
    group->SetName(fmt::format(L"Group {}", g));
    for (std::uint16_t id : ids) group->AddEntry(id);
    decode.GetPacketGroups().Add(group);
  }
  for (const auto& [id, entries] : layout.packets) {
    auto packet = std::make_shared<CDAQPacketDescriptor>();
    packet->SetId(id);
    for (std::uint16_t channel : entries) packet->AddChannel(channel);
    decode.GetPackets().Add(packet);
  }
  decode.GetPackets().SetRate(slots);
}

// Anything changed in the metadata after this is in neither the document nor the stream id. If
// saving fails, the document is emptied, which also keeps GetPackets from sending packets nobody
// could decode.
void CLogFile::impl::FinishMetaData() {
  if (!metadata.SaveToBuffer(document)) {
    document.clear();
    return;
  }
  const GUID digest = Md5OfBuffer(document);
  std::memcpy(streamId.data(), GuidBytes(digest), streamId.size());
}

CPacket* CLogFile::impl::StreamInfoPacket() {
  CPacket* packet = AllocPacket();
  packet->SetType(kPacketStreamInfo);
  packet->SetPayloadLength(kStreamInfoPayload);
  packet->SetSequence(counter++);
  std::memset(packet->Payload(), 0, kStreamInfoPayload);  // pool buffers keep earlier bytes
  CStreamInfoPacket& info = AsStreamInfo(*packet);
  info.SetStreamId(streamId.data());
  // Last, so that the checksum is taken over the finished packet.
  info.UpdateCrc();
  return packet;
}

// Packs the channels' values one after another without padding; values of 2, 4 and 2 bytes land at
// 0, 2 and 6 and make a payload of 24 bytes. The packet id must be in the layout, as at() throws
// otherwise; GetPackets checks that first.
CPacket* CLogFile::impl::DataPacket(std::uint16_t packetId, std::uint64_t time, std::uint64_t position) {
  const std::vector<std::uint16_t>& entries = layout.packets.at(packetId);
  CPacket* packet = AllocPacket();
  std::memset(packet->Payload(), 0, kDataFixedBytes);
  std::uint8_t* values = packet->Bytes() + CDataPacket::kValuesOffset;
  // Whole milliseconds, 100 at 10 slots a second. GetPackets has already returned when slots is 0,
  // so this cannot divide by zero.
  const std::uint64_t slotMs = 1000u / slots;
  std::size_t at = 0;
  for (std::uint16_t id : entries) {
    // The layout holds every packet within its room; this only keeps a write inside the buffer.
    if (at + 8 > kPacketSize - CDataPacket::kValuesOffset) break;
    at += channels[id]->WriteSample(values + at, position, slotMs);
  }
  packet->SetType(kPacketData);
  packet->SetPayloadLength(std::uint16_t(kDataFixedBytes + at));
  packet->SetSequence(counter++);
  CDataPacket& data = AsData(*packet);
  data.SetPacketId(std::uint8_t(packetId & 0xFF));
  // The time is cut to 32 bits and starts again from 0 after about 49.7 days of milliseconds.
  data.SetTimeStamp(std::uint32_t(time));
  data.UpdateCrc();
  return packet;
}

CLogFile::CLogFile(const std::wstring& path) : m(std::make_unique<impl>()) {
  m->path = path;
  m->Open();
}

// Defined here because destroying the unique_ptr needs the complete impl.
CLogFile::~CLogFile() = default;

const ByteBuffer& CLogFile::GetMetaData() const { return m->document; }
const std::array<std::uint8_t, 16>& CLogFile::GetStreamId() const { return m->streamId; }
const CMetaData& CLogFile::GetMetaDataObject() const { return m->metadata; }
int CLogFile::GetSlotsPerSecond() const { return m->slots; }
unsigned CLogFile::GetSlotDuration() const { return m->slots == 0 ? 0 : 1000u / m->slots; }
int CLogFile::GetHeaderRate() const { return m->headerRead ? m->HeaderRate() : 0; }
std::int32_t CLogFile::GetClock() const { return m->headerRead ? m->Clock() : 0; }
unsigned CLogFile::GetSampleCount() { return m->largestCount; }

// The time chooses the slot and stamps the packets; the position goes to the channels unchanged
// and says which samples to write.
bool CLogFile::GetPackets(std::vector<CPacket*>& packets, std::uint64_t time, std::uint64_t position) {
  // Once a second the file's length is looked at: samples read a window ahead would not show a cut soon.
  if (time % 1000 == 0) m->file->CheckLength();
  if (m->file->Failed()) return false;
  // A file without metadata is not a failed one: the call succeeds and appends nothing.
  if (m->document.empty() || m->slots == 0) return true;
  // The caller's vector may already hold packets, and a failure must take back only those added
  // from here on.
  const std::size_t first = packets.size();
  if (time % 1000 == 0) packets.push_back(m->StreamInfoPacket());
  // At 10 slots a second, time 12340 lies 340 ms into its second and so in slot 3; for group 2
  // that makes packet id 2 * 10 + 3 = 23. A group need not have a packet in each slot, hence the
  // lookup.
  const std::uint16_t slot = std::uint16_t((time % 1000) / (1000u / m->slots));
  for (const auto& entry : m->layout.groups) {
    const auto packetId = std::uint16_t(entry.first * m->slots + slot);
    if (m->layout.packets.count(packetId) != 0) packets.push_back(m->DataPacket(packetId, time, position));
  }
  // Asked again because the samples are read while the packets are built, so the file can fail in
  // between.
  if (!m->file->Failed()) return true;
  // Samples the file no longer holds went into these as zeros: none of them is handed on.
  for (std::size_t i = first; i < packets.size(); ++i) ReleasePacket(packets[i]);
  packets.resize(first);
  return false;
}

std::wstring CLogFile::GetPath() const { return m->path; }

// Only the channels are rewound. The packet sequence runs on and the stream id stays the same.
void CLogFile::Reset(std::uint32_t value) {
  for (auto& channel : m->channels) channel->Reset(value);
}

}  // namespace q7
