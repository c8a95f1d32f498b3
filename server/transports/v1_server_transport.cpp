/*
 * Splits a legacy server's TCP byte stream at a configured delimiter, checks each message and
 * turns it into stream information and data packets. The connection's callback appends bytes to a
 * buffer under m_lock, and a job posted to the strand parses them there. Packets start once the
 * period estimator has locked on a channel list, which also yields the metadata, with names and
 * units from the master channel file. The metadata is identified by its MD5 digest, and each new
 * digest raises the version that later packets carry. Load sets the delimiter and endpoint that
 * Open uses, and Start installs the callbacks on an open connection.
 */
#include "server/transports/v1_server_transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <cstring>

#include "common/app/app_context.h"
#include "common/app/byte_text.h"
#include "common/app/checksum.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/legacy_units.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "common/storage/chunk.h"
#include "common/stream/src/byte_order.h"
#include "server/runtime/server_context.h"
#include "server/metadata/metadata.h"
#include "server/transports/device.h"
#include "server/transports/tcp_connection.h"
#include "server/transports/transport_log.h"

namespace q7 {

namespace {

// Every message ends in a 10-byte trailer (time stamp, type, CRC); a beacon message also holds its id at
// offset 4 of its body. A channel list or values message of one or two channels is shorter than a beacon.
constexpr std::size_t kTrailerSize = 10;
// Six body bytes, of which the id takes the last two, plus the trailer.
constexpr std::size_t kMinBeaconMessage = 16;
constexpr std::uint16_t kValuesMessage = 1;
constexpr std::uint16_t kChannelListMessage = 2;
constexpr std::uint16_t kBeaconMessage = 5;
// These two are channel ids, not message types: AddLegacyChannel tags the channels that carry
// them.
constexpr std::uint16_t kBeaconChannel = 110;
constexpr std::uint16_t kDistanceChannel = 125;

// A negative exponent multiplies up first and divides once at the end: -3 gives 1/1000, without
// piling up the rounding of repeated factors of 0.1.
double PowerOfTen(int exponent) {
  double result = 1.0;
  for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i) result *= 10.0;
  return exponent < 0 ? 1.0 / result : result;
}

// Units outside the table, and its empty places, describe the raw value unscaled and without a unit.
const LegacyUnit& UnitOrIdentity(const MasterChannelRecord& record) {
  // Static, because the caller gets a reference to it.
  static const LegacyUnit identity{0, "", "", 1, 1, 0, 0};
  const LegacyUnit& unit = GetLegacyUnit(record.GetQuantity(), record.GetUnit());
  // A divisor of 0 marks an empty place in the table and must not reach the channel's encoding.
  return unit.divisor == 0 ? identity : unit;
}

}  // namespace

// --- CPeriodEstimator ---

bool CPeriodEstimator::Update(bool channelList, std::uint32_t timeStamp) {
  // Once locked, no further difference is counted, so the period and the rates built on it stay as
  // they are.
  if (m_locked) return true;
  if (m_first) {
    m_lastTimeStamp = timeStamp;
    m_first = false;
    return false;
  }
  // A stamp that wraps still gives the true distance: from 0xFFFFFFF0 to 0x00000010 is 32.
  const std::uint32_t difference = timeStamp - m_lastTimeStamp;  // modulo 2^32
  // The cap bounds the map when time stamps are erratic. Differences already in it go on counting;
  // new ones are ignored once it is full.
  if (auto it = m_differences.find(difference); it != m_differences.end())
    ++it->second;
  else if (m_differences.size() < kMaxDistinctDifferences)
    m_differences.emplace(difference, 1);
  m_lastTimeStamp = timeStamp;
  // Decided before the flag below is set, so the list that sets it cannot lock as well: a second
  // one is needed. The very first message merely sets the time stamp, even when it is a channel
  // list.
  m_locked = m_channelListSeen && channelList;
  if (channelList) m_channelListSeen = true;
  return m_locked;
}

// The most frequent difference, or 0 while none is counted. With 20 seen seven times and 40 twice,
// after a lost message or two, the period is 20.
std::uint32_t CPeriodEstimator::GetPeriod() const {
  std::uint32_t period = 0;
  std::uint64_t best = 0;
  // Ascending order: a later value replaces the best only when strictly more frequent.
  for (const auto& [difference, count] : m_differences) {
    if (count > best) {
      best = count;
      period = difference;
    }
  }
  return period;
}

