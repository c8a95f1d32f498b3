/*
 * Generates the packets of a simulated device from a channel description file. Loading the file
 * sorts packet ids into groups by rate; Open creates a timer, Start runs it, and each tick sends
 * the groups that are due. Packets are built whole, numbered in one sequence and handed straight
 * to the receive handlers. A tick schedules its successor only after its own packets are out, so
 * ticks do not overlap.
 */
#include "server/transports/simulator_transport.h"

#include <fmt/format.h>

#include <boost/asio/bind_executor.hpp>
#include <cmath>
#include <cstring>
#include <set>

#include "common/app/byte_buffer.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/path_utils.h"
#include "common/storage/chunk.h"
#include "common/stream/src/byte_order.h"
#include "platform/base/clock.h"
#include "server/runtime/config_folder.h"
#include "server/runtime/server_context.h"
#include "server/transports/transport_log.h"

namespace q7 {

namespace {

// The period is counted in schedule slots by BuildSchedule and taken as milliseconds by the timer.
// It is 1000 divided by the rate: bit 4 stands for 5 per second and has period 200.
struct RateRow {
  std::uint16_t bit;
  std::uint32_t period;
};
constexpr RateRow kRates[] = {{1, 1000}, {2, 500}, {4, 200}, {8, 100}, {16, 50},
                              {32, 20},  {64, 10}, {128, 5}, {256, 2}, {512, 1}};

// Bytes 7-22 of a data packet: version, id, flags, cipher field, CRC, time stamp.
constexpr std::size_t kDataFixedBytes = 16;
constexpr std::size_t kStreamInfoPayload = 26;

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

}  // namespace

// ---- free functions ----

double NiceNumber(double value) {
  // Rounds to 1, 2, 5 or 10 times a power of ten and keeps the sign. Zero, NaN and infinity leave
  // early because their logarithm gives no usable exponent.
  if (value == 0.0 || !std::isfinite(value)) return value == 0.0 ? 0.0 : value;
  const double magnitude = std::fabs(value);
  int k = static_cast<int>(std::floor(std::log10(magnitude)));
  // Repeated multiplication keeps the positive powers in normal use exact, so 1000 divided by its
  // scale is exactly 1.
  auto power = [](int exponent) {
    double p = 1.0;
    for (int i = 0; i < std::abs(exponent); ++i) p *= 10.0;
    return exponent < 0 ? 1.0 / p : p;
  };
  double scale = power(k);
  double f = magnitude / scale;
  // log10 may land one step off at exact powers of ten.
  if (f >= 10.0) {
    scale = power(++k);
    f = magnitude / scale;
  } else if (f < 1.0) {
    scale = power(--k);
    f = magnitude / scale;
  }
  // For 37 the scale is 10 and f is 3.7, which gives 5 and so 50. For 80, f is 8 and the result is
  // 100.
  const double n = f <= 1.5 ? 1.0 : f <= 3.0 ? 2.0 : f <= 7.0 ? 5.0 : 10.0;
  return std::copysign(n * scale, value);
}

// Rates between the steps go to the rounded one: 30 becomes 20 and gives bit 16. Zero and rates
// that round below 1 fall to the default, the once-a-second bit. Negative rates and those that
// round above 1000 give 0, which means no group.
std::uint16_t RateToBit(double rate) {
  const double r = NiceNumber(rate);
  if (!(r >= 0.0 && r <= 1000.0)) return 0;  // NaN too
  switch (static_cast<int>(r)) {
    case 2: return 2;
    case 5: return 4;
    case 10: return 8;
    case 20: return 16;
    case 50: return 32;
    case 100: return 64;
    case 200: return 128;
    case 500: return 256;
    case 1000: return 512;
    default: return 1;
  }
}

std::uint32_t RateBitToPeriod(std::uint16_t bit) {
  for (const RateRow& row : kRates)
    if (row.bit == bit) return row.period;
  return 1000;
}

std::int32_t SineSample(std::uint16_t sample, std::uint16_t factor, std::int32_t amplitude) {
  // Reduced in integers first, so large sample numbers keep their precision.
  const std::uint32_t degrees = (std::uint32_t{sample} * std::uint32_t{factor}) % 360u;
  double v = amplitude * std::sin(degrees * (M_PI / 180.0));
  const double limit = std::abs(amplitude);
  if (v > limit) v = limit;
  if (v < -limit) v = -limit;
  double r = std::round(v);  // halves away from zero ...
  // 2.5 first rounds to 3 and is then corrected to 2, while 3.5 stays at 4.
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);  // ... unless exactly half: to even
  return static_cast<std::int32_t>(r);
}

