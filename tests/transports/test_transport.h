// Transports that record the calls they get; the server context of tests comes with them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/transports/serialised_transport.h"
#include "server/transports/transport.h"
#include "tests/pipeline/test_context.h"

namespace q7::testing {

// What the recording transports note: one line per call ("Open", "Start", "Stop", "Close", "Load").
struct CCallLog {
  std::vector<std::string> calls;
  std::string Joined() const;
};

// A transport that opens when told to and records its calls; its settings element is "Test" with "value".
class CRecordingTransport : public CTransport {
 public:
  explicit CRecordingTransport(std::shared_ptr<CCallLog> log = std::make_shared<CCallLog>()) : m_log(std::move(log)) {}
  ~CRecordingTransport() override { StopWatchdog(); }

  std::wstring GetKind() override { return L"Test"; }
  std::wstring GetDescription() override { return L"recording transport"; }
  bool IsOpen() override { return m_open; }
  bool Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;

  using CTransport::SetWatchdogPeriod;

  bool openSucceeds = true;
  bool loadSucceeds = true;
  std::string typeName = "Test.Recording";
  std::string value;  // the "value" of its "Test" element
  std::shared_ptr<CCallLog> log() const { return m_log; }

 private:
  std::shared_ptr<CCallLog> m_log;
  bool m_open = false;
};

// A byte-stream transport that always opens; tests feed it through OnReceived.
class CTestStreamTransport final : public CSerialisedTransport {
 public:
  ~CTestStreamTransport() override { Stop(); }
  std::wstring GetKind() override { return L"Test"; }
  std::wstring GetDescription() override { return L"stream transport"; }
  bool IsOpen() override { return m_open; }
  bool Open() override {
    m_open = true;
    SetState(kTransportConnected);
    return true;
  }
  void Close() override {
    m_open = false;
    SetState(kTransportClosed);
  }
  bool Load(IChunkReader*) override { return true; }
  void Save(IChunkWriter*) override {}

 private:
  bool m_open = false;
};

// A packet handler that keeps every packet it is given (in order) and releases them at the end.
class CCollectingHandler : public IPacketHandler {
 public:
  ~CCollectingHandler();
  void SetStatus(CDeviceStatus* status) override { this->status = status; }
  bool HandlePacket(CPacket* packet) override;

  // Waits (bounded) until `count` packets arrived; false on time-out.
  bool WaitFor(std::size_t count);
  std::vector<std::vector<std::uint8_t>> Packets();  // the bytes of each packet, header included

  CDeviceStatus* status = nullptr;
  bool accept = true;
  // False: silence packets are taken and released, not kept. A test of the data road sets it, so that a
  // watchdog tick on a slow machine (a peer that takes seconds to start) adds nothing to what it compares.
  bool keepSilence = true;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<CPacket*> m_packets;
};

}  // namespace q7::testing