// Decides which of the two data packets carries a channel: 912 goes into packet 1, 913 into packet
// 0. The metadata and the data packets both ask here; if they differed, values would be read as
// those of other channels.
bool IsIntegerChannel(std::uint16_t id) {
  return (id >= 900 && id <= 912) || (id >= 920 && id <= 973) || (id >= 1000 && id <= 1004) ||
         (id >= 1010 && id <= 1031) || (id >= 7347 && id <= 7351);
}

// --- CV1ServerTransport: link ---

CV1ServerTransport::CV1ServerTransport() : m_life(std::make_shared<Life>()) { m_life->owner = this; }

CV1ServerTransport::~CV1ServerTransport() {
  Stop();
  {
    std::lock_guard lock(m_life->mutex);  // waits for a parse that runs now
    // Jobs still queued on the strand share Life, not the transport: they find no owner and
    // return.
    m_life->owner = nullptr;
  }
  if (m_connection) m_connection->Disconnect();
}

std::wstring CV1ServerTransport::GetDescription() {
  const Endpoint endpoint = GetEndpoint();
  return Utf8ToWide(fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port()));
}

// Asks the connection, not the state, so a transport set to silent counts as open while its
// connection is.
bool CV1ServerTransport::IsOpen() { return m_connection && m_connection->IsOpen(); }

bool CV1ServerTransport::Open() {
  if (IsOpen()) return true;
  auto connection = CTCPConnection::Create();
  if (m_connection) m_connection->Disconnect();
  m_connection = connection;
  {
    // The start of a message the last connection never finished: it cannot join the new stream.
    plat::CriticalSectionLock lock(m_lock);
    if (!m_receiveBuffer.empty()) OnReceiveDropped(m_receiveBuffer.data(), m_receiveBuffer.size());
    m_receiveBuffer.clear();
  }
  connection->SetDelimiter(GetDelimiter());
  connection->ConnectEndpoint(GetEndpoint());
  // A failed connect shows here: the state becomes closed, and m_connection keeps the unopened
  // connection until the next Open or Close replaces it.
  const bool open = IsOpen();
  SetState(open ? kTransportConnected : kTransportClosed);
  return open;
}

void CV1ServerTransport::Start() {
  // The watchdog runs even when there is no open connection to read from.
  StartWatchdog();
  if (!IsOpen()) return;
  {
    plat::CriticalSectionLock lock(m_lock);
    // The receive path pauses and resumes through this weak reference under m_lock, since Open and
    // Close change m_connection without that lock. It must be set before the callbacks can run.
    m_reading = m_connection;
    // A pause belongs to one connection: a flag left from the last one would keep OnData from
    // pausing this one.
    m_readingPaused = false;
  }
  // The callbacks hold a bare pointer to the transport, so the destructor calls Stop to take them
  // off before the members go.
  m_connection->SetCallbacks([this](const std::uint8_t* bytes, std::size_t count) { OnData(bytes, count); },
                             [this](const boost::system::error_code&) { SetState(kTransportSilent); });
}

// The connection stays open, so a later Start can install the callbacks on it again.
void CV1ServerTransport::Stop() {
  if (m_connection) m_connection->ClearCallbacks();
  StopWatchdog();
}

// An unfinished message stays in the receive buffer; the next Open counts it as dropped.
void CV1ServerTransport::Close() {
  if (m_connection) {
    m_connection->Disconnect();
    m_connection.reset();
  }
  SetState(kTransportClosed);
}

// --- settings ---