std::shared_ptr<CDAQPacketDescriptor> FindPacketDescriptor(const CDAQPacketDescriptors& packets, std::uint16_t id) {
  return packets.Find(id);
}

// ---- CTimer ----

std::shared_ptr<CSimulatorTransport::CTimer> CSimulatorTransport::CTimer::Create(std::shared_ptr<Strand> strand) {
  std::shared_ptr<CTimer> timer(new CTimer(std::move(strand)));
  // The timer needs a reference to itself for its pending waits, and Wait locks this one to get
  // it.
  timer->m_self = timer;
  return timer;
}

// The context is read from the strand pointer before that pointer is moved away, so m_timer has to
// be declared ahead of m_strand.
CSimulatorTransport::CTimer::CTimer(std::shared_ptr<Strand> strand)
    : m_timer(strand->context()), m_strand(std::move(strand)), m_schedule(BuildSchedule()) {}

// Slot 0 carries every bit, and slot 10 carries 512, 256, 128 and 64, whose periods divide 10. All
// periods divide 1000, so the spacing stays even at the wrap when the size is a multiple of 1000.
CSimulatorTransport::CTimer::Schedule CSimulatorTransport::CTimer::BuildSchedule() {
  Schedule schedule{};
  for (std::size_t i = 0; i < schedule.size(); ++i)
    for (const RateRow& row : kRates)
      if (i % row.period == 0) schedule[i] = static_cast<std::uint16_t>(schedule[i] | row.bit);
  return schedule;
}

CSimulatorTransport::CTimer::Clock::time_point CSimulatorTransport::CTimer::NextExpiry(Clock::time_point previous,
                                                                                       Clock::time_point now) {
  const auto period = std::chrono::milliseconds(RateBitToPeriod(kBaseRateBit));
  // Counting from the previous expiry keeps a late tick from shifting the later ones; the missed
  // ticks follow in quick succession. After a delay beyond the limit the count restarts from now
  // instead of sending a long burst.
  if (now - previous > kMaxCatchUp) return now + period;
  return previous + period;
}

// The lock is held during a tick, so a call from another thread returns only when the running tick
// is done, and no later tick uses the old handler.
void CSimulatorTransport::CTimer::SetTickHandler(TickHandler handler) {
  plat::CriticalSectionLock lock(m_lock);
  m_tick = std::move(handler);
}

void CSimulatorTransport::CTimer::Start(std::chrono::milliseconds delay) {
  plat::CriticalSectionLock lock(m_lock);
  // A wait from an earlier Start carries the old number, and OnExpired ignores it. The slot is not
  // reset, so the schedule continues where it stopped.
  ++m_generation;
  m_running = true;
  // The expiry `delay` from now is the "previous" one: the first tick waits for the one after it.
  m_expiry = Clock::now() + delay;
  ScheduleNext();
}

void CSimulatorTransport::CTimer::Cancel() {
  plat::CriticalSectionLock lock(m_lock);
  // Cancelling the timer cannot recall a completion that is already queued; the new number makes
  // that one harmless.
  ++m_generation;
  m_running = false;
  m_timer.cancel();
}

