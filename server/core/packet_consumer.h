// Takes an item's queued packets on a strand of its own, sixteen at a time, checks each one, hands it to
// the operation of the item's action root that its type names (type 5, the control peer, goes to the
// item's callback instead) and returns every packet to the pool. A push made while a socket's read is being
// delivered is drained on that same thread once the read is through, when no drain, start or stop runs
// (CCompletionScope); otherwise the drain is posted to the strand. Either way one run at a time.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/io_context_strand.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "server/core/packet_queue.h"
#include "server/runtime/handler_memory.h"

namespace q7 {

class CIOService;
class CPacketActionRoot;

class CPacketConsumer {
 public:
  enum EState : std::int32_t { eRunning = 0, eStopping = 1, eStopped = 2 };
  // The owner's shared pointer, held by every run posted to the strand so the owner outlives it; null once
  // the owner is going away, and then nothing more is posted.
  using KeepAlive = std::function<std::shared_ptr<void>()>;

  // Installs the queue's notify: a push that finds the queue empty posts a drain run.
  CPacketConsumer(CIOService& io, CPacketQueue& queue, CPacketActionRoot& root, KeepAlive keepAlive);
  ~CPacketConsumer();
  CPacketConsumer(const CPacketConsumer&) = delete;
  CPacketConsumer& operator=(const CPacketConsumer&) = delete;

  // Told of eRunning after a start and of eStopped after a stop, on the strand.
  std::function<void(EState)> OnState;
  // The control peer of a type-5 packet: IPv4 address and port in host order.
  std::function<bool(std::uint32_t, std::uint16_t)> OnControlPeer;

  // Posts the start handler, then a drain run for packets left from before a stop.
  void Start();
  // eStopping at once, so that a drain under way stops dispatching; then posts the stop handler.
  void Stop();
  EState GetState() const { return m_state.load(); }

 private:
  // A continuation runs on the posting pool thread once its handler returns instead of waking another
  // thread: the drain after a push, so a batch of packets read from a socket costs no extra wake-up.
  void Post(void (CPacketConsumer::*step)(), bool continuation = false);
  // Posts the step holding the owner through keep until it has run on the strand.
  void PostKeeping(void (CPacketConsumer::*step)(), bool continuation, std::shared_ptr<void> keep);
  // The queue's notify: the drain runs on this thread after the read when it can, else it is posted.
  void RequestDrain();
  // The deferred drain: at once when nothing else runs, else posted.
  static void DrainDeferred(void* consumer);
  void Drain();
  void DrainLocked();
  void OnStart();
  void OnStop();
  void Dispatch(CPacket& packet);

  CPacketQueue& m_queue;
  CPacketActionRoot& m_root;
  KeepAlive m_keepAlive;
  boost::asio::io_context::strand m_strand;
  std::atomic<EState> m_state{eStopped};
  std::mutex m_runLock;  // held by each drain, start and stop run: one at a time, on the strand or not
  CPacketQueue::Batch m_batch;  // used on the strand only; keeps its storage
  CHandlerMemory m_postMemory;  // the posted run's memory, so a drain costs no allocation
};

}  // namespace q7