bool CV1ServerTransport::Load(IChunkReader* reader) {
  bool loaded = false;
  // The result tells whether the settings were read: an address alone gives false, and a missing
  // or unreadable address does not.
  if (reader == nullptr) return false;
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    if (child->IsName("Settings")) {
      std::string delimiter;
      double timeScale = 0.0;
      // Both values are needed. When one is missing, the delimiter, time scale and channel list in
      // use stay untouched.
      loaded = child->ReadString("delim", &delimiter, true) && child->ReadDouble("timescale", &timeScale);
      if (loaded) LoadChannelList(delimiter, timeScale);
    } else if (child->IsName("Address")) {
      std::string name;
      std::uint32_t port = 0;
      if (!child->ReadString("name", &name)) name.clear();
      if (!child->ReadUInt("port", &port)) port = 0;
      boost::system::error_code error;
      // Each attempt overwrites the error, so the any-address is taken when the name is neither
      // IPv6 nor IPv4. Host names are not looked up.
      boost::asio::ip::address address = boost::asio::ip::make_address_v6(name, error);
      if (error) address = boost::asio::ip::make_address_v4(name, error);
      if (error) address = boost::asio::ip::address_v4::any();
      plat::CriticalSectionLock lock(m_lock);
      m_endpoint = Endpoint(address, static_cast<std::uint16_t>(port));
    }
  }
  return loaded;
}

// Writes the names that Load reads back. The values come from the locking getters, as copies.
void CV1ServerTransport::Save(IChunkWriter* writer) {
  if (writer == nullptr) return;
  writer->WriteString("id", kTypeName);
  const Endpoint endpoint = GetEndpoint();
  if (IChunkWriter* address = writer->AddChild("Address")) {
    address->WriteString("name", endpoint.address().to_string());
    address->WriteInt("port", endpoint.port());
  }
  if (IChunkWriter* settings = writer->AddChild("Settings")) {
    settings->WriteString("delim", GetDelimiter());
    settings->WriteDouble("timescale", GetTimeScale());
  }
}

void CV1ServerTransport::LoadChannelList(const std::string& delimiter, double timeScale) {
  std::wstring path;
  // The preferences are asked before m_lock is taken, so the receive path does not wait for them.
  if (IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr()) {
    if (IVrnString* text = prefs->GetString("Voren.QM.Preferences.MasterChannelFile", L"")) {
      path = text->GetText();
      // The string is ours to release once its text is copied.
      text->Destroy();
    }
  }
  CanonicalizePath(path);
  plat::CriticalSectionLock lock(m_lock);
  m_dataCounter = 0;
  // Empty means not yet decoded: ProcessBuffer then decodes the new text at its next run. Without
  // this it would go on splitting at the old delimiter.
  m_delimiterBytes.clear();
  m_timeScale = timeScale;
  m_delimiterText = delimiter;
  // Each of these errors is logged once per load of the settings.
  m_loggedOverflow = m_loggedNoDelimiter = false;
  // A missing or damaged file leaves the list empty or partly filled: the stream still flows,
  // with channels the metadata cannot name.
  ReadChannelListFile(m_masterList, path);
}

// This getter and those below return copies made under m_lock, because the strand or Load may
// change the fields meanwhile.
CV1ServerTransport::Endpoint CV1ServerTransport::GetEndpoint() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_endpoint;
}

std::string CV1ServerTransport::GetDelimiter() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_delimiterText;
}

double CV1ServerTransport::GetTimeScale() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_timeScale;
}

std::shared_ptr<const CMetaData> CV1ServerTransport::GetMetaData() const {
  plat::CriticalSectionLock lock(m_lock);
  // BuildMetaData makes a new object instead of refilling this one, so a caller's pointer outlives
  // a change of the channel list.
  return m_metaData;
}

CV1ServerTransport::StreamId CV1ServerTransport::GetStreamId() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_streamId;
}

std::uint16_t CV1ServerTransport::GetMetaDataVersion() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_metaDataVersion;
}

std::vector<std::uint16_t> CV1ServerTransport::GetChannelIds() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_channelIds;
}

std::uint32_t CV1ServerTransport::GetPeriod() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_estimator.GetPeriod();
}

std::size_t CV1ServerTransport::GetBufferedBytes() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_receiveBuffer.size();
}

std::size_t CV1ServerTransport::GetLargestBuffered() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_largestBuffered;
}

// Called with m_lock held, and GetDescription takes it again through GetEndpoint: the lock has to
// be re-entrant.
void CV1ServerTransport::LogOverflow(std::size_t count) {
  if (m_loggedOverflow) return;
  m_loggedOverflow = true;
  LogTransportError(fmt::format("Legacy server input {}: {} bytes came without the delimiter \"{}\"; they are "
                                "dropped until the next one",
                                WideToUtf8(GetDescription()), count, m_delimiterText));
}

// --- receive path ---