void CSimulatorTransport::CTimer::ScheduleNext() {
  // Start and the tick handler arrive here with the lock already held, so it has to be recursive.
  plat::CriticalSectionLock lock(m_lock);
  if (!m_running) return;
  m_expiry = NextExpiry(m_expiry, Clock::now());
  m_timer.expires_at(m_expiry);
  Wait();
}

std::uint16_t CSimulatorTransport::CTimer::GetSlotIndex() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_slot;
}

void CSimulatorTransport::CTimer::Wait() {
  auto self = m_self.lock();
  if (!self) return;
  // The handler holds a strong reference, so the timer lives until its wait completes, even if the
  // transport has dropped it. The number is read with the lock held by the caller.
  const std::uint64_t generation = m_generation;
  m_timer.async_wait(boost::asio::bind_executor(
      *m_strand, [self, generation](const boost::system::error_code& error) { self->OnExpired(error, generation); }));
}

void CSimulatorTransport::CTimer::OnExpired(const boost::system::error_code& error, std::uint64_t generation) {
  // Held through the tick: Close and Stop return only once a running tick has.
  plat::CriticalSectionLock lock(m_lock);
  if (error || !m_tick || !m_running || generation != m_generation) return;
  m_slot = static_cast<std::uint16_t>((m_slot + 1) % m_schedule.size());
  // Nothing here arms the timer again. The handler has to call ScheduleNext, or the ticks end.
  m_tick(this, m_schedule[m_slot]);
}

// ---- CSimulatorTransport ----

CSimulatorTransport::CSimulatorTransport() = default;

// The tick handler holds a bare pointer to this transport, so the timer must be silenced before
// the members go.
CSimulatorTransport::~CSimulatorTransport() {
  Stop();
  Close();
}

std::shared_ptr<CSimulatorTransport::CTimer> CSimulatorTransport::GetTimer() const {
  plat::CriticalSectionLock lock(m_timerLock);
  return m_timer;
}

bool CSimulatorTransport::IsOpen() { return GetTimer() != nullptr; }

bool CSimulatorTransport::Open() {
  {
    plat::CriticalSectionLock lock(m_timerLock);
    if (m_timer) return true;
    m_timer = CTimer::Create(GetStrand());
    m_timer->SetTickHandler([this](CTimer* timer, std::uint16_t flags) { OnTick(timer, flags); });
  }
  SetState(kTransportConnected);
  return true;
}

void CSimulatorTransport::Close() {
  std::shared_ptr<CTimer> timer;
  {
    plat::CriticalSectionLock lock(m_timerLock);
    // Moving the pointer out makes IsOpen false at once. The rest runs without the timer lock,
    // because clearing the handler may wait for a running tick.
    timer = std::move(m_timer);
  }
  if (timer) {
    timer->SetTickHandler({});
    timer->Cancel();
  }
  SetState(kTransportClosed);
}

void CSimulatorTransport::Start() {
  StartWatchdog();
  // The first tick comes 10 ms plus one base period from now. Without Open there is no timer and
  // only the watchdog starts.
  if (auto timer = GetTimer()) timer->Start(std::chrono::milliseconds(RateBitToPeriod(64)));
}

void CSimulatorTransport::Stop() {
  // The timer is cancelled but kept, so the transport stays open and can be started again.
  if (auto timer = GetTimer()) timer->Cancel();
  StopWatchdog();
}

bool CSimulatorTransport::SetChannelDescriptionFile(const std::wstring& path) {
  // Whatever an earlier file set up stops here: a file that fails gives silence, not old packets.
  m_rateLists.clear();
  m_counters.clear();
  m_streamId.fill(0);
  m_metadata.GetDecode().GetChannels().Clear();
  m_metadata.GetDecode().GetPackets().Clear();
  // The path is kept even if the file then fails, so Save writes it back.
  SetCanonicalPath(m_path, path);
  const std::wstring file = ResolveConfigRelativePath(m_path);
  if (file.empty()) {
    LogTransportError("Simulator: no channel description file is set; nothing is generated");
    return false;
  }
  ByteBuffer bytes;
  if (!ReadFileContents(bytes, file) || !m_metadata.LoadFromBuffer(bytes)) {
    LogTransportError(fmt::format("Simulator: channel description file '{}' cannot be read as metadata; "
                                  "nothing is generated",
                                  Narrow(file)));
    return false;
  }
  // The stream id is a digest of the file's bytes, so the same content gives the same id. The
  // metadata is stored under the id that the stream info packets carry.
  const GUID digest = Md5OfBuffer(bytes);
  std::memcpy(m_streamId.data(), GuidBytes(digest), m_streamId.size());
  ResetChannelCounters();
  BuildRateGroups();
  if (IServerContext* context = GetServerContext())
    context->StoreMetaData(m_streamId.data(), bytes.data(), bytes.size());
  return true;
}

