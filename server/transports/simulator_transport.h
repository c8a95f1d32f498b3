// An input with no source: from a channel description file (a metadata document) it makes, on a
// 1 ms timer, a data packet of every DAQ packet descriptor at that descriptor's rate, filled with sine
// waves, and once a second a stream information packet naming the file by its MD5. The file goes into
// the server context's metadata cache under that MD5, so outputs and clients find the metadata as for
// a real logger.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "server/metadata/metadata.h"
#include "server/transports/transport.h"

namespace q7 {

// The rate group of a rate: 0 for a nice number below 0 or above 1000; groups 2 .. 512 for
// 2 .. 1000 per second, 1 (once a second) for anything else.
std::uint16_t RateToBit(double rate);
// The period of a rate group in ms; 1000 for a bit that is no group.
std::uint32_t RateBitToPeriod(std::uint16_t bit);
// The value rounded to 1, 2, 5 or 10 times its power of ten, sign kept.
double NiceNumber(double value);
// amplitude × sin(sample × factor degrees), to the nearest integer, halves to even.
std::int32_t SineSample(std::uint16_t sample, std::uint16_t factor, std::int32_t amplitude);
// The descriptor with the id, or null.
std::shared_ptr<CDAQPacketDescriptor> FindPacketDescriptor(const CDAQPacketDescriptors& packets, std::uint16_t id);

class CSimulatorTransport : public CTransport {
 public:
  static constexpr const char* kTypeName = "Voren.Simulator";
  // Room for values in a data packet: the largest payload less the 16 bytes before the values.
  static constexpr std::size_t kMaxValueBytes = kMaxPayloadLength - 16;

  class CTimer : public std::enable_shared_from_this<CTimer> {
   public:
    using TickHandler = std::function<void(CTimer* timer, std::uint16_t flags)>;
    using Schedule = std::array<std::uint16_t, 1000>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint16_t kBaseRateBit = 512;
    // A wait that ends later than this after its expiry counts as a stall: ticking starts again from
    // now instead of catching up on every missed millisecond.
    static constexpr std::chrono::milliseconds kMaxCatchUp{1000};

    static std::shared_ptr<CTimer> Create(std::shared_ptr<Strand> strand);
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Slot i holds the groups whose period divides i.
    static Schedule BuildSchedule();
    // The expiry after `previous` when the wait ended at `now`.
    static Clock::time_point NextExpiry(Clock::time_point previous, Clock::time_point now);

    // An empty handler ends the ticking; a tick running elsewhere has returned when this returns.
    void SetTickHandler(TickHandler handler);
    // Sets the expiry `delay` from now and waits for the next one: the first tick comes `delay` + 1 ms
    // after this call, the later ones every millisecond.
    void Start(std::chrono::milliseconds delay);
    // Ends the ticking until the next Start; a tick running elsewhere has returned when this returns.
    void Cancel();
    // Waits for the expiry after the previous one.
    void ScheduleNext();
    std::uint16_t GetSlotIndex() const;
    const Schedule& GetSchedule() const { return m_schedule; }

   private:
    explicit CTimer(std::shared_ptr<Strand> strand);
    void Wait();  // lock held
    void OnExpired(const boost::system::error_code& error, std::uint64_t generation);

    std::weak_ptr<CTimer> m_self;
    boost::asio::steady_timer m_timer;
    TickHandler m_tick;
    std::shared_ptr<Strand> m_strand;
    const Schedule m_schedule;
    std::uint16_t m_slot = 0;
    Clock::time_point m_expiry;
    bool m_running = false;
    // Bumped by Start and Cancel: a wait that had already completed when they ran does nothing.
    std::uint64_t m_generation = 0;
    mutable plat::CriticalSection m_lock;
  };

  CSimulatorTransport();
  ~CSimulatorTransport() override;

  std::wstring GetKind() override { return L"Simulator"; }
  std::wstring GetDescription() override { return L"Voren.Simulator"; }
  bool IsOpen() override;
  bool Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;

  // Loads the metadata of the file (a relative path is taken from the configuration folder), caches the
  // file and builds the rate groups; false when it is missing or no metadata: then nothing is generated.
  bool SetChannelDescriptionFile(const std::wstring& path);
  std::wstring GetChannelDescriptionFile() const { return m_path; }
  // All zero until a file loaded.
  const std::array<std::uint8_t, 16>& GetStreamId() const { return m_streamId; }
  // The packet ids generated in the group, in order.
  std::vector<std::uint16_t> GetRateGroup(std::uint16_t bit) const;

  void ResetChannelCounters();
  void BuildRateGroups();
  // One tick: the groups in `flags`, fastest first; at bit 1 the stream information first. Then the
  // timer (when given) waits for its next expiry.
  void OnTick(CTimer* timer, std::uint16_t flags);
  void SendRateGroup(std::uint16_t bit, std::uint32_t timeStamp);
  CPacket* MakeStreamInfoPacket();
  CPacket* MakeDataPacket(std::uint16_t id, std::uint32_t timeStamp);
  // Writes the values of the descriptor from byte 23 and returns their byte count.
  std::size_t FillValues(std::uint16_t id, CPacket* packet);
  void SendPacket(CPacket* packet);

 private:
  std::shared_ptr<CTimer> GetTimer() const;

  std::wstring m_path;
  CMetaData m_metadata;
  std::array<std::uint8_t, 16> m_streamId{};
  std::map<std::uint16_t, std::uint16_t> m_counters;
  std::map<std::uint16_t, std::vector<std::uint16_t>> m_rateLists;
  mutable plat::CriticalSection m_timerLock;  // guards m_timer
  std::shared_ptr<CTimer> m_timer;
  std::uint16_t m_sequence = 0;
};

}  // namespace q7