void CV1ServerTransport::OnData(const std::uint8_t* bytes, std::size_t count) {
  // Every byte is counted and shown to the rx observers once, here; parsing only adds drops.
  OnReceived(bytes, count);
  {
    plat::CriticalSectionLock lock(m_lock);
    // The inner minimum keeps the unsigned subtraction from wrapping should the buffer ever be
    // larger than the limit.
    const std::size_t room = kMaxReceiveBuffer - std::min(m_receiveBuffer.size(), kMaxReceiveBuffer);
    const std::size_t taken = std::min(room, count);
    m_receiveBuffer.insert(m_receiveBuffer.end(), bytes, bytes + taken);
    m_largestBuffered = std::max(m_largestBuffered, m_receiveBuffer.size());
    // The tail that finds no room is lost. The message it belonged to is then joined to later
    // bytes, and it is left to the CRC to reject it.
    if (taken < count) {
      OnReceiveDropped(bytes + taken, count - taken);
      LogOverflow(count - taken);
    }
    // Holds the sender back through TCP until the strand has caught up. The flag is set only with
    // a live connection at hand, and ProcessBuffer clears it.
    if (m_receiveBuffer.size() >= kMaxUndelimited && !m_readingPaused) {
      if (auto connection = m_reading.lock()) {
        connection->PauseReading();
        m_readingPaused = true;
      }
    }
  }
  std::shared_ptr<Strand> strand = GetStrand();
  // The job keeps the strand and Life alive, and holds Life's mutex while it parses, which is what
  // the destructor waits on. Locks are taken in the order Life, then m_lock. Several receives may
  // queue several jobs; a later one may find nothing left to do.
  boost::asio::post(*strand, [strand, life = m_life] {
    std::lock_guard lock(life->mutex);
    if (life->owner != nullptr) life->owner->ProcessBuffer();
  });
}

void CV1ServerTransport::ProcessBuffer() {
  plat::CriticalSectionLock lock(m_lock);
  if (m_delimiterBytes.empty()) HexToBytes(m_delimiterText, m_delimiterBytes);  // keeps what it decoded
  if (m_delimiterBytes.empty()) {
    // Nothing to split at: keeping the bytes would only grow the buffer.
    if (!m_receiveBuffer.empty()) {
      OnReceiveDropped(m_receiveBuffer.data(), m_receiveBuffer.size());
      m_receiveBuffer.clear();
      if (!m_loggedNoDelimiter) {
        m_loggedNoDelimiter = true;
        LogTransportError(fmt::format("Legacy server input {}: the delimiter \"{}\" gives no byte to split "
                                      "messages at; received bytes are dropped",
                                      WideToUtf8(GetDescription()), m_delimiterText));
      }
    }
    // This early way out must resume too, or a connection paused by OnData would never be read
    // again.
    if (m_readingPaused) {
      m_readingPaused = false;
      if (auto connection = m_reading.lock()) connection->ResumeReading();
    }
    return;
  }

  const std::size_t delimiterLength = m_delimiterBytes.size();
  std::size_t start = 0;  // the messages taken are erased at the end, in one move
  for (;;) {
    // The unparsed rest is searched from its beginning at each run, so a delimiter split over two
    // receives is found when its second part arrives.
    const auto begin = m_receiveBuffer.begin() + static_cast<std::ptrdiff_t>(start);
    const auto found = std::search(begin, m_receiveBuffer.end(), m_delimiterBytes.begin(), m_delimiterBytes.end());
    if (found == m_receiveBuffer.end()) break;
    // Points into the buffer, which does not change until the erase after the loop.
    const std::uint8_t* message = m_receiveBuffer.data() + start;
    const std::size_t c = static_cast<std::size_t>(found - begin);
    // The length test comes first, as the CRC is read from the last four bytes and covers all
    // before them. With a 4-byte body c is 14: time stamp at 4, type at 8, CRC at 10. Two
    // delimiters in a row give c = 0, which is rejected here.
    bool accepted =
        c >= kTrailerSize && vrn::Crc32(message, static_cast<std::uint32_t>(c - 4)) == vrn::stream::LoadBe32(message + c - 4);
    const std::uint16_t type = accepted ? vrn::stream::LoadBe16(message + c - 6) : 0;
    // OnBeaconMessage reads the id without looking at the length, so short ones must stop here.
    if (type == kBeaconMessage && c < kMinBeaconMessage) accepted = false;
    if (accepted) {
      if (type == kBeaconMessage) {
        OnBeaconMessage(message, c);
      } else {
        const std::size_t body = c - 10;
        // An odd last byte is ignored: a body of 5 bytes gives two words.
        std::vector<std::uint16_t> words(body / 2);
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = vrn::stream::LoadBe16(message + 2 * i);
        OnMessage(vrn::stream::LoadBe32(message + body), type, words);
      }
    } else {
      // The delimiter goes with its message in the count of dropped bytes.
      OnReceiveDropped(message, c + delimiterLength);
    }
    start += c + delimiterLength;
  }

  // Keep only the bytes that may still begin a delimiter.
  const std::size_t left = m_receiveBuffer.size() - start;
  if (left >= kMaxUndelimited) {
    // No whole delimiter is left, so at most its length less one can be waiting at the end: of a
    // 4-byte delimiter, the last three bytes stay.
    const std::size_t dropped = left - (delimiterLength - 1);
    OnReceiveDropped(m_receiveBuffer.data() + start, dropped);
    start += dropped;
    LogOverflow(dropped);
  }
  m_receiveBuffer.erase(m_receiveBuffer.begin(), m_receiveBuffer.begin() + static_cast<std::ptrdiff_t>(start));
  // Resumed after the erase, when there is room again for what comes in.
  if (m_readingPaused) {
    m_readingPaused = false;
    if (auto connection = m_reading.lock()) connection->ResumeReading();
  }
}

