// Input from a telemetry server of the older generation: a TCP client that receives delimited
// messages (channel lists, values, beacons; each closed by a time stamp, a type and a CRC-32) and
// turns them into stream information and data packets of our own format. The old protocol carries
// no metadata, so the transport builds it from the announced channel ids and the master channel
// file, registers each distinct document under its MD5 and names it in its stream information.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "server/transports/channel_list.h"
#include "server/transports/transport.h"

namespace q7 {

class CMetaData;
class CTCPConnection;
class CDAQPacketDescriptor;

// Holds messages back until the stream's timing is known (two channel lists after a first message)
// and estimates the message period from the time-stamp differences seen until then.
class CPeriodEstimator {
 public:
  // Distinct differences kept; a new value beyond them is not counted. A legacy server sends at a
  // fixed period, so the estimate needs only a few; the bound keeps a peer from growing the table.
  static constexpr std::size_t kMaxDistinctDifferences = 4096;

  // True when the message passes; once true, always true.
  bool Update(bool channelList, std::uint32_t timeStamp);
  // The most frequent difference, the smallest of equally frequent ones; 0 when none was recorded.
  std::uint32_t GetPeriod() const;
  bool IsLocked() const { return m_locked; }

 private:
  bool m_first = true;
  bool m_locked = false;
  bool m_channelListSeen = false;
  std::uint32_t m_lastTimeStamp = 0;
  std::map<std::uint32_t, std::uint64_t> m_differences;  // difference -> how often it occurred
};

// True for the channel ids the legacy server sends as integers (the second DAQ packet).
bool IsIntegerChannel(std::uint16_t id);

class CV1ServerTransport final : public CTransport {
 public:
  using Endpoint = boost::asio::ip::tcp::endpoint;
  using StreamId = std::array<std::uint8_t, 16>;

  // The most the receive buffer holds; bytes arriving past it are dropped. Far above any message
  // the legacy server can send (a channel list of a few thousand ids). Reading pauses at
  // kMaxUndelimited until the parser has caught up, so a fast peer is held back by TCP instead.
  static constexpr std::size_t kMaxReceiveBuffer = 64 * 1024;
  // Parsing drops bytes that stand this long without a delimiter: no message is that long, so they
  // can never complete one, and the stream recovers at the next delimiter.
  static constexpr std::size_t kMaxUndelimited = kMaxReceiveBuffer / 2;
  // A data packet has room for this many 16-bit values.
  static constexpr std::size_t kMaxGroupValues = (kPacketSize - 23) / 2;
  static constexpr const char* kTypeName = "Voren.V1Server";
  static constexpr const char* kDeviceType = "Legacy telemetry server";

  CV1ServerTransport();
  ~CV1ServerTransport() override;

  std::wstring GetKind() override { return L"Legacy"; }
  std::wstring GetDescription() override;
  bool IsOpen() override;
  bool Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;

  // Stores the settings and reads the master channel file named by the preferences.
  void LoadChannelList(const std::string& delimiter, double timeScale);
  Endpoint GetEndpoint() const;
  std::string GetDelimiter() const;
  double GetTimeScale() const;

  // The connection's data callback: counts the bytes, buffers them and has them parsed on the strand.
  void OnData(const std::uint8_t* bytes, std::size_t count);

  // What the stream looks like now (for status views and tests).
  std::shared_ptr<const CMetaData> GetMetaData() const;
  StreamId GetStreamId() const;
  std::uint16_t GetMetaDataVersion() const;
  std::vector<std::uint16_t> GetChannelIds() const;
  std::uint32_t GetPeriod() const;
  const MasterChannelList& GetMasterChannelList() const { return m_masterList; }
  std::size_t GetBufferedBytes() const;
  std::size_t GetLargestBuffered() const;

 private:
  // Keeps parsing off a transport that is being destroyed: posted work finds no owner.
  struct Life {
    std::mutex mutex;
    CV1ServerTransport* owner = nullptr;
  };

  void ProcessBuffer();
  void LogOverflow(std::size_t count);
  void OnMessage(std::uint32_t timeStamp, std::uint16_t type, const std::vector<std::uint16_t>& words);
  void OnBeaconMessage(const std::uint8_t* message, std::size_t length);
  CPacket* MakeStreamInfoPacket();
  // Null when the group holds more values than a packet can carry.
  CPacket* MakeDataPacket(std::uint8_t group, const std::vector<std::uint16_t>& words, std::uint32_t timeStamp);
  void SendPacket(CPacket* packet);

  // The metadata of a channel list.
  void BuildMetaData(const std::vector<std::uint16_t>& ids);
  void AddLegacyChannel(std::uint16_t id, CDAQPacketDescriptor& intPacket, CDAQPacketDescriptor& realPacket,
                        std::uint32_t period);
  bool UpdateBeaconDetail();
  void RegisterMetaData();
  bool IsChannelListChanged(const std::vector<std::uint16_t>& ids) const;

  std::shared_ptr<CTCPConnection> m_connection;
  MasterChannelList m_masterList;
  StreamId m_streamId{};
  Endpoint m_endpoint;
  double m_timeScale = 0.001;
  std::uint32_t m_dataCounter = 0;
  std::vector<std::uint8_t> m_delimiterBytes;
  std::string m_delimiterText;
  CPeriodEstimator m_estimator;
  std::shared_ptr<CMetaData> m_metaData;
  std::vector<std::uint16_t> m_channelIds;
  // Guards the receive buffer and everything the parsing touches.
  mutable plat::CriticalSection m_lock;
  std::vector<std::uint8_t> m_receiveBuffer;
  std::size_t m_largestBuffered = 0;
  // The connection whose reads wait while the parser catches up (set by Start).
  std::weak_ptr<CTCPConnection> m_reading;
  bool m_readingPaused = false;
  std::uint16_t m_beaconId = 0;
  std::uint16_t m_metaDataVersion = 0;
  std::uint16_t m_sequence = 0;

  std::shared_ptr<Life> m_life;
  // One log line each until the next LoadChannelList (or channel list, for the oversized group).
  bool m_loggedOverflow = false;
  bool m_loggedNoDelimiter = false;
  bool m_loggedOversizedGroup = false;
};

}  // namespace q7
