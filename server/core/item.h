// One configured telemetry source: an input and any number of outputs, with the packet road between them
// (producer, queue, consumer, action root). Its state changes run on its strand, packet dispatch on the
// consumer's; work posted to either holds the item's shared pointer.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/sync.h"
#include "server/core/input_stream.h"
#include "server/core/item_client.h"
#include "server/core/named_collection.h"
#include "server/core/output_stream.h"
#include "server/core/packet_consumer.h"
#include "server/core/packet_producer.h"
#include "server/core/packet_queue.h"
#include "server/pipeline/action_root.h"
#include "server/pipeline/host.h"

struct IChunkReader;
struct IChunkWriter;

namespace q7 {

class IItemVisitor;

class CItem final : public IStreamOwner, public std::enable_shared_from_this<CItem> {
 public:
  enum State : std::int32_t { kStarting = 0, kRunning = 1, kInputDown = 2, kStopping = 3, kStopped = 4 };
  using Outputs = CNamedCollectionT<COutputStream>;
  using Strand = boost::asio::io_context::strand;

  struct Token;  // only Create makes items: they live in shared pointers

  // On the installed server context's I/O pool; throws std::logic_error without one.
  static std::shared_ptr<CItem> Create();
  explicit CItem(const Token&);
  ~CItem();
  CItem(const CItem&) = delete;
  CItem& operator=(const CItem&) = delete;

  // IItem
  IItemInput* GetInput() override { return m_input.get(); }
  IClient* GetClient() override { return m_client; }
  void ReportSilence(std::uint32_t) override {}

  // IStreamOwner (beyond the members below)
  std::weak_ptr<IStreamOwner> GetWeakOwner() override { return weak_from_this(); }

  void Start();
  void Stop();
  State GetState() const { return static_cast<State>(m_state.load()); }
  // At most 60000 ms; true when stopped.
  bool WaitUntilStopped(std::uint32_t timeoutMs = 60000);
  void OnInputState(std::uint32_t oldState, std::uint32_t newState) override;
  // An item whose input went down after a silence starts it again as soon as its source sends, not at
  // the client's next restart pass.
  void OnInputWaiting() override;
  void UpdateOutputs();
  void ReactivateOutputs();
  void RestartOutputs();
  void FlushQueue() { m_queue.Flush(); }
  std::wstring Describe();
  bool Load(IChunkReader* reader);
  void Save(IChunkWriter* writer);
  bool Accept(IItemVisitor& visitor) override;
  void NotifyClient(const std::wstring& text);
  void NotifyDataArrived(COutputStream& output) override;

  void SetClient(IItemClient* client) { m_client = client; }
  IItemClient* GetItemClient() const override { return m_client; }
  CInputStream* GetInputStream() { return m_input.get(); }
  Outputs& GetOutputs() { return m_outputs; }
  CPacketActionRoot& GetRoot() override { return *m_root; }
  IControlProtocol* GetControlProtocol() { return m_input->GetControlProtocol(); }
  bool GetStreamId(std::uint8_t* streamId16) override { return m_root->GetStreamId(streamId16); }
  bool GetStreamIdIfPlain(std::uint8_t* streamId16) override { return m_root->GetStreamIdIfPlain(streamId16); }
  std::uint64_t GetMaxQueueSize() const { return m_queue.GetMaxSize(); }
  std::uint64_t TakeRunningQueueSize() { return m_queue.TakeRunningMaxSize(); }
  bool SetControlPeer(std::uint32_t ipv4, std::uint16_t port);
  // A new output bound to this item, not added.
  std::shared_ptr<COutputStream> CreateOutput();
  CPacketProducer& GetProducer() { return m_producer; }
  CPacketQueue& GetQueue() { return m_queue; }

  const std::wstring& GetName() const override { return m_name; }
  void SetName(const std::wstring& name) { m_name = name; }
  const std::wstring& GetTeam() const { return m_team; }
  void SetTeam(const std::wstring& team) { m_team = team; }
  const std::wstring& GetDescription() const { return m_description; }
  void SetDescription(const std::wstring& description) { m_description = description; }
  std::uint32_t GetGarage() const { return m_garage; }
  void SetGarage(std::uint32_t garage) { m_garage = garage; }

 private:
  void Post(void (CItem::*step)());
  void SetState(State state);
  void StartStep();
  void StopStep();
  void OnConsumerState(CPacketConsumer::EState state);
  bool ActivateOutputs(bool active);
  bool WantsOutputsActive();
  // An output that refused to start only because it was withdrawn moments ago is tried again on the
  // strand once it may start, while the item still wants its outputs active.
  void ScheduleOutputRetry(std::uint64_t delayMs);
  void RetryOutputs();

  IItemClient* m_client = nullptr;
  std::wstring m_name;
  std::wstring m_team;
  std::wstring m_description;
  std::uint32_t m_garage = 0;
  std::atomic<std::int32_t> m_state{kStopped};
  CPacketQueue m_queue;
  CPacketActionRoot* m_root;
  std::shared_ptr<Strand> m_strand;
  // Set while stopped with no start posted: a waiter must not take a start still queued on the strand
  // for a stopped item.
  plat::Event m_stopped{true, true};
  std::mutex m_stopLock;  // orders m_pendingStarts with the event
  std::uint32_t m_pendingStarts = 0;
  CPacketProducer m_producer;
  CPacketConsumer m_consumer;
  std::unique_ptr<CInputStream> m_input;
  Outputs m_outputs;
  boost::asio::steady_timer m_retryTimer;  // on the strand only
  bool m_outputsWanted = false;            // on the strand only
  bool m_retryPending = false;             // on the strand only
};

}  // namespace q7