void CV1ServerTransport::OnMessage(std::uint32_t timeStamp, std::uint16_t type, const std::vector<std::uint16_t>& words) {
  // Other types end here, before the estimator, so their time stamps do not disturb the period.
  if (type != kValuesMessage && type != kChannelListMessage) return;
  // The estimator locks on a channel list, so the first message to pass is one, and the list is
  // taken before any values are. Values that come earlier are discarded.
  if (!m_estimator.Update(type == kChannelListMessage, timeStamp)) return;
  if (type == kChannelListMessage) {
    if (IsChannelListChanged(words)) BuildMetaData(words);
    // Sent for each list, changed or not. It follows BuildMetaData because the packet carries the
    // version and stream id set there.
    SendPacket(MakeStreamInfoPacket());
    return;
  }
  // Values are matched to channels by position alone, so a message of another length cannot be
  // assigned.
  if (words.size() != m_channelIds.size()) return;
  // Group 0 holds the real channels, group 1 the integer ones. A group without channels still gets
  // its packet, with no values in it.
  for (std::uint8_t group = 0; group < 2; ++group) {
    if (CPacket* packet = MakeDataPacket(group, words, timeStamp)) {
      SendPacket(packet);
      continue;
    }
    if (CDeviceStatus* status = GetStatus()) status->DroppedPackets.Add(1);
    if (!m_loggedOversizedGroup) {
      // BuildMetaData clears this flag, so a new channel list that is too long is logged again.
      m_loggedOversizedGroup = true;
      LogTransportError(fmt::format("Legacy server input {}: DAQ packet {} holds more than {} channels; its data "
                                    "packets are dropped",
                                    WideToUtf8(GetDescription()), group, kMaxGroupValues));
    }
  }
}

void CV1ServerTransport::OnBeaconMessage(const std::uint8_t* message, std::size_t) {
  const std::uint16_t beaconId = vrn::stream::LoadBe16(message + 4);
  // A beacon repeated with the same id costs no new metadata.
  if (beaconId == m_beaconId) return;
  // Kept even when there is no metadata yet: AddLegacyChannel applies it once a list names the
  // beacon channel.
  m_beaconId = beaconId;
  // No packet: the new version reaches the data packets at once, the stream information at the
  // next channel list.
  if (UpdateBeaconDetail()) RegisterMetaData();
}

CPacket* CV1ServerTransport::MakeStreamInfoPacket() {
  CPacket* packet = AllocPacket();
  CStreamInfoPacket& info = AsStreamInfo(*packet);
  info.SetType(kPacketStreamInfo);
  info.SetPayloadLength(26);
  info.SetMetaDataVersion(m_metaDataVersion);
  info.SetStreamId(m_streamId.data());
  std::memset(packet->Bytes() + CStreamInfoPacket::kCryptOffset, 0, 4);
  info.UpdateCrc();
  return packet;
}