void CSimulatorTransport::ResetChannelCounters() {
  m_counters.clear();
  m_metadata.GetDecode().GetChannels().ForEach(
      [this](const CChannelDescriptor& channel) { m_counters[channel.GetId()] = 0; });
}

void CSimulatorTransport::BuildRateGroups() {
  m_rateLists.clear();
  const auto& channels = m_metadata.GetDecode().GetChannels();
  const std::wstring file = ResolveConfigRelativePath(m_path);
  m_metadata.GetDecode().GetPackets().ForEach([&](const CDAQPacketDescriptor& packet) {
    std::uint16_t bit = 0;
    std::size_t bytes = 0;
    std::set<std::uint16_t> missing;
    packet.ForEachChannel([&](std::uint16_t id) {
      const auto channel = channels.Find(id);
      if (!channel) {
        missing.insert(id);
        return;
      }
      bytes += static_cast<std::size_t>(channel->GetEncoding().GetSize());
      // The first described channel with a usable rate decides for the whole packet: channels at
      // 20 and 50 give bit 16, so both are sent 20 times a second.
      if (bit == 0) bit = RateToBit(channel->GetRate());
    });
    for (std::uint16_t id : missing)
      LogTransportError(fmt::format("Simulator: packet {} of '{}' lists channel {}, which has no descriptor; "
                                    "its position is left out",
                                    packet.GetId(), Narrow(file), id));
    // FillValues has the same limit, so a packet that passes here is filled in full.
    if (bytes > kMaxValueBytes) {
      LogTransportError(fmt::format("Simulator: packet {} of '{}' needs {} value bytes, more than the {} a packet "
                                    "holds; it is not generated",
                                    packet.GetId(), Narrow(file), bytes, kMaxValueBytes));
      return;
    }
    if (bit != 0) m_rateLists[bit].push_back(packet.GetId());
  });
}

std::vector<std::uint16_t> CSimulatorTransport::GetRateGroup(std::uint16_t bit) const {
  auto it = m_rateLists.find(bit);
  return it == m_rateLists.end() ? std::vector<std::uint16_t>() : it->second;
}

void CSimulatorTransport::OnTick(CTimer* timer, std::uint16_t flags) {
  // Read once, so all data packets of a tick carry the same time stamp.
  const auto t = static_cast<std::uint32_t>(plat::Clock().NowMs());
  // Faster groups go out first. The once-a-second bit is handled apart, because the stream info
  // packet has to go ahead of its group.
  for (std::uint16_t bit = 512; bit >= 2; bit = static_cast<std::uint16_t>(bit / 2))
    if ((flags & bit) != 0) SendRateGroup(bit, t);
  if ((flags & 1) != 0) {
    SendPacket(MakeStreamInfoPacket());
    SendRateGroup(1, t);
  }
  if (timer != nullptr) timer->ScheduleNext();
}

void CSimulatorTransport::SendRateGroup(std::uint16_t bit, std::uint32_t timeStamp) {
  auto it = m_rateLists.find(bit);
  if (it == m_rateLists.end()) return;
  for (std::uint16_t id : it->second) SendPacket(MakeDataPacket(id, timeStamp));
}