CPacket* CV1ServerTransport::MakeDataPacket(std::uint8_t group, const std::vector<std::uint16_t>& words,
                                            std::uint32_t timeStamp) {
  std::size_t count = 0;
  // The caller has checked that words and m_channelIds are equally long. For ids 10, 950 and 20,
  // group 0 takes words 0 and 2, and group 1 takes word 1.
  for (std::size_t i = 0; i < words.size(); ++i)
    if ((IsIntegerChannel(m_channelIds[i]) ? 1 : 0) == group) ++count;
  // Checked before a packet is allocated, so a refusal leaves nothing to release and uses up no
  // counter value.
  if (count > kMaxGroupValues) return nullptr;

  CPacket* packet = AllocPacket();
  CDataPacket& data = AsData(*packet);
  data.SetType(kPacketData);
  // Three values make 16 + 6 = 22 bytes.
  data.SetPayloadLength(static_cast<std::uint16_t>(16 + 2 * count));
  data.SetMetaDataVersion(m_metaDataVersion);
  data.SetPacketId(group);
  packet->Bytes()[CDataPacket::kFlagsOffset] = 0;
  // One counter runs through the data packets of both groups. It is stored little-endian, unlike
  // the values below.
  vrn::stream::StoreLe32(packet->Bytes() + CDataPacket::kCipherOffset, m_dataCounter++);
  data.SetTimeStamp(timeStamp);
  std::uint8_t* out = packet->Bytes() + CDataPacket::kValuesOffset;
  // Keeps the order of the channel list within the group, the order in which AddLegacyChannel
  // entered the channels in the packet's descriptor.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if ((IsIntegerChannel(m_channelIds[i]) ? 1 : 0) != group) continue;
    vrn::stream::StoreBe16(out, words[i]);
    out += 2;
  }
  data.UpdateCrc();
  return packet;
}

void CV1ServerTransport::SendPacket(CPacket* packet) {
  // Stream information and data packets share one sequence, numbered as they are sent.
  packet->SetSequence(m_sequence++);
  OnPacket(packet);
}

// --- metadata ---

bool CV1ServerTransport::IsChannelListChanged(const std::vector<std::uint16_t>& ids) const { return ids != m_channelIds; }

void CV1ServerTransport::BuildMetaData(const std::vector<std::uint16_t>& ids) {
  m_channelIds = ids;
  m_loggedOversizedGroup = false;
  // Must exist before the channels are added, since AddLegacyChannel puts them straight into it.
  m_metaData = std::make_shared<CMetaData>();
  CMetaDecode& decode = m_metaData->GetDecode();
  decode.SetTimeScale(m_timeScale);

  auto realPacket = std::make_shared<CDAQPacketDescriptor>();
  realPacket->SetId(0);
  auto intPacket = std::make_shared<CDAQPacketDescriptor>();
  intPacket->SetId(1);
  // In milliseconds, as the channels' rate is 1000 divided by it: a period of 20 gives 50 per
  // second.
  const std::uint32_t period = m_estimator.GetPeriod();
  for (std::uint16_t id : ids) AddLegacyChannel(id, *intPacket, *realPacket, period);
  decode.GetPackets().SetRate(static_cast<double>(period));
  decode.GetPackets().Add(realPacket);
  decode.GetPackets().Add(intPacket);

  auto all = std::make_shared<CDAQPacketGroup>();
  all->SetId(0);
  all->SetName(L"All Channels");
  all->AddEntry(0);
  all->AddEntry(1);
  auto ungrouped = std::make_shared<CDAQPacketGroup>();
  ungrouped->SetId(1);
  ungrouped->SetName(L"No Grouped Channels");
  ungrouped->AddEntry(0);
  decode.GetPacketGroups().Add(all);
  decode.GetPacketGroups().Add(ungrouped);

  auto deviceType = std::make_shared<CMetaDetail>();
  deviceType->SetName("Device Type");
  deviceType->SetValue(Utf8ToWide(kDeviceType));
  m_metaData->GetDetails().Add(deviceType);
  // Comes last, because the digest is taken over the finished document.
  RegisterMetaData();
}