CPacket* CSimulatorTransport::MakeStreamInfoPacket() {
  CPacket* packet = AllocPacket();
  packet->SetType(kPacketStreamInfo);
  packet->SetPayloadLength(kStreamInfoPayload);
  std::memset(packet->Payload(), 0, kStreamInfoPayload);  // pool buffers keep earlier bytes
  CStreamInfoPacket& info = AsStreamInfo(*packet);
  info.SetStreamId(m_streamId.data());
  // The checksum comes after the id is in place; a field it covers must not change later.
  info.UpdateCrc();
  return packet;
}

CPacket* CSimulatorTransport::MakeDataPacket(std::uint16_t id, std::uint32_t timeStamp) {
  CPacket* packet = AllocPacket();
  // Only the fixed part is cleared here. FillValues writes every byte of the length it returns, so
  // nothing left over in the pool buffer is sent.
  std::memset(packet->Payload(), 0, kDataFixedBytes);
  const std::size_t length = FillValues(id, packet);
  packet->SetType(kPacketData);
  packet->SetPayloadLength(static_cast<std::uint16_t>(kDataFixedBytes + length));
  CDataPacket& data = AsData(*packet);
  data.SetPacketId(static_cast<std::uint8_t>(id & 0xFF));
  data.SetTimeStamp(timeStamp);
  data.UpdateCrc();
  return packet;
}

std::size_t CSimulatorTransport::FillValues(std::uint16_t id, CPacket* packet) {
  const auto descriptor = FindPacketDescriptor(m_metadata.GetDecode().GetPackets(), id);
  if (!descriptor) return 0;
  const auto& channels = m_metadata.GetDecode().GetChannels();
  std::uint8_t* values = packet->Bytes() + CDataPacket::kValuesOffset;
  std::size_t at = 0;
  for (std::size_t i = 0; i < descriptor->GetChannelCount(); ++i) {
    const std::uint16_t channelId = descriptor->GetChannel(i);
    const auto channel = channels.Find(channelId);
    // A channel without a descriptor takes no room, but i still counts it, so the waves of the
    // channels behind it keep their shape.
    if (!channel) continue;  // reported at load
    const auto size = static_cast<std::size_t>(channel->GetEncoding().GetSize());
    if (at + size > kMaxValueBytes) break;  // such a descriptor is not generated; never write past the room
    std::uint16_t& counter = m_counters[channelId];
    // The count belongs to the channel and not to the packet: a channel listed in two packets
    // advances with each. It wraps from 65535 to 0.
    const std::uint16_t n = counter++;
    if (size == 2) {
      // The position sets the wave. At i = 2 the factor is 5 and the amplitude 30, so sample 18 is
      // at 90 degrees and gives 30.
      const std::int32_t v = SineSample(n, static_cast<std::uint16_t>(2 * i + 1), static_cast<std::int32_t>(20 + 5 * i));
      vrn::stream::StoreBe16(values + at, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    } else {
      // Values of other sizes are sent as zeros; without this they would show old bytes from the
      // pool.
      std::memset(values + at, 0, size);
    }
    at += size;
  }
  return at;
}

void CSimulatorTransport::SendPacket(CPacket* packet) {
  packet->SetSequence(m_sequence++);
  // The raw bytes are reported while the packet is still in hand; after OnPacket this code does
  // not touch it again.
  OnReceived(packet->Bytes(), packet->GetLength());
  OnPacket(packet);
}

bool CSimulatorTransport::Load(IChunkReader* reader) {
  std::wstring path;
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    if (!child->IsName("Settings")) continue;
    // The last Settings chunk decides, and one without a path leaves it empty. The result is true
    // even if the file fails, so the transport loads and stays silent.
    path.clear();
    child->ReadWString("chandesc", &path);
  }
  SetChannelDescriptionFile(path);
  return true;
}

void CSimulatorTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", kTypeName);
  if (IChunkWriter* settings = writer->AddChild("Settings")) settings->WriteWString("chandesc", m_path);
}

}  // namespace q7