void CV1ServerTransport::AddLegacyChannel(std::uint16_t id, CDAQPacketDescriptor& intPacket,
                                          CDAQPacketDescriptor& realPacket, std::uint32_t period) {
  const bool integer = IsIntegerChannel(id);
  (integer ? intPacket : realPacket).AddChannel(id);
  const MasterChannelRecord* record = m_masterList.Find(id);
  // The channel is already in its packet's descriptor by now. It has to be, as its value takes up
  // a place in the packet whether or not the master list knows it.
  if (record == nullptr) return;
  const LegacyUnit& unit = UnitOrIdentity(*record);
  const std::int16_t exponent = record->GetExponent();

  auto channel = std::make_shared<CChannelDescriptor>();
  channel->SetId(id);
  channel->SetName(record->GetName());
  // A period of 0 (only equal time stamps) says nothing about the rate.
  channel->SetRate(period == 0 ? 0.0 : 1000.0 / static_cast<double>(period));
  channel->SetMasterId(id);
  channel->SetType(integer ? ChannelType::Int : ChannelType::Real);
  CEncoding& encoding = channel->GetEncoding();
  encoding.SetType(DataType::Int16);
  encoding.SetUnit(unit.shortName);
  // The channel's and the unit's exponents add up to one factor: -3 and 1 with a multiplier of 1
  // give 0.01.
  encoding.SetMul(unit.multiplier * PowerOfTen(exponent + unit.exponent));
  encoding.SetDiv(unit.divisor);
  encoding.SetOffset(unit.offset);
  CDisplay& display = channel->GetDisplay();
  display.SetDPS(record->GetDisplayDecimals());
  display.SetUnit(unit.shortName);
  // The raw limits go through the same unit and exponent as the values, so they fit the unit
  // shown.
  display.SetScaleMin(ConvertToUnit(record->GetRawScaleMin(), unit, exponent));
  display.SetScaleMax(ConvertToUnit(record->GetRawScaleMax(), unit, exponent));
  // Added before the tags are set, because UpdateBeaconDetail looks the beacon channel up in the
  // metadata.
  m_metaData->GetDecode().GetChannels().Add(channel);
  if (id == kBeaconChannel) {
    channel->SetTags("Beacon");
    // Brings in a beacon id received before this list. The result is not needed, as BuildMetaData
    // registers the metadata at its end.
    UpdateBeaconDetail();
  } else if (id == kDistanceChannel) {
    channel->SetTags("Distance");
  }
}

// True means the metadata has been edited and the caller has to see that it is registered; false
// that there is no metadata or no beacon channel in it.
bool CV1ServerTransport::UpdateBeaconDetail() {
  if (!m_metaData) return false;
  std::shared_ptr<CChannelDescriptor> channel = m_metaData->GetDecode().GetChannels().Find(kBeaconChannel);
  if (!channel) return false;
  // Changes the described type alone: IsIntegerChannel does not list this id, so its values still
  // travel in packet 0.
  channel->SetType(ChannelType::Int);
  std::shared_ptr<CMetaDetail> detail = channel->GetDetails().Find("BeaconId");
  // The detail is created once and then given new values, so repeated beacons do not add more of
  // them.
  if (!detail) {
    detail = std::make_shared<CMetaDetail>();
    detail->SetName("BeaconId");
    channel->GetDetails().Add(detail);
  }
  // Shown as a signed number: 0xFFFF becomes -1.
  detail->SetValue(Utf8ToWide(fmt::format("{}", static_cast<std::int16_t>(m_beaconId))));
  return true;
}

void CV1ServerTransport::RegisterMetaData() {
  ByteBuffer document;
  // A failed save may leave part of a document behind; clearing it keeps that part from being
  // digested and stored.
  if (!m_metaData || !m_metaData->SaveToBuffer(document)) document.clear();
  GUID digest = Md5OfBuffer(document);
  StreamId id;
  std::memcpy(id.data(), GuidBytes(digest), id.size());
  // The same content keeps its version and is not stored again.
  if (id == m_streamId) return;
  ++m_metaDataVersion;
  m_streamId = id;
  // Without a server context the new version and id still hold; just the storing is left out.
  if (IServerContext* context = GetServerContext())
    context->StoreMetaData(m_streamId.data(), document.data(), document.size());
}

}  // namespace q7
